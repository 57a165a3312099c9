// The disk's usage, as the sidebar's storage card reads it.
import { queryOptions } from '@tanstack/react-query';
import { scansApi } from '../../api/scans';

export const storageKeys = { all: ['storage'] } as const;

export const storageSummaryQuery = queryOptions({
  queryKey: [...storageKeys.all, 'summary'],
  queryFn: scansApi.storageSummary,
});
