import { QueryClientProvider } from '@tanstack/react-query';
import { act, render } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { describe, expect, it } from 'vitest';
import { createQueryClient } from '../lib/query-client';
import { AppShell } from './app-shell';

function renderShell() {
  const router = createMemoryRouter(
    [{ path: '/', element: <AppShell />, children: ['/', '/settings', '/clean/smart'].map((path) => ({ path, element: <p>{path}</p> })) }],
    { initialEntries: ['/'] },
  );
  render(
    <QueryClientProvider client={createQueryClient()}>
      <Tooltip.Provider>
        <RouterProvider router={router} />
      </Tooltip.Provider>
    </QueryClientProvider>,
  );
  return router;
}

const main = () => document.getElementById('main');

describe('the page area of the frame', () => {
  // The page that replaces the static frame comes in with it: a fade there
  // left a window-sized layer's memory in the web process after start-up.
  it('fades in every page but the one that replaces the static frame', async () => {
    const frame = document.createElement('div');
    frame.id = 'start-frame';
    document.body.append(frame);
    const router = renderShell();
    expect(document.getElementById('start-frame')).toBeNull();
    expect(main()).toHaveTextContent('/');
    expect(main()).not.toHaveClass('animate-fade-in');
    for (const path of ['/settings', '/', '/clean/smart']) {
      await act(() => router.navigate(path));
      expect(main()).toHaveTextContent(path);
      expect(main()).toHaveClass('animate-fade-in');
    }
  });

  it('fades in the first page when the frame comes after onboarding', () => {
    renderShell();
    expect(main()).toHaveTextContent('/');
    expect(main()).toHaveClass('animate-fade-in');
  });
});
