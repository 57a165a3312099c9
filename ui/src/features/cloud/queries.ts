// The account's status and its signed-in devices. A vault sync makes
// everything under cloudKeys.all stale.
import { queryOptions } from '@tanstack/react-query';
import { cloudApi } from '../../api/cloud';

export const cloudKeys = { all: ['cloud'] } as const;

export const cloudStatusQuery = queryOptions({
  queryKey: [...cloudKeys.all, 'status'],
  queryFn: cloudApi.status,
});

export const cloudSessionsQuery = queryOptions({
  queryKey: [...cloudKeys.all, 'sessions'],
  queryFn: cloudApi.sessions,
});
