// How a page starts, controls and reads the job of one kind key.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { jobsApi } from '../../api/jobs';
import type { CleanupOperation } from '../../api/cleanup';
import { VelmorError } from '../../lib/bridge';
import { jobResultQuery } from './queries';
import { useJobStore, useRemovedPathsStore } from './store';

const NO_PATHS: ReadonlySet<string> = new Set();

function useFollowedJob(key: string) {
  const jobId = useJobStore((state) => state.latestByKind.get(key) ?? null);
  const job = useJobStore((state) => (jobId === null ? null : (state.jobs.get(jobId) ?? null)));
  const [startError, setStartError] = useState<VelmorError | null>(null);
  const [starting, setStarting] = useState(false);

  const start = useCallback(
    async (startCommand: () => Promise<string>, onStart?: () => void): Promise<string | null> => {
      setStartError(null);
      onStart?.();
      setStarting(true);
      try {
        const id = await startCommand();
        useJobStore.getState().register(id, key);
        return id;
      } catch (reason) {
        setStartError(VelmorError.from(reason));
        return null;
      } finally {
        setStarting(false);
      }
    },
    [key],
  );

  const control = useCallback(
    (operation: (id: string) => Promise<unknown>) => () => {
      if (jobId !== null) operation(jobId).catch(() => undefined);
    },
    [jobId],
  );
  const cancel = useMemo(() => control(jobsApi.cancel), [control]);
  const pause = useMemo(() => control(jobsApi.pause), [control]);
  const resume = useMemo(() => control(jobsApi.resume), [control]);

  const status = job?.status ?? null;
  const progress = job?.progress ?? null;
  const error = startError ?? (job?.error ? VelmorError.from(job.error) : null);

  return {
    jobId,
    job,
    status,
    running: status === 'running' || starting,
    paused: progress?.paused ?? false,
    progress,
    error,
    start,
    cancel,
    pause,
    resume,
  };
}

export function useJob<T = unknown>(key: string) {
  const { start: startFollowed, ...followed } = useFollowedJob(key);
  const [held, setHeld] = useState<{ jobId: string | null; value: T | null }>({ jobId: null, value: null });
  const { jobId, status } = followed;

  // The result of a completed job is fetched once; a reply that comes back
  // after the hook went away or moved to another job is dropped.
  useEffect(() => {
    if (jobId === null || status !== 'completed') return;
    let current = true;
    jobsApi
      .result<T>(jobId)
      .then((value) => {
        if (current) setHeld({ jobId, value });
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [jobId, status]);

  const setResult = useCallback((value: T | null) => setHeld({ jobId, value }), [jobId]);
  const start = useCallback(
    (startCommand: () => Promise<string>) => startFollowed(startCommand, () => setHeld({ jobId: null, value: null })),
    [startFollowed],
  );

  return {
    ...followed,
    start,
    result: held.jobId === jobId ? held.value : null,
    setResult,
  };
}

export function useScanJob<T = unknown>(key: string) {
  const followed = useFollowedJob(key);
  const { jobId, status } = followed;
  const completed = status === 'completed' && jobId !== null;

  const query = useQuery({ ...jobResultQuery<T>(jobId), enabled: completed });

  const removed = useRemovedPathsStore((state) => (jobId === null ? NO_PATHS : (state.byJob.get(jobId) ?? NO_PATHS)));
  const markRemoved = useCallback(
    (paths: readonly string[]) => {
      if (jobId !== null && paths.length > 0) useRemovedPathsStore.getState().add(jobId, paths);
    },
    [jobId],
  );
  const unmarkRemoved = useCallback(
    (paths: readonly string[]) => {
      if (jobId !== null && paths.length > 0) useRemovedPathsStore.getState().drop(jobId, paths);
    },
    [jobId],
  );
  const { refetch } = query;
  const refetchResult = useCallback(() => void refetch(), [refetch]);

  return {
    ...followed,
    completed,
    result: completed ? (query.data ?? null) : null,
    resultLoading: completed && query.isPending,
    resultError: completed && query.isError ? VelmorError.from(query.error) : null,
    resultMissing: completed && query.isSuccess && query.data === null,
    refetchResult,
    removed,
    markRemoved,
    unmarkRemoved,
  };
}

// A value (typically the selection of findings) that starts afresh from
// `makeDefault` whenever `key` (typically the scan's id) changes.
export function useKeyedState<K, V>(key: K, makeDefault: () => V): [V, (value: V | ((previous: V) => V)) => void] {
  const [held, setHeld] = useState<{ key: K; value: V }>(() => ({ key, value: makeDefault() }));
  const current = Object.is(held.key, key) ? held : { key, value: makeDefault() };
  if (current !== held) setHeld(current);
  const setValue = useCallback(
    (value: V | ((previous: V) => V)) =>
      setHeld((previous) => {
        const base = Object.is(previous.key, key) ? previous.value : makeDefault();
        return { key, value: typeof value === 'function' ? (value as (previous: V) => V)(base) : value };
      }),
    // The default maker is read when the key changes, not followed as a dependency.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [key],
  );
  return [current.value, setValue];
}

// The original path of every item the operation actually moved.
export function donePaths(operation: CleanupOperation): string[] {
  return operation.items.filter((item) => item.status === 'done').map((item) => item.originalPath);
}
