import { QueryClient } from '@tanstack/react-query';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeRuntime } from '../../test/fake-runtime';
import {
  JOB_FINISHED_EVENT,
  JOB_PROGRESS_EVENT,
  NAVIGATE_EVENT,
  reactToFinishedJob,
  VAULT_LOCKED_EVENT,
  VAULT_SYNCED_EVENT,
  subscribeJobEvents,
  subscribeShellEvents,
} from './events';
import { useJobStore } from './store';

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

let client: QueryClient;

function seed(...keys: unknown[][]) {
  for (const key of keys) client.setQueryData(key, { seeded: true });
}

function stale(key: unknown[]): boolean | undefined {
  return client.getQueryCache().find({ queryKey: key, exact: true })?.state.isInvalidated;
}

beforeEach(() => {
  client = new QueryClient();
  useJobStore.setState({ jobs: new Map(), latestByKind: new Map() });
  vi.mocked(toast.error).mockClear();
});

afterEach(() => {
  delete window.__VELMOR__;
});

describe('job events', () => {
  it('are subscribed once for the life of the page and feed the store', async () => {
    const runtime = installFakeRuntime();
    subscribeJobEvents(client);
    subscribeJobEvents(new QueryClient());
    await Promise.resolve();
    expect(runtime.listenerCount(JOB_PROGRESS_EVENT)).toBe(1);
    expect(runtime.listenerCount(JOB_FINISHED_EVENT)).toBe(1);

    runtime.emit(JOB_PROGRESS_EVENT, { jobId: 'j', kind: 'storage', phase: 'walking', paused: true });
    expect(useJobStore.getState().jobs.get('j')).toMatchObject({ status: 'running', kind: 'storage' });
    seed(['home']);
    runtime.emit(JOB_FINISHED_EVENT, { jobId: 'j', kind: 'storage', status: 'failed', error: { kind: 'Io', message: 'disk gone', path: null } });
    expect(useJobStore.getState().jobs.get('j')?.status).toBe('failed');
    expect(stale(['home'])).toBe(true);
    expect(toast.error).toHaveBeenCalledExactlyOnceWith('Storage analysis failed', { description: 'disk gone' });
  });

  it.each([
    ['security', 'failed', 'Security scan failed', true],
    ['storage', 'failed', 'Storage analysis failed', false],
    ['mystery', 'failed', 'Task failed', false],
    ['security', 'cancelled', null, true],
    ['cleanup', 'completed', null, false],
  ])('a %s job that ended %s: toast %s', (kind, status, title, securityStale) => {
    seed(['home'], ['health', 'score'], ['security', 'status'], ['settings']);
    reactToFinishedJob(client, { jobId: 'j', kind: kind as 'security', status: status as 'failed', error: { kind: 'Io', message: 'disk gone', path: null } });
    expect(stale(['home'])).toBe(true);
    expect(stale(['health', 'score'])).toBe(true);
    expect(stale(['security', 'status'])).toBe(securityStale);
    expect(stale(['settings'])).toBe(false);
    if (title === null) expect(toast.error).not.toHaveBeenCalled();
    else expect(toast.error).toHaveBeenCalledExactlyOnceWith(title, { description: 'disk gone' });
  });
});

describe('shell events', () => {
  it.each([
    ['no start', { route: '/clean/smart', start: null }, ['/clean/smart']],
    ['an empty start', { route: '/clean/smart', start: '' }, ['/clean/smart']],
    ['a scan to start', { route: '/clean/smart', start: 'smart_clean' }, ['/clean/smart', { state: { autostart: 'smart_clean' } }]],
  ])('navigate with %s', async (_name, payload, expected) => {
    const runtime = installFakeRuntime();
    const navigate = vi.fn();
    await subscribeShellEvents(client, navigate);
    runtime.emit(NAVIGATE_EVENT, payload);
    expect(navigate).toHaveBeenCalledExactlyOnceWith(...expected);
  });

  it('vault-locked leaves no decrypted vault data in the cache', async () => {
    const runtime = installFakeRuntime();
    await subscribeShellEvents(client, vi.fn());
    seed(['vault', 'items'], ['vault', 'items', { query: 'bank' }], ['vault', 'item', 'id-1'], ['vault', 'status'], ['cloud', 'status']);
    runtime.emit(VAULT_LOCKED_EVENT);
    const keys = client.getQueryCache().getAll().map((query) => query.queryKey);
    expect(keys).toEqual(expect.arrayContaining([['vault', 'status'], ['cloud', 'status']]));
    expect(keys).toHaveLength(2);
    expect(stale(['vault', 'status'])).toBe(true);
    expect(stale(['cloud', 'status'])).toBe(false);
  });

  it('vault-synced makes vault and account data stale', async () => {
    const runtime = installFakeRuntime();
    await subscribeShellEvents(client, vi.fn());
    seed(['vault', 'items'], ['cloud', 'status'], ['settings']);
    runtime.emit(VAULT_SYNCED_EVENT);
    expect([stale(['vault', 'items']), stale(['cloud', 'status']), stale(['settings'])]).toEqual([true, true, false]);
  });

  it('unsubscribing removes the three listeners', async () => {
    const runtime = installFakeRuntime();
    const unsubscribe = await subscribeShellEvents(client, vi.fn());
    unsubscribe();
    expect([NAVIGATE_EVENT, VAULT_LOCKED_EVENT, VAULT_SYNCED_EVENT].map(runtime.listenerCount)).toEqual([0, 0, 0]);
  });
});
