// The home page's right-hand facts: the storage picture with its on-demand
// breakdown, the system status rows and the health dialog.
import { useQuery } from '@tanstack/react-query';
import {
  AlertTriangle,
  HardDrive,
  HeartPulse,
  KeyRound,
  LockKeyhole,
  RefreshCw,
  ShieldCheck,
  ShieldOff,
  Sparkles,
} from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import type { HealthReport, HomeSummary } from '../../api/app';
import { scansApi, type StorageBreakdown, type VolumeUsage } from '../../api/scans';
import { StatusPill } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Modal } from '../../components/ui/dialogs';
import { Card, CardHeader } from '../../components/ui/frames';
import { ProgressBar, SegmentBar, Skeleton } from '../../components/ui/progress';
import { Tooltip } from '../../components/ui/tooltip';
import { isDesktopRuntime } from '../../lib/bridge';
import { isFeatureEnabled } from '../../lib/edition';
import { formatBytes, formatNumber, formatRelativeTime, pluralizeCounts } from '../../lib/format';
import { useJob } from '../jobs';
import { storageBarTone } from '../storage/disk-space';
import { storageSummaryQuery } from '../storage/queries';
import { useAiStatus } from '../assistant/queries';
import {
  REALTIME_PILL,
  aiPill,
  categoryColor,
  fullDiskAccessPill,
  healthDialogTitle,
  healthPill,
  legendCategories,
  shieldPill,
  storagePill,
  storageSegments,
  vaultPill,
  type Pill,
} from './home-model';

export function StorageSection() {
  const summary = useQuery({ ...storageSummaryQuery, enabled: isDesktopRuntime });
  const job = useJob<StorageBreakdown>('storage');
  const volume = summary.data?.volume;
  if (volume === undefined) {
    return (
      <Card role="status" aria-busy="true" aria-label="Loading storage" className="p-4">
        <Skeleton className="h-5 w-40" />
        <Skeleton className="mt-3 h-3.5 w-full" />
        <Skeleton className="mt-3 h-3 w-2/3" />
      </Card>
    );
  }
  const breakdown = job.result ?? summary.data?.breakdown ?? null;
  const measure = (
    <Button size="sm" variant="ghost" loading={job.running} icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={() => void job.start(scansApi.startStorageBreakdown)}>
      {breakdown === null ? 'Break It Down' : 'Measure Again'}
    </Button>
  );
  return (
    <Card aria-labelledby="storage-heading">
      <CardHeader title={<span id="storage-heading">Storage</span>} action={measure} />
      <div className="flex flex-col gap-3 p-4">
        <StorageFigures volume={volume} breakdown={breakdown} />
        <SegmentBar segments={storageSegments(breakdown, volume, 'var(--accent)')} total={volume.totalBytes} />
        {job.running && (
          <p aria-live="polite" className="text-[12px] text-text-2">
            Measuring folders
            {job.progress === null ? '…' : ` · ${formatNumber(job.progress.filesScanned)} files so far`}
          </p>
        )}
        {breakdown !== null && <StorageLegend breakdown={breakdown} />}
        {breakdown === null && !job.running && (
          <p className="text-[12px] text-text-3">
            See how Applications, Documents, Photos, developer data and System Data share your disk. Measuring only reads sizes.
          </p>
        )}
        {breakdown?.notes.map((note) => (
          <p key={note} className="flex items-start gap-1.5 text-[12px] text-warning">
            <AlertTriangle aria-hidden className="mt-0.5 size-3.5 shrink-0" />
            {note}
          </p>
        ))}
      </div>
    </Card>
  );
}

function StorageFigures({ volume, breakdown }: { volume: VolumeUsage; breakdown: StorageBreakdown | null }) {
  return (
    <div className="flex flex-wrap items-baseline gap-2">
      <span className="tabular text-[24px] font-semibold">{formatBytes(volume.usedBytes)}</span>
      <span className="text-text-2">of {formatBytes(volume.totalBytes)} used</span>
      <span className="ml-auto text-[12px] text-text-3">
        {breakdown === null
          ? `${formatBytes(volume.availableBytes)} available`
          : `measured ${formatRelativeTime(breakdown.measuredAt).toLowerCase()}`}
      </span>
    </div>
  );
}

function StorageLegend({ breakdown }: { breakdown: StorageBreakdown }) {
  return (
    <ul aria-label="Storage categories" className="grid gap-x-6 gap-y-1.5 sm:grid-cols-2">
      {legendCategories(breakdown.categories).map((category) => (
        <li key={category.id} title={category.locations.join('\n')} className="flex items-center gap-2 text-[13px]">
          <span aria-hidden className="size-2.5 shrink-0 rounded-full" style={{ background: categoryColor(category.id) }} />
          <span className="min-w-0 flex-1 truncate">{category.label}</span>
          <span className="tabular text-text-2">{formatBytes(category.bytes)}</span>
        </li>
      ))}
    </ul>
  );
}

function PillView({ pill }: { pill: Pill | null }) {
  if (pill === null) return <Skeleton className="h-[22px] w-20 rounded-full" />;
  const view = <StatusPill tone={pill.tone}>{pill.label}</StatusPill>;
  if (pill.tooltip === undefined) return view;
  return (
    <Tooltip content={pill.tooltip}>
      <span tabIndex={0} aria-label={`${pill.label}. ${pill.tooltip}`} className="rounded-full">
        {view}
      </span>
    </Tooltip>
  );
}

