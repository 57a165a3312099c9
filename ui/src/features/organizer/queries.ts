// Where the organizer's folders are on this computer, as the user reads them.
import { queryOptions, useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { organizerApi } from '../../api/organizer';
import { useHomeFolder } from '../../lib/app-info';
import { isDesktopRuntime } from '../../lib/bridge';
import { folderPaths, type FolderPaths } from './organizer-folders';

export const organizerKeys = { all: ['organizer'], folders: ['organizer', 'folders'] } as const;

export const organizerFoldersQuery = queryOptions({
  queryKey: organizerKeys.folders,
  queryFn: organizerApi.folders,
  enabled: isDesktopRuntime,
});

export function useFolderPaths(): FolderPaths {
  const reported = useQuery(organizerFoldersQuery).data;
  const home = useHomeFolder();
  return useMemo(() => folderPaths(reported, home), [reported, home]);
}
