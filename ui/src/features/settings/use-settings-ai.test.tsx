import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Settings } from '../../api/app';
import { installFakeRuntime } from '../../test/fake-runtime';
import type { AiStatus } from '../../api/ai';
import { aiStatusQuery } from '../assistant/queries';
import { settingsQuery } from './queries';
import { useSettings } from './use-settings';

const saved = { theme: 'system', privacyMode: 'metadata_ai', aiProvider: 'velmor' } as Settings;

afterEach(() => {
  delete window.__VELMOR__;
});

describe('useSettings and the AI status', () => {
  it.each<[string, Partial<Settings>, boolean]>([
    ['the privacy mode', { privacyMode: 'offline_only' }, true],
    ['the provider', { aiProvider: 'anthropic' }, true],
    ['the theme', { theme: 'dark' }, false],
  ])('a saved change of %s makes the AI queries stale: %s', async (_name, change, stale) => {
    installFakeRuntime((command, args) => (command === 'update_settings' ? args.settings : saved));
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    client.setQueryData(settingsQuery.queryKey, saved);
    client.setQueryData(aiStatusQuery.queryKey, { available: true } as AiStatus);
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const { result } = renderHook(() => useSettings(), { wrapper });
    expect(await result.current.update((current) => ({ ...current, ...change }))).toBe(true);
    expect(client.getQueryState(['ai', 'status'])?.isInvalidated).toBe(stale);
  });
});
