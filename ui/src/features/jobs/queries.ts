// The running jobs and the results of finished ones.
import { queryOptions } from '@tanstack/react-query';
import { jobsApi } from '../../api/jobs';

const RESULT_KEPT_MS = 1_800_000;

export const jobsKeys = { all: ['jobs'] } as const;

export const activeJobsQuery = queryOptions({
  queryKey: [...jobsKeys.all, 'active'],
  queryFn: jobsApi.active,
});

// A finished job's result never changes; it stays cached for half an hour
// after the last page reading it went away.
export function jobResultQuery<T>(jobId: string | null) {
  return queryOptions({
    queryKey: [...jobsKeys.all, 'result', jobId],
    queryFn: () => jobsApi.result<T>(jobId ?? ''),
    staleTime: Infinity,
    gcTime: RESULT_KEPT_MS,
  });
}
