import { Pause, Play, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { JobProgress } from '../api/jobs';
import { useHomeFolder } from '../lib/app-info';
import { formatBytes, formatDuration, formatNumber, plural, shortenPath } from '../lib/format';
import { Button } from './ui/button';
import { Card } from './ui/frames';
import { IndeterminateProgress, ProgressBar } from './ui/progress';
import { Tooltip } from './ui/tooltip';

export type ScanProgressProps = {
  title: string;
  progress: JobProgress | null;
  paused?: boolean;
  onPause?: () => void;
  onResume?: () => void;
  onCancel?: () => void;
  findingsLabel?: string;
};

function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function ScanProgress({ title, progress, paused = false, onPause, onResume, onCancel, findingsLabel = 'Found' }: ScanProgressProps) {
  const home = useHomeFolder();
  const filesScanned = progress?.filesScanned ?? 0;
  const elapsedMs = progress?.elapsedMs ?? 0;
  const remainingMs = progress?.estimatedRemainingMs ?? null;
  const remainingKnown = remainingMs !== null && filesScanned > 0;
  const errors = progress?.errors ?? 0;
  const heading = paused ? `${title} paused` : title;
  const card = useRef<HTMLDivElement>(null);
  // The button that started the scan is gone once the card shows: the card
  // takes the focus rather than leaving it on the page's body.
  useEffect(() => {
    const active = document.activeElement;
    if (active === null || active === document.body || !active.isConnected) card.current?.focus();
  }, []);

  const figures: [string, string][] = [
    ['Items checked', formatNumber(filesScanned)],
    ['Data examined', formatBytes(progress?.bytesScanned ?? 0)],
    [findingsLabel, formatNumber(progress?.findings ?? 0)],
    remainingKnown ? ['Remaining', `~${formatDuration(remainingMs)}`] : ['Elapsed', formatDuration(elapsedMs)],
  ];

  return (
    <Card ref={card} tabIndex={-1} aria-live="polite" aria-label={heading} className="flex flex-col gap-4 p-5 outline-none focus-visible:ring-2 focus-visible:ring-ring">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h2 className="text-[15px] font-semibold">{heading}</h2>
          <p className="text-text-2">{progress === null ? 'Starting…' : capitalise(progress.phase)}</p>
        </div>
        {onPause !== undefined && onResume !== undefined && (
          paused ? (
            <Button size="sm" icon={<Play aria-hidden className="size-3.5" />} onClick={onResume}>
              Resume
            </Button>
          ) : (
            <Button size="sm" icon={<Pause aria-hidden className="size-3.5" />} onClick={onPause}>
              Pause
            </Button>
          )
        )}
        {onCancel !== undefined && (
          <Button size="sm" variant="ghost" icon={<X aria-hidden className="size-3.5" />} onClick={onCancel}>
            Cancel
          </Button>
        )}
      </div>
      {remainingKnown ? (
        <ProgressBar value={(elapsedMs / (elapsedMs + remainingMs)) * 100} label={heading} />
      ) : (
        <IndeterminateProgress label={heading} />
      )}
      <dl className="grid grid-cols-2 gap-3 sm:grid-cols-4">
        {figures.map(([label, value]) => (
          <div key={label}>
            <dt className="text-[12px] text-text-3">{label}</dt>
            <dd className="tabular text-[15px] font-semibold">{value}</dd>
          </div>
        ))}
      </dl>
      {progress?.currentPath != null && (
        <Tooltip content={progress.currentPath}>
          <p className="selectable truncate font-mono text-[12px] text-text-2">{shortenPath(progress.currentPath, home)}</p>
        </Tooltip>
      )}
      {errors > 0 && (
        <p className="text-[12px] text-warning">{plural(errors, 'item')} couldn't be read — they were skipped.</p>
      )}
    </Card>
  );
}
