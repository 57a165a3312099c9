// The vault's status, items and sync conflicts. Items, item details and
// conflicts hold decrypted text: locking removes the items and details from
// the cache (vaultKeys.items, vaultKeys.details) and makes the rest stale.
import { queryOptions, useQuery, type QueryClient } from '@tanstack/react-query';
import { cloudApi } from '../../api/cloud';
import { vaultApi, type VaultStatus } from '../../api/vault';

export const vaultKeys = {
  all: ['vault'],
  items: ['vault', 'items'],
  details: ['vault', 'item'],
} as const;

export const vaultQueryKeys = {
  status: ['vault', 'status'],
  items: vaultKeys.items,
  item: (id: string) => [...vaultKeys.details, id],
  health: ['vault', 'health'],
} as const;

export const vaultStatusQuery = queryOptions({
  queryKey: vaultQueryKeys.status,
  queryFn: vaultApi.status,
  staleTime: 5_000,
});

export const vaultItemsQuery = queryOptions({
  queryKey: vaultKeys.items,
  queryFn: vaultApi.list,
});

export function vaultItemQuery(id: string) {
  return queryOptions({
    queryKey: vaultQueryKeys.item(id),
    queryFn: () => vaultApi.get(id),
    staleTime: 0,
  });
}

export const vaultConflictsQuery = queryOptions({
  queryKey: [...vaultKeys.all, 'conflicts'],
  queryFn: cloudApi.listConflicts,
});

export function useVaultStatus(enabled = true) {
  return useQuery({ ...vaultStatusQuery, enabled });
}

// After any command that replies a vault status: a locked vault leaves no
// item list or item behind; an unlocked one reads its list again.
export function applyVaultStatus(client: QueryClient, status: VaultStatus): void {
  client.setQueryData(vaultQueryKeys.status, status);
  if (status.locked) {
    client.removeQueries({ queryKey: vaultKeys.items });
    client.removeQueries({ queryKey: vaultKeys.details });
  } else {
    void client.invalidateQueries({ queryKey: vaultKeys.items });
  }
}
