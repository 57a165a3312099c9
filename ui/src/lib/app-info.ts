// The program's own facts (version, folders, schema), read once. They sit
// below the features because shared components shorten paths with the home
// folder.
import { queryOptions, useQuery } from '@tanstack/react-query';
import { appApi, type UserFolders } from '../api/app';
import { isDesktopRuntime } from './bridge';

export const appInfoQuery = queryOptions({
  queryKey: ['app-info'],
  queryFn: appApi.info,
  staleTime: Infinity,
  enabled: isDesktopRuntime,
});

export function useAppInfo() {
  return useQuery(appInfoQuery);
}

// The user's home folder, for shortening paths; undefined until known.
export function useHomeFolder(): string | undefined {
  return useQuery(appInfoQuery).data?.home;
}

// The user's download, desktop, documents and videos folders; undefined until known.
export function useUserFolders(): UserFolders | undefined {
  return useQuery(appInfoQuery).data?.userFolders;
}
