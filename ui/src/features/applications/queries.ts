// The Applications page's cached reads: one icon per application path,
// fetched once and kept until the app is reloaded.
import { queryOptions } from '@tanstack/react-query';
import { applicationsApi } from '../../api/applications';

export const appIconKeys = { all: ['app-icon'] } as const;

export function appIconQuery(path: string) {
  return queryOptions({
    queryKey: [...appIconKeys.all, path],
    queryFn: () => applicationsApi.icon(path),
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    refetchOnMount: false,
  });
}
