// The frame around a scan page's result: progress while the scan runs, then
// the result, or what went wrong; the first state that applies wins.
import { ArchiveX, RefreshCw } from 'lucide-react';
import type { ReactNode } from 'react';
import { ScanProgress } from '../../components/scan-progress';
import { Button } from '../../components/ui/button';
import { Card } from '../../components/ui/frames';
import { Notice } from '../../components/ui/notice';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import type { useScanJob } from '../jobs/use-job';
import { ResultsSkeleton } from './parts';

export type ScanState<T> = Pick<
  ReturnType<typeof useScanJob<T>>,
  | 'running'
  | 'status'
  | 'progress'
  | 'paused'
  | 'pause'
  | 'resume'
  | 'cancel'
  | 'error'
  | 'completed'
  | 'result'
  | 'resultLoading'
  | 'resultError'
  | 'resultMissing'
  | 'refetchResult'
>;

export type ScanResultViewProps<T> = {
  scan: ScanState<T>;
  title: string;
  findingsLabel: string;
  idle: ReactNode;
  onRetry: () => void;
  skeletonTiles?: number;
  children: (result: T) => ReactNode;
};

export function ScanResultView<T>({ scan, title, findingsLabel, idle, onRetry, skeletonTiles = 0, children }: ScanResultViewProps<T>) {
  if (scan.running) {
    return (
      <ScanProgress
        title={title}
        findingsLabel={findingsLabel}
        progress={scan.progress}
        paused={scan.paused}
        onPause={scan.pause}
        onResume={scan.resume}
        onCancel={scan.cancel}
      />
    );
  }
  if (scan.status === 'cancelled') {
    return (
      <div className="flex flex-col gap-4">
        <Notice tone="neutral">Scan cancelled. No changes were made.</Notice>
        {idle}
      </div>
    );
  }
  if (scan.error !== null) {
    return (
      <Card>
        <ErrorState error={scan.error} onRetry={onRetry} />
      </Card>
    );
  }
  if (scan.completed) {
    if (scan.resultLoading) return <ResultsSkeleton tiles={skeletonTiles} />;
    if (scan.resultError !== null) {
      return (
        <Card>
          <ErrorState error={scan.resultError} onRetry={scan.refetchResult} />
        </Card>
      );
    }
    if (scan.resultMissing || scan.result === null) {
      return (
        <Card>
          <EmptyState
            icon={<ArchiveX className="size-5" />}
            title="These results are no longer available"
            description="Velmor keeps scan results only while the app is open. Scan again to see up-to-date results."
            action={
              <Button variant="primary" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={onRetry}>
                Scan again
              </Button>
            }
          />
        </Card>
      );
    }
    return <>{children(scan.result)}</>;
  }
  return <>{idle}</>;
}
