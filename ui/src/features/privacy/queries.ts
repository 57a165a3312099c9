// The privacy report and the permissions list. Permissions change outside the
// program (in the system's settings), so the list is never taken as fresh.
import { queryOptions } from '@tanstack/react-query';
import { appApi } from '../../api/app';

export const privacyKeys = { all: ['privacy'] } as const;

export const privacyReportQuery = queryOptions({
  queryKey: [...privacyKeys.all, 'report'],
  queryFn: appApi.privacyReport,
});

export const permissionsQuery = queryOptions({
  queryKey: ['permissions'],
  queryFn: appApi.permissions,
  staleTime: 0,
});
