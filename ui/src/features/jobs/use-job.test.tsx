import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { JobProgress } from '../../api/jobs';
import { installFakeRuntime } from '../../test/fake-runtime';
import { useJobStore, useRemovedPathsStore } from './store';
import { useJob, useKeyedState, useScanJob } from './use-job';

let client: QueryClient;

function wrapper({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

function progress(jobId: string, paused: boolean): JobProgress {
  return {
    jobId, kind: 'duplicates', phase: 'hashing', filesScanned: 1, bytesScanned: 1, findings: 0, errors: 0,
    currentPath: null, elapsedMs: 1, estimatedRemainingMs: null, paused, done: false,
  };
}

beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  useJobStore.setState({ jobs: new Map(), latestByKind: new Map() });
  useRemovedPathsStore.setState({ byJob: new Map() });
});

afterEach(() => {
  delete window.__VELMOR__;
});

describe.each([
  ['useJob', useJob],
  ['useScanJob', useScanJob],
])('%s', (_name, hook) => {
  it('shows a job whose finish arrived before the start reply as completed and reads its result', async () => {
    const runtime = installFakeRuntime((command, args) => (command === 'get_job_result' ? { for: args.jobId } : null));
    const { result } = renderHook(() => hook('duplicates'), { wrapper });
    let reply!: (id: string) => void;
    let started!: Promise<string | null>;
    act(() => {
      started = result.current.start(() => new Promise<string>((resolve) => (reply = resolve)));
    });
    expect(result.current.running).toBe(true);
    act(() => useJobStore.getState().onFinished({ jobId: 'j1', kind: 'duplicates', status: 'completed', error: null }));
    await act(async () => {
      reply('j1');
      expect(await started).toBe('j1');
    });
    await waitFor(() => expect(result.current.result).toEqual({ for: 'j1' }));
    expect(result.current).toMatchObject({ jobId: 'j1', status: 'completed', running: false, error: null });
    expect(runtime.calls('get_job_result')).toEqual([{ jobId: 'j1' }]);
  });

  it('keeps a refused start as its error and follows the earlier job still', async () => {
    installFakeRuntime();
    act(() => useJobStore.getState().register('old', 'duplicates'));
    const { result } = renderHook(() => hook('duplicates'), { wrapper });
    let outcome: string | null = 'unset';
    await act(async () => {
      outcome = await result.current.start(() => Promise.reject({ kind: 'InvalidArgument', message: 'select at least one folder to scan', path: null }));
    });
    expect(outcome).toBeNull();
    expect(result.current.error).toMatchObject({ name: 'VelmorError', kind: 'InvalidArgument' });
    expect(result.current).toMatchObject({ jobId: 'old', status: 'running', running: true });
  });

  it('reports a failed job as its error', () => {
    installFakeRuntime();
    act(() => {
      useJobStore.getState().register('j1', 'duplicates');
      useJobStore.getState().onFinished({ jobId: 'j1', kind: 'duplicates', status: 'failed', error: { kind: 'Io', message: 'disk', path: '/d' } });
    });
    const { result } = renderHook(() => hook('duplicates'), { wrapper });
    expect(result.current.error).toMatchObject({ kind: 'Io', message: 'disk', path: '/d' });
    expect(result.current.running).toBe(false);
  });
});

describe('following a job from several pages', () => {
  it('shows a pause to every page and sends the controls for the followed job, ignoring their failures', async () => {
    const runtime = installFakeRuntime(() => {
      throw { kind: 'NotFound', message: 'no such job', path: null };
    });
    act(() => useJobStore.getState().register('j1', 'duplicates'));
    const first = renderHook(() => useJob('duplicates'), { wrapper });
    const second = renderHook(() => useScanJob('duplicates'), { wrapper });
    act(() => useJobStore.getState().onProgress(progress('j1', true)));
    expect([first.result.current.paused, second.result.current.paused]).toEqual([true, true]);
    act(() => {
      first.result.current.resume();
      second.result.current.pause();
      second.result.current.cancel();
    });
    await waitFor(() => expect(runtime.invoke).toHaveBeenCalledTimes(3));
    expect(runtime.invoke.mock.calls).toEqual([
      ['resume_job', { jobId: 'j1' }],
      ['pause_job', { jobId: 'j1' }],
      ['cancel_job', { jobId: 'j1' }],
    ]);
  });
});

