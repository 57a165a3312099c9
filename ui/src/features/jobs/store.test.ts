import { beforeEach, describe, expect, it } from 'vitest';
import type { JobFinished, JobProgress } from '../../api/jobs';
import { jobKindLabel, useJobStore, useRemovedPathsStore } from './store';

function progress(jobId: string, extra: Partial<JobProgress> = {}): JobProgress {
  return {
    jobId,
    kind: 'smart_clean',
    phase: 'scanning',
    filesScanned: 10,
    bytesScanned: 100,
    findings: 1,
    errors: 0,
    currentPath: null,
    elapsedMs: 5,
    estimatedRemainingMs: null,
    paused: false,
    done: false,
    ...extra,
  };
}

function finished(jobId: string, extra: Partial<JobFinished> = {}): JobFinished {
  return { jobId, kind: 'smart_clean', status: 'completed', error: null, ...extra };
}

type Step = (store: ReturnType<typeof useJobStore.getState>) => void;

beforeEach(() => {
  useJobStore.setState({ jobs: new Map(), latestByKind: new Map() });
  useRemovedPathsStore.setState({ byJob: new Map() });
});

describe('job store ordering', () => {
  it.each<[string, Step[], Partial<{ kind: string; status: string; phase: string | null }>, Record<string, string>]>([
    [
      'start reply, progress, finish',
      [(s) => s.register('a', 'smart_clean'), (s) => s.onProgress(progress('a', { phase: 'hashing' })), (s) => s.onFinished(finished('a'))],
      { kind: 'smart_clean', status: 'completed', phase: 'hashing' },
      { smart_clean: 'a' },
    ],
    [
      'finish before the start reply keeps the finished entry',
      [(s) => s.onFinished(finished('a', { status: 'failed', error: { kind: 'Io', message: 'disk', path: null } })), (s) => s.register('a', 'smart_clean')],
      { status: 'failed', phase: null },
      { smart_clean: 'a' },
    ],
    [
      'progress after the finish does not revive the job',
      [(s) => s.register('a', 'smart_clean'), (s) => s.onFinished(finished('a', { status: 'cancelled' })), (s) => s.onProgress(progress('a', { phase: 'late' }))],
      { status: 'cancelled', phase: 'late' },
      { smart_clean: 'a' },
    ],
    [
      'progress of an unregistered job is kept but followed by nobody',
      [(s) => s.onProgress(progress('a'))],
      { status: 'running', kind: 'smart_clean' },
      {},
    ],
    [
      'an unfollowed job becomes followed when it finishes',
      [(s) => s.onProgress(progress('a')), (s) => s.onFinished(finished('a'))],
      { status: 'completed' },
      { smart_clean: 'a' },
    ],
    [
      'a finish never takes the pointer from a registered job',
      [(s) => s.register('b', 'smart_clean'), (s) => s.onFinished(finished('a'))],
      { status: 'completed' },
      { smart_clean: 'b' },
    ],
    [
      'an own key is followed, and the entry takes the back-end kind from the first event',
      [(s) => s.register('a', 'cleanup:smart_clean'), (s) => s.onProgress(progress('a', { kind: 'cleanup' })), (s) => s.onFinished(finished('a', { kind: 'cleanup' }))],
      { kind: 'cleanup', status: 'completed' },
      { 'cleanup:smart_clean': 'a', cleanup: 'a' },
    ],
    [
      'a new start replaces the earlier job of the key',
      [(s) => s.register('old', 'smart_clean'), (s) => s.register('a', 'smart_clean')],
      { kind: 'smart_clean', status: 'running', phase: null },
      { smart_clean: 'a' },
    ],
  ])('%s', (_name, steps, expected, latest) => {
    for (const step of steps) step(useJobStore.getState());
    const { jobs, latestByKind } = useJobStore.getState();
    const entry = jobs.get('a');
    expect(entry).toBeDefined();
    expect({ kind: entry?.kind, status: entry?.status, phase: entry?.progress?.phase ?? null }).toMatchObject(expected);
    expect(Object.fromEntries(latestByKind)).toEqual(latest);
  });

  it('keeps the first start time and the error across later events', () => {
    const { register, onFinished, onProgress } = useJobStore.getState();
    register('a', 'smart_clean');
    const startedAt = useJobStore.getState().jobs.get('a')?.startedAt;
    const error = { kind: 'Io', message: 'disk', path: '/x' };
    onFinished(finished('a', { status: 'failed', error }));
    onProgress(progress('a'));
    expect(useJobStore.getState().jobs.get('a')).toMatchObject({ startedAt, error, status: 'failed' });
  });
});

describe('removed paths store', () => {
  it('adds without duplicates and drops per job', () => {
    const { add, drop } = useRemovedPathsStore.getState();
    add('a', ['/x', '/y']);
    add('a', ['/y', '/z']);
    add('b', ['/x']);
    drop('a', ['/x', '/never']);
    const { byJob } = useRemovedPathsStore.getState();
    expect([...(byJob.get('a') ?? [])].sort()).toEqual(['/y', '/z']);
    expect([...(byJob.get('b') ?? [])]).toEqual(['/x']);
  });
});

describe('job kind labels', () => {
  it.each([
    ['security', 'Security scan'],
    ['storage', 'Storage analysis'],
    ['cleanup:smart_clean', 'Task'],
    ['toString', 'Task'],
  ])('%s reads %s', (kind, label) => {
    expect(jobKindLabel(kind)).toBe(label);
  });
});
