// The queries of what sits below the features: the program's own facts.
import { queryOptions } from '@tanstack/react-query';
import { appApi } from '../api/app';
import { isDesktopRuntime } from './bridge';

export const appInfoKeys = { all: ['app-info'] } as const;

// Read once: they do not change while the program runs.
export const appInfoQuery = queryOptions({
  queryKey: appInfoKeys.all,
  queryFn: appApi.info,
  staleTime: Infinity,
  enabled: isDesktopRuntime,
});
