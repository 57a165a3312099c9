// The AI area's queries. Every key starts with "ai", so a change of the
// privacy mode, the provider or the key makes all of them stale at once.
import { queryOptions, useQuery } from '@tanstack/react-query';
import { aiApi } from '../../api/ai';
import { toAiStatusView } from './ai-model';

export const aiKeys = { all: ['ai'], context: ['ai', 'context'] } as const;

export const aiStatusQuery = queryOptions({
  queryKey: [...aiKeys.all, 'status'],
  queryFn: aiApi.status,
  staleTime: 30_000,
  refetchInterval: 60_000,
});

// What the next chat request would carry (the assistant's side panel).
export const aiContextQuery = queryOptions({
  queryKey: aiKeys.context,
  queryFn: aiApi.previewContext,
  staleTime: 30_000,
});

// The same context for the Privacy Center, read anew at every opening.
export const aiContextPreviewQuery = queryOptions({
  queryKey: [...aiKeys.all, 'context-preview'],
  queryFn: aiApi.previewContext,
  staleTime: 0,
  gcTime: 0,
});

export const aiHistoryKeys = { all: [...aiKeys.all, 'history'] } as const;
export const aiHistoryQuery = (limit: number) =>
  queryOptions({ queryKey: [...aiHistoryKeys.all, limit], queryFn: () => aiApi.history(limit) });

// The AI status with what pages read of it; `enabled` false keeps the query
// from running (Home in the focused edition never asks).
export function useAiStatus({ enabled = true }: { enabled?: boolean } = {}) {
  const query = useQuery({ ...aiStatusQuery, enabled });
  const status = query.data ?? null;
  return {
    ...query,
    status,
    view: status === null ? null : toAiStatusView(status),
    available: status?.available === true,
  };
}
