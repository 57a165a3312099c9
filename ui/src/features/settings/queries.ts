// The settings record's one query; useSettings edits it in place.
import { queryOptions } from '@tanstack/react-query';
import { appApi } from '../../api/app';
import { isDesktopRuntime } from '../../lib/bridge';

export const settingsQuery = queryOptions({
  queryKey: ['settings'],
  queryFn: appApi.settings,
  enabled: isDesktopRuntime,
});
