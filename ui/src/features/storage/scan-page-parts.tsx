// What the Large Files and Old Files pages share around their options: the
// settings gate and the options card's placeholder.
import { useQuery } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import type { ScanSettings } from '../../api/app';
import { Card } from '../../components/ui/frames';
import { ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { settingsQuery } from '../settings/queries';

export type SettingsGate = { scanning: ScanSettings | undefined; loaded: boolean; failure: ReactNode | null };

// The scanning settings once read; when they cannot be read, the error panel
// that is all the page shows.
export function useScanSettings(): SettingsGate {
  const query = useQuery(settingsQuery);
  const failure = query.isError ? (
    <Card>
      <ErrorState error={query.error} onRetry={() => void query.refetch()} />
    </Card>
  ) : null;
  return { scanning: query.data?.scanning, loaded: query.isSuccess, failure };
}

export function OptionsPlaceholder() {
  return (
    <Card role="status" aria-busy="true" aria-label="Loading options" className="flex flex-col gap-3 p-5">
      <Skeleton className="h-7 w-2/3" />
      <Skeleton className="h-7 w-1/2" />
    </Card>
  );
}
