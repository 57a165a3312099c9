// The stand-in of a scan page: besides saying the page is not available yet,
// it shows the job its kind follows, so the job store can be watched end to
// end. It starts no job.
import type { LucideIcon } from 'lucide-react';
import { useState } from 'react';
import { PlaceholderPage } from '../../components/placeholder-page';
import { Card } from '../../components/ui/frames';
import { formatNumber } from '../../lib/format';
import type { JobEntry } from './store';
import { useAutostart } from './use-autostart';
import { useJob } from './use-job';

// "completed · comparing images · 12 files scanned"
export function followedJobText(job: Pick<JobEntry, 'status' | 'progress'>): string {
  const parts: string[] = [job.status];
  if (job.progress !== null) {
    const files = job.progress.filesScanned;
    parts.push(job.progress.phase, `${formatNumber(files)} ${files === 1 ? 'file' : 'files'} scanned`);
  }
  return parts.join(' · ');
}

export type ScanPlaceholderPageProps = {
  title: string;
  icon: LucideIcon;
  kind: string;
};

export function ScanPlaceholderPage({ title, icon, kind }: ScanPlaceholderPageProps) {
  const { job, running } = useJob(kind);
  const [requested, setRequested] = useState(false);
  useAutostart(kind, true, running, () => setRequested(true));
  return (
    <PlaceholderPage title={title} icon={icon}>
      {(job !== null || requested) && (
        <Card className="flex flex-col gap-1 p-4 text-text-2">
          {job !== null && (
            <p>
              Last scan: <span data-testid="followed-job" className="text-text">{followedJobText(job)}</span>
            </p>
          )}
          {requested && <p data-testid="autostart-requested">Scan requested on arrival</p>}
        </Card>
      )}
    </PlaceholderPage>
  );
}