describe('useJob result', () => {
  it('drops a reply that arrives after the hook moved to another job', async () => {
    let answer!: (value: unknown) => void;
    const runtime = installFakeRuntime((command) => (command === 'get_job_result' ? new Promise((resolve) => (answer = resolve)) : null));
    act(() => {
      useJobStore.getState().register('j1', 'storage');
      useJobStore.getState().onFinished({ jobId: 'j1', kind: 'storage', status: 'completed', error: null });
    });
    const { result } = renderHook(() => useJob('storage'), { wrapper });
    await waitFor(() => expect(runtime.calls('get_job_result')).toHaveLength(1));
    act(() => useJobStore.getState().register('j2', 'storage'));
    await act(async () => answer({ stale: true }));
    expect(result.current).toMatchObject({ jobId: 'j2', result: null });
  });
});

describe('useScanJob result', () => {
  function completed(jobId: string) {
    act(() => {
      useJobStore.getState().register(jobId, 'large_files');
      useJobStore.getState().onFinished({ jobId, kind: 'large_files', status: 'completed', error: null });
    });
  }

  it('is read once and kept when the page is left and entered again', async () => {
    const runtime = installFakeRuntime(() => ({ findings: [] }));
    completed('j1');
    const first = renderHook(() => useScanJob('large_files'), { wrapper });
    await waitFor(() => expect(first.result.current.result).toEqual({ findings: [] }));
    first.unmount();
    const again = renderHook(() => useScanJob('large_files'), { wrapper });
    expect(again.result.current).toMatchObject({ completed: true, result: { findings: [] }, resultLoading: false });
    expect(runtime.calls('get_job_result')).toHaveLength(1);
  });

  it.each([
    ['a dropped result', () => null, { resultMissing: true, resultError: null, result: null }],
    ['a failed read', () => Promise.reject({ kind: 'Io', message: 'x', path: null }), { resultMissing: false, resultError: expect.objectContaining({ kind: 'Io' }), result: null }],
  ])('reports %s', async (_name, reply, expected) => {
    installFakeRuntime(reply);
    completed('j1');
    const { result } = renderHook(() => useScanJob('large_files'), { wrapper });
    await waitFor(() => expect(result.current.resultLoading).toBe(false));
    expect(result.current).toMatchObject(expected);
  });

  it('is not asked for while the job runs', () => {
    const runtime = installFakeRuntime();
    act(() => useJobStore.getState().register('j1', 'large_files'));
    const { result } = renderHook(() => useScanJob('large_files'), { wrapper });
    expect(result.current).toMatchObject({ completed: false, result: null, resultLoading: false });
    expect(runtime.calls('get_job_result')).toEqual([]);
  });

  it('marks and unmarks removed paths of the followed job only', () => {
    installFakeRuntime();
    const { result } = renderHook(() => useScanJob('large_files'), { wrapper });
    act(() => result.current.markRemoved(['/orphan']));
    expect(useRemovedPathsStore.getState().byJob.size).toBe(0);
    completed('j1');
    act(() => result.current.markRemoved(['/a', '/b']));
    act(() => result.current.unmarkRemoved(['/a']));
    expect([...result.current.removed]).toEqual(['/b']);
    act(() => useJobStore.getState().register('j2', 'large_files'));
    expect(result.current.removed.size).toBe(0);
  });
});

describe('useKeyedState', () => {
  it('keeps the value for its key and starts afresh when the key changes', () => {
    const { result, rerender } = renderHook(({ key }) => useKeyedState(key, () => new Set<string>([`default-${key}`])), {
      initialProps: { key: 'scan-1' },
    });
    act(() => result.current[1](new Set(['picked'])));
    rerender({ key: 'scan-1' });
    expect([...result.current[0]]).toEqual(['picked']);
    rerender({ key: 'scan-2' });
    expect([...result.current[0]]).toEqual(['default-scan-2']);
  });
});
