// The settings record's one query (useSettings edits it in place), and the
// cleanup exclusions that Settings manages.
import { queryOptions } from '@tanstack/react-query';
import { appApi } from '../../api/app';
import { cleanupApi } from '../../api/cleanup';
import { isDesktopRuntime } from '../../lib/bridge';

export const settingsQuery = queryOptions({
  queryKey: ['settings'],
  queryFn: appApi.settings,
  enabled: isDesktopRuntime,
});

export const exclusionsQuery = queryOptions({
  queryKey: ['exclusions'],
  queryFn: cleanupApi.exclusions,
});
