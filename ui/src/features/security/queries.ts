// The protection status and the threat history. A finished security scan
// makes everything under securityKeys.all stale.
import { queryOptions } from '@tanstack/react-query';
import { securityApi } from '../../api/security';

export const securityKeys = { all: ['security'] } as const;

export const securityStatusQuery = queryOptions({
  queryKey: [...securityKeys.all, 'status'],
  queryFn: securityApi.status,
});

// Newest first, at most `limit` events.
export function threatHistoryQuery(limit: number) {
  return queryOptions({
    queryKey: [...securityKeys.all, 'history', limit],
    queryFn: () => securityApi.history(limit),
  });
}

// Newest first, at most 1000 records.
export const quarantineQuery = queryOptions({
  queryKey: [...securityKeys.all, 'quarantine'],
  queryFn: securityApi.quarantine,
});

// Everything that starts by itself, by category.
export const persistenceQuery = queryOptions({
  queryKey: [...securityKeys.all, 'persistence'],
  queryFn: securityApi.persistence,
});

// What talks to the network now; the page re-reads it while Live is on.
export const networkQuery = queryOptions({
  queryKey: [...securityKeys.all, 'network'],
  queryFn: securityApi.networkActivity,
});
