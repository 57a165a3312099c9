// The health report and its score. Any finished job may change it, so the
// job events make everything under healthKeys.all stale.
import { queryOptions } from '@tanstack/react-query';
import { appApi } from '../../api/app';

export const healthKeys = { all: ['health'] } as const;

export const healthReportQuery = queryOptions({
  queryKey: [...healthKeys.all, 'report'],
  queryFn: appApi.health,
});
