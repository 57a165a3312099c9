import { QueryObserver } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import { VelmorError } from './bridge';
import { createQueryClient, queryDefaults } from './query-client';

// Runs one query to its end with the app's defaults (retry delay aside) and counts the attempts.
async function attemptsUntilSettled(kind: string): Promise<number> {
  const client = createQueryClient();
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retryDelay: 0 } });
  let attempts = 0;
  const observer = new QueryObserver(client, {
    queryKey: ['home', kind],
    queryFn: async () => {
      attempts += 1;
      throw new VelmorError(kind, 'no');
    },
  });
  await new Promise<void>((resolve) => {
    const unsubscribe = observer.subscribe((result) => {
      if (result.status === 'error' && result.fetchStatus === 'idle') {
        unsubscribe();
        resolve();
      }
    });
  });
  return attempts;
}

describe('query client defaults', () => {
  it.each([
    ['NotFound', 2],
    ['Internal', 2],
    ['DesktopRuntimeRequired', 1],
  ])('a query failing with %s is tried %i time(s) in all', async (kind, attempts) => {
    expect(await attemptsUntilSettled(kind)).toBe(attempts);
  });

  it('keeps data fresh for 15 s, does not refetch on focus and never retries mutations', () => {
    const defaults = createQueryClient().getDefaultOptions();
    expect(defaults.queries).toMatchObject({ staleTime: 15_000, refetchOnWindowFocus: false });
    expect(defaults.mutations).toEqual(queryDefaults.mutations);
    expect(defaults.mutations?.retry).toBe(false);
  });
});
