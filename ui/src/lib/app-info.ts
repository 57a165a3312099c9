// The program's own facts (version, folders, schema), read once. They sit
// below the features because shared components shorten paths with the home
// folder.
import { useQuery } from '@tanstack/react-query';
import type { UserFolders } from '../api/app';
import { appInfoQuery } from './queries';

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
