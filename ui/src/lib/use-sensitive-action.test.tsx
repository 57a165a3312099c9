import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { vaultApi } from '../api/vault';
import { useSensitiveAction } from './use-sensitive-action';

afterEach(() => {
  delete window.__VELMOR__;
});

describe('useSensitiveAction', () => {
  it('reports the failure but leaves no trace of the password in the query cache', async () => {
    window.__VELMOR__ = {
      invoke: async () => Promise.reject({ kind: 'DecryptionFailed', message: 'wrong password', path: null }),
      listen: async () => () => undefined,
    };
    const client = new QueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const { result } = renderHook(() => useSensitiveAction(vaultApi.unlock), { wrapper });

    await act(async () => {
      await expect(result.current.run('correct horse battery staple')).rejects.toMatchObject({ kind: 'DecryptionFailed' });
    });
    expect(result.current.error?.kind).toBe('DecryptionFailed');
    expect(result.current.isPending).toBe(false);
    expect(client.getMutationCache().getAll()).toEqual([]);
    expect(JSON.stringify(client.getQueryCache().getAll().map((query) => query.state))).not.toContain('correct horse');
  });
});
