// Password Health: the back end's analysis of the vault's logins, read anew
// on every visit, behind the vault gate.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { KeyRound } from 'lucide-react';
import { useEffect, useState } from 'react';
import { vaultApi } from '../../api/vault';
import { VelmorError } from '../../lib/bridge';
import { shouldRetryQuery } from '../../lib/query-client';
import { HealthReportView } from '../password-health/health-report-view';
import type { HealthFilter } from '../password-health/health-vocabulary';
import { VaultPageFrame } from './page-frame';
import { vaultQueryKeys } from './queries';

const isVaultLocked = (error: unknown) => error !== null && VelmorError.from(error).kind === 'VaultLocked';

export function PasswordHealthPage() {
  return (
    <VaultPageFrame
      scrolling
      title="Password Health"
      description="Find weak, reused and old passwords in Velmor Vault."
      icon={KeyRound}
    >
      <PasswordHealthContent />
    </VaultPageFrame>
  );
}

function PasswordHealthContent() {
  const client = useQueryClient();
  const [filter, setFilter] = useState<HealthFilter>('all');
  // Always stale, so each visit analyses anew; the report names logins by
  // title, so it leaves the cache with the page (and with the unlocked gate).
  const health = useQuery({
    queryKey: vaultQueryKeys.health,
    queryFn: vaultApi.health,
    staleTime: 0,
    gcTime: 0,
    retry: (count, error) => !isVaultLocked(error) && shouldRetryQuery(count, error),
  });
  const locked = isVaultLocked(health.error);
  useEffect(() => {
    if (locked) void client.invalidateQueries({ queryKey: vaultQueryKeys.status });
  }, [locked, client]);

  return (
    <HealthReportView
      report={health.data}
      loading={health.isPending}
      error={health.error}
      refreshing={health.isFetching}
      onReanalyze={() => void health.refetch()}
      filter={filter}
      onFilterChange={setFilter}
    />
  );
}
