// The home page's summary. Any finished job may change it, so the job events
// make everything under homeKeys.all stale.
import { queryOptions } from '@tanstack/react-query';
import { appApi } from '../../api/app';

export const homeKeys = { all: ['home'] } as const;

export const homeSummaryQuery = queryOptions({
  queryKey: [...homeKeys.all, 'summary'],
  queryFn: appApi.home,
});
