// Long work: control of running jobs and their results.
import { invokeCommand } from '../lib/bridge';
import type { ErrorRecord } from '../lib/bridge';

export type JobKind =
  | 'smart_clean'
  | 'developer'
  | 'large_files'
  | 'old_files'
  | 'duplicates'
  | 'applications'
  | 'security'
  | 'storage'
  | 'cleanup'
  | 'uninstall';

export interface JobProgress {
  jobId: string;
  kind: JobKind;
  phase: string;
  filesScanned: number;
  bytesScanned: number;
  findings: number;
  errors: number;
  currentPath: string | null;
  elapsedMs: number;
  estimatedRemainingMs: number | null;
  paused: boolean;
  done: boolean;
}

export type JobStatus = 'completed' | 'cancelled' | 'failed';
export interface JobFinished {
  jobId: string;
  kind: JobKind;
  status: JobStatus;
  error: ErrorRecord | null;
}

export interface NavigatePayload {
  route: string;
  start: string | null;
}

export const jobsApi = {
  cancel: (jobId: string) => invokeCommand<null>('cancel_job', { jobId }),
  pause: (jobId: string) => invokeCommand<null>('pause_job', { jobId }),
  resume: (jobId: string) => invokeCommand<null>('resume_job', { jobId }),
  // The shape of a result depends on the job's kind; the caller names it.
  result: <T>(jobId: string) => invokeCommand<T | null>('get_job_result', { jobId }),
  active: () => invokeCommand<string[]>('list_active_jobs', {}),
} as const;
