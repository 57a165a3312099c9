import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import { createQueryClient } from '../lib/query-client';
import { segmentFeatures, shellRoutes } from './routes';

describe('the route table', () => {
  // A row whose feature disagrees with another row under the same first
  // segment would be shown or hidden by the other row's feature.
  it.each(shellRoutes.map((route) => [route.path, route.feature] as const))(
    '%s belongs to the feature of its first segment (%s)',
    (path, feature) => {
      const segment = path.split('/')[1] ?? '';
      expect(segmentFeatures.get(segment)).toBe(feature);
    },
  );

  // Catches a row that loads another row's module: every page names itself
  // with the label its sidebar entry has.
  // Pages whose own title is not their navigation label.
  const pageTitles: Record<string, string> = { '/': 'Clean. Protect. Organize.', '/vault': 'Velmor Vault', '/protect/security': 'Velmor Shield', '/assistant': 'Velmor AI', '/account': 'velmor one account' };
  it.each(shellRoutes.map((route) => [route.path, route] as const))('%s loads the page it lists', async (path, route) => {
    const Page = await route.page();
    render(
      <QueryClientProvider client={createQueryClient()}>
        <MemoryRouter initialEntries={[path]}>
          <Page />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(pageTitles[path] ?? route.nav.label);
  });
});
