// The vault's status, items and sync conflicts. Items, item details and
// conflicts hold decrypted text: locking removes the items and details from
// the cache (vaultKeys.items, vaultKeys.details) and makes the rest stale.
import { queryOptions } from '@tanstack/react-query';
import { cloudApi } from '../../api/cloud';
import { vaultApi } from '../../api/vault';

export const vaultKeys = {
  all: ['vault'],
  items: ['vault', 'items'],
  details: ['vault', 'item'],
} as const;

export const vaultStatusQuery = queryOptions({
  queryKey: [...vaultKeys.all, 'status'],
  queryFn: vaultApi.status,
  staleTime: 5_000,
});

export const vaultItemsQuery = queryOptions({
  queryKey: vaultKeys.items,
  queryFn: vaultApi.list,
});

export function vaultItemQuery(id: string) {
  return queryOptions({
    queryKey: [...vaultKeys.details, id],
    queryFn: () => vaultApi.get(id),
  });
}

export const vaultConflictsQuery = queryOptions({
  queryKey: [...vaultKeys.all, 'conflicts'],
  queryFn: cloudApi.listConflicts,
});
