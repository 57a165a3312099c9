// The cleanup history, newest first, at most `limit` operations.
import { queryOptions } from '@tanstack/react-query';
import { cleanupApi } from '../../api/cleanup';

export const cleanupKeys = { all: ['cleanup'], history: ['cleanup', 'history'] } as const;

export function cleanupHistoryQuery(limit: number) {
  return queryOptions({
    queryKey: [...cleanupKeys.history, limit],
    queryFn: () => cleanupApi.history(limit),
  });
}
