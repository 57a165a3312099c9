// The in-memory job store: every job the front end has seen, and which job
// the pages of each kind key follow. Kept until the web view reloads.
import { create } from 'zustand';
import type { JobFinished, JobProgress } from '../../api/jobs';
import type { ErrorRecord } from '../../lib/bridge';

export type JobEntryStatus = 'running' | 'completed' | 'cancelled' | 'failed';

export interface JobEntry {
  jobId: string;
  // The key a page registered the job under until the first event for it
  // arrives; from then on the back end's job kind.
  kind: string;
  status: JobEntryStatus;
  progress: JobProgress | null;
  error: ErrorRecord | null;
  startedAt: number;
}

interface JobStoreState {
  jobs: ReadonlyMap<string, JobEntry>;
  latestByKind: ReadonlyMap<string, string>;
  register(jobId: string, key: string): void;
  onProgress(progress: JobProgress): void;
  onFinished(finished: JobFinished): void;
}

function withEntry<K, V>(map: ReadonlyMap<K, V>, key: K, value: V): Map<K, V> {
  const next = new Map(map);
  next.set(key, value);
  return next;
}

export const useJobStore = create<JobStoreState>()((set) => ({
  jobs: new Map(),
  latestByKind: new Map(),

  // An event may have arrived before the start command replied: such an
  // entry is kept as it is, but the key follows the job either way.
  register: (jobId, key) =>
    set((state) => ({
      jobs: state.jobs.has(jobId)
        ? state.jobs
        : withEntry(state.jobs, jobId, {
            jobId,
            kind: key,
            status: 'running',
            progress: null,
            error: null,
            startedAt: Date.now(),
          }),
      latestByKind: withEntry(state.latestByKind, key, jobId),
    })),

  // Progress never revives a finished job and never makes a page follow it.
  onProgress: (progress) =>
    set((state) => {
      const previous = state.jobs.get(progress.jobId);
      return {
        jobs: withEntry(state.jobs, progress.jobId, {
          jobId: progress.jobId,
          kind: progress.kind,
          status: previous !== undefined && previous.status !== 'running' ? previous.status : 'running',
          progress,
          error: previous?.error ?? null,
          startedAt: previous?.startedAt ?? Date.now(),
        }),
      };
    }),

  // A finished job nobody followed becomes the followed job of its kind, but
  // never displaces one a page registered.
  onFinished: (finished) =>
    set((state) => {
      const previous = state.jobs.get(finished.jobId);
      return {
        jobs: withEntry(state.jobs, finished.jobId, {
          jobId: finished.jobId,
          kind: finished.kind,
          status: finished.status,
          progress: previous?.progress ?? null,
          error: finished.error,
          startedAt: previous?.startedAt ?? Date.now(),
        }),
        latestByKind: state.latestByKind.has(finished.kind)
          ? state.latestByKind
          : withEntry(state.latestByKind, finished.kind, finished.jobId),
      };
    }),
}));

// Paths removed since a job's scan, so its pages hide them without scanning again.
interface RemovedPathsState {
  byJob: ReadonlyMap<string, ReadonlySet<string>>;
  add(jobId: string, paths: readonly string[]): void;
  drop(jobId: string, paths: readonly string[]): void;
}

export const useRemovedPathsStore = create<RemovedPathsState>()((set) => ({
  byJob: new Map(),
  add: (jobId, paths) =>
    set((state) => {
      const next = new Set(state.byJob.get(jobId));
      for (const path of paths) next.add(path);
      return { byJob: withEntry(state.byJob, jobId, next) };
    }),
  drop: (jobId, paths) =>
    set((state) => {
      const current = state.byJob.get(jobId);
      if (current === undefined) return state;
      const next = new Set(current);
      for (const path of paths) next.delete(path);
      return { byJob: withEntry(state.byJob, jobId, next) };
    }),
}));

export const jobKindLabels: Readonly<Record<string, string>> = {
  smart_clean: 'Smart Clean scan',
  developer: 'Developer scan',
  large_files: 'Large file scan',
  old_files: 'Old file scan',
  duplicates: 'Duplicate scan',
  applications: 'Application scan',
  security: 'Security scan',
  storage: 'Storage analysis',
  cleanup: 'Cleanup',
  uninstall: 'Uninstall',
};

export function jobKindLabel(kind: string): string {
  return (Object.hasOwn(jobKindLabels, kind) ? jobKindLabels[kind] : undefined) ?? 'Task';
}