type StatusRowProps = { icon: ReactNode; label: string; pill: Pill | null; onOpen?: () => void; children?: ReactNode };

function StatusRow({ icon, label, pill, onOpen, children }: StatusRowProps) {
  const content = (
    <>
      <span aria-hidden className="text-text-2 [&_svg]:size-4">
        {icon}
      </span>
      <span className="min-w-0 flex-1 font-medium">{label}</span>
      <PillView pill={pill} />
    </>
  );
  return (
    <li className="border-b border-border last:border-b-0">
      {onOpen === undefined ? (
        <div className="flex items-center gap-3 px-2 py-2.5">{content}</div>
      ) : (
        <button type="button" onClick={onOpen} className="flex w-full items-center gap-3 rounded-[8px] px-2 py-2.5 text-left hover:bg-surface-hover">
          {content}
        </button>
      )}
      {children}
    </li>
  );
}

function AiStatusRow({ onOpen }: { onOpen: () => void }) {
  const ai = useAiStatus();
  // A failed read shows "Unknown" even while an older status is cached.
  const pill = ai.isError ? aiPill({ status: null, isError: true }) : aiPill(ai);
  return <StatusRow icon={<Sparkles />} label="Velmor AI" pill={pill} onOpen={onOpen} />;
}

type SystemStatusProps = { summary: HomeSummary | undefined; health: HealthReport | undefined };

export function SystemStatusSection({ summary, health }: SystemStatusProps) {
  const navigate = useNavigate();
  const [healthOpen, setHealthOpen] = useState(false);
  const go = (route: string) => () => void navigate(route);
  const volume = summary?.volume;
  return (
    <Card aria-labelledby="system-status">
      <CardHeader title={<span id="system-status">System Status</span>} />
      <ul className="p-2">
        <StatusRow icon={<HeartPulse />} label="Computer Health" pill={healthPill(health)} onOpen={() => setHealthOpen(true)} />
        <StatusRow icon={<ShieldCheck />} label="Velmor Shield" pill={summary ? shieldPill(summary.security.level) : null} onOpen={go('/protect/security')} />
        <StatusRow icon={<ShieldOff />} label="Real-time Protection" pill={REALTIME_PILL} />
        <StatusRow
          icon={<LockKeyhole />}
          label="Full Disk Access"
          pill={summary ? fullDiskAccessPill(summary.security.fullDiskAccess) : null}
          onOpen={go('/privacy/permissions')}
        />
        {isFeatureEnabled('vault') && (
          <StatusRow icon={<KeyRound />} label="Password Vault" pill={summary ? vaultPill(summary.vault) : null} onOpen={go('/vault')} />
        )}
        {isFeatureEnabled('ai') && <AiStatusRow onOpen={go('/assistant')} />}
        <StatusRow icon={<HardDrive />} label="Storage" pill={volume ? storagePill(volume) : null}>
          {volume !== undefined && (
            <div className="px-2 pb-2.5" data-tone={storageBarTone(volume)}>
              <ProgressBar value={volume.usedBytes} max={volume.totalBytes} tone={storageBarTone(volume)} label="Disk usage" />
            </div>
          )}
        </StatusRow>
      </ul>
      <HealthDialog
        open={healthOpen}
        report={health}
        onOpenChange={setHealthOpen}
        onFix={(route) => {
          setHealthOpen(false);
          void navigate(route);
        }}
      />
    </Card>
  );
}

type HealthDialogProps = {
  open: boolean;
  report: HealthReport | undefined;
  onOpenChange: (open: boolean) => void;
  onFix: (route: string) => void;
};

function HealthDialog({ open, report, onOpenChange, onFix }: HealthDialogProps) {
  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      width={560}
      title={healthDialogTitle(report)}
      description="A weighted average of the categories that have real data. Categories without data are left out, never guessed."
    >
      <ul className="flex flex-col gap-4">
        {report?.categories.map((category) => (
          <li key={category.id} aria-label={category.label} className="border-b border-border pb-3 last:border-b-0">
            <div className="flex items-center gap-2">
              <span className="flex-1 font-semibold">{category.label}</span>
              <span className="tabular text-text-2">
                {category.score === null || category.score === undefined ? 'Not assessed' : `${category.score} · ${category.status}`}
              </span>
            </div>
            {category.reasons.length > 0 && (
              <ul className="mt-1 list-disc pl-5 text-[13px] text-text-2">
                {category.reasons.map((reason) => (
                  <li key={reason}>{pluralizeCounts(reason)}</li>
                ))}
              </ul>
            )}
            {category.fixes.length > 0 && (
              <div className="mt-2 flex flex-wrap gap-2">
                {category.fixes.map((fix) => (
                  <Button key={`${fix.label}-${fix.route}`} size="sm" onClick={() => onFix(fix.route)}>
                    {pluralizeCounts(fix.label)}
                  </Button>
                ))}
              </div>
            )}
          </li>
        ))}
      </ul>
    </Modal>
  );
}
