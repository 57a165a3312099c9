// Velmor Shield: the security status of the last completed scan, a quick
// scan, the engines and what each does, the definitions import and the
// newest security events.
import { useQuery } from '@tanstack/react-query';
import {
  Activity,
  AlertTriangle,
  Archive,
  ArrowRight,
  History,
  Network,
  Power,
  RefreshCw,
  ScanSearch,
  ShieldAlert,
  ShieldCheck,
  ShieldQuestion,
} from 'lucide-react';
import type { ReactNode } from 'react';
import { Link, useNavigate } from 'react-router';
import type { SecurityLevel, SecurityStatus } from '../../api/security';
import { Badge, SeverityBadge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Card, CardHeader, IconTile, PageFrame, PageHeader } from '../../components/ui/frames';
import { EmptyState, InlineError } from '../../components/ui/panels';
import { Skeleton, SkeletonList } from '../../components/ui/progress';
import { cx, toneText, type Tone } from '../../components/ui/tone';
import { useHomeFolder } from '../../lib/app-info';
import { formatNumber, plural, formatRelativeTime, shortenPath } from '../../lib/format';
import { securityStatusQuery, threatHistoryQuery } from './queries';
import { BUILT_IN_DEFINITIONS, ThreatDefinitionsCard } from './definitions-import';
import { engineStateBadge, REALTIME_PROTECTION_TEXT, SecurityLevelMeta } from './security-meta';
import { CodeText } from '../../components/ui/code-text';

const RECENT_EVENTS = 5;

const LevelIcons: Record<SecurityLevel, ReactNode> = {
  protected: <ShieldCheck className="size-6" />,
  scan_recommended: <ShieldQuestion className="size-6" />,
  at_risk: <ShieldAlert className="size-6" />,
};

function RetryButton({ onRetry }: { onRetry: () => void }) {
  return (
    <Button variant="ghost" size="sm" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={onRetry}>
      Try again
    </Button>
  );
}

export function SecurityCenterPage() {
  const status = useQuery(securityStatusQuery);
  return (
    <PageFrame>
      <PageHeader
        title="Velmor Shield"
        icon={<ShieldCheck className="size-5" />}
        description="See what starts by itself, check files on demand, and isolate anything you decide to remove — all on your computer."
      />
      <div className="flex flex-col gap-4">
        <ShieldStatusCard />
        {status.data !== undefined && !status.data.fullDiskAccess && <FullDiskAccessStrip />}
        <ProtectLinks quarantined={status.data?.quarantinedItems} />
        <div className="grid gap-4 lg:grid-cols-2">
          <ProtectionEnginesCard />
          <ThreatDefinitionsCard />
        </div>
        <RecentSecurityActivity />
      </div>
    </PageFrame>
  );
}

function ShieldStatusCard() {
  const status = useQuery(securityStatusQuery);
  const navigate = useNavigate();
  const data = status.data;
  const meta = data === undefined ? null : SecurityLevelMeta[data.level];
  const tone: Tone = meta?.tone ?? 'neutral';
  return (
    <Card role="region" aria-label="Velmor Shield status" className="overflow-hidden">
      <div className="flex flex-wrap items-start gap-4 p-5">
        {status.isPending ? (
          <Skeleton className="size-12 rounded-[9px]" />
        ) : (
          <IconTile size="lg" tone={tone} icon={data === undefined ? <ShieldQuestion className="size-6" /> : LevelIcons[data.level]} />
        )}
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="text-[11px] font-semibold tracking-wide text-text-3 uppercase">Velmor Shield</span>
            {meta !== null && <Badge tone={meta.tone}>{meta.label}</Badge>}
          </div>
          {status.isPending ? (
            <>
              <Skeleton className="mt-2 h-6 w-64" />
              <Skeleton className="mt-2 h-4 w-80" />
            </>
          ) : (
            data !== undefined &&
            meta !== null && (
              <>
                <h2 className="mt-1 text-[19px] font-semibold">{data.headline}</h2>
                <p className="text-text-2">{meta.explanation}</p>
              </>
            )
          )}
        </div>
        <Button
          variant="primary"
          size="lg"
          icon={<ScanSearch aria-hidden className="size-4" />}
          onClick={() => void navigate('/protect/scan', { state: { autostart: 'security_quick' } })}
        >
          Run Security Scan
        </Button>
      </div>
      <div className="px-5 pb-5">
        {status.isError ? (
          <div className="flex flex-col items-start gap-2">
            <InlineError error={status.error} />
            <RetryButton onRetry={() => void status.refetch()} />
          </div>
        ) : (
          <StatusFigures status={data} />
        )}
      </div>
      <div className="border-t border-border bg-surface-2 px-5 py-3">
        <div className="text-[13px] font-medium">
          Real-time protection<span className="text-text-3">{' — '}</span>
          <span className="text-text-2">Not yet available</span>
        </div>
        <p className="text-[12px] text-text-3">{REALTIME_PROTECTION_TEXT}</p>
      </div>
    </Card>
  );
}

function StatusFigures({ status }: { status: SecurityStatus | undefined }) {
  const figures: { label: string; value: string; tone?: Tone }[] =
    status === undefined
      ? []
      : [
          { label: 'Last scan', value: formatRelativeTime(status.lastScanAt) },
          { label: 'Files scanned', value: formatNumber(status.filesScanned) },
          { label: 'Threats detected', value: formatNumber(status.threatsDetected), tone: status.threatsDetected > 0 ? 'danger' : undefined },
          { label: 'Suspicious items', value: formatNumber(status.suspiciousItems), tone: status.suspiciousItems > 0 ? 'warning' : undefined },
          { label: 'Quarantined', value: formatNumber(status.quarantinedItems) },
        ];
  return (
    <dl className="grid grid-cols-2 gap-3 sm:grid-cols-3 lg:grid-cols-5">
      {status === undefined
        ? Array.from({ length: 5 }, (_, index) => <Skeleton key={index} className="h-12" />)
        : figures.map((figure) => (
            <div key={figure.label} className="rounded-[8px] border border-border px-3 py-2">
              <dt className="text-[12px] text-text-3">{figure.label}</dt>
              <dd className={cx('tabular text-[16px] font-semibold', figure.tone !== undefined && toneText[figure.tone])}>{figure.value}</dd>
            </div>
          ))}
    </dl>
  );
}

function FullDiskAccessStrip() {
  return (
    <div role="status" className="flex flex-wrap items-start gap-3 rounded-[8px] border border-l-[3px] border-border border-l-warning bg-surface p-3">
      <AlertTriangle aria-hidden className="mt-0.5 size-4 shrink-0 text-warning" />
      <div className="min-w-0 flex-1">
        <div className="font-semibold">Full Disk Access is not granted</div>
        <p className="text-text-2">
          {"Scans skip locations the system protects (such as other users' folders and system files), so results may be incomplete."}
        </p>
      </div>
      <Link to="/privacy/permissions" className="inline-flex items-center gap-1 text-[13px] font-medium text-accent hover:underline">
        Review permissions <ArrowRight aria-hidden className="size-3.5" />
      </Link>
    </div>
  );
}

export function quarantineTileDetail(quarantined: number | undefined): string {
  return quarantined === undefined ? 'Isolated files' : `${plural(quarantined, 'item')} isolated`;
}

function ProtectLinks({ quarantined }: { quarantined: number | undefined }) {
  const tiles: ProtectLinkTileProps[] = [
    { title: 'Startup Items', detail: 'What runs without being asked, and who signed it', to: '/protect/startup', icon: <Power className="size-4" /> },
    { title: 'Network Activity', detail: 'What is talking to the network, and what is left open', to: '/protect/network', icon: <Network className="size-4" /> },
    { title: 'Malware Scan', detail: 'Quick, full or custom on-demand scan', to: '/protect/scan', icon: <ScanSearch className="size-4" /> },
    { title: 'Quarantine', detail: quarantineTileDetail(quarantined), to: '/protect/quarantine', icon: <Archive className="size-4" /> },
    { title: 'Threat History', detail: 'Detections, scans and actions', to: '/protect/history', icon: <History className="size-4" /> },
  ];
  return (
    <nav aria-label="Protect pages" className="grid gap-3 sm:grid-cols-2">
      {tiles.map((tile) => (
        <ProtectLinkTile key={tile.to} {...tile} />
      ))}
    </nav>
  );
}

type ProtectLinkTileProps = { title: string; detail: string; to: string; icon: ReactNode };

function ProtectLinkTile({ title, detail, to, icon }: ProtectLinkTileProps) {
  return (
    <Link
      to={to}
      className="group flex items-center gap-3 rounded-[var(--radius-card)] border border-border bg-surface p-3.5 shadow-card transition-colors hover:border-border-strong hover:bg-surface-2"
    >
      <IconTile icon={icon} />
      <span className="min-w-0 flex-1">
        <span className="block font-semibold">{title}</span>
        <span className="block truncate text-[12.5px] text-text-3">{detail}</span>
      </span>
      <ArrowRight aria-hidden className="size-4 text-text-3 transition-transform group-hover:translate-x-0.5" />
    </Link>
  );
}

type EngineRowProps = { name: string; detail: string; badge: { label: string; tone: Tone } };

export function engineRows(status: SecurityStatus): EngineRowProps[] {
  const version = status.definitionsVersion;
  return [
    {
      name: 'Startup inventory',
      detail: 'Lists everything that runs without being asked, with the signature behind each one.',
      badge: { label: 'Active', tone: 'success' },
    },
    { name: 'On-demand scanner', detail: 'Checks files and apps when you run a scan.', badge: engineStateBadge(status.onDemandEngine) },
    {
      name: 'Signature definitions',
      detail: `${plural(status.definitionsCount, 'definition')} · ${version ?? BUILT_IN_DEFINITIONS}.`,
      badge: version !== null ? { label: 'Installed', tone: 'success' } : { label: 'Built-in only', tone: 'warning' },
    },
    { name: 'Real-time protection', detail: REALTIME_PROTECTION_TEXT, badge: { label: 'Not yet available', tone: 'neutral' } },
    {
      name: 'Cloud reputation',
      detail: 'Hash-only reputation lookups for executables you choose to check.',
      badge: engineStateBadge(status.reputationService),
    },
    { name: 'YARA rules engine', detail: 'Pattern rules for detecting malware families.', badge: engineStateBadge(status.yaraEngine) },
  ];
}

function ProtectionEnginesCard() {
  const status = useQuery(securityStatusQuery);
  return (
    <Card>
      <CardHeader title="Protection engines" subtitle="What Velmor Shield does today — and what it doesn't yet." />
      <div className="p-4">
        {status.isPending ? (
          <SkeletonList rows={4} />
        ) : status.isError ? (
          <div className="flex flex-col items-start gap-2">
            <InlineError error={status.error} />
            <RetryButton onRetry={() => void status.refetch()} />
          </div>
        ) : (
          <ul aria-label="Protection engines" className="flex flex-col divide-y divide-border">
            {engineRows(status.data).map((row) => (
              <EngineRow key={row.name} {...row} />
            ))}
          </ul>
        )}
      </div>
    </Card>
  );
}

function EngineRow({ name, detail, badge }: EngineRowProps) {
  return (
    <li className="flex items-start gap-3 py-2.5 first:pt-0 last:pb-0">
      <div className="min-w-0 flex-1">
        <div className="font-medium">{name}</div>
        <p className="text-[12.5px] text-text-3">{detail}</p>
      </div>
      <Badge tone={badge.tone} className="shrink-0">
        {badge.label}
      </Badge>
    </li>
  );
}

function RecentSecurityActivity() {
  const history = useQuery(threatHistoryQuery(RECENT_EVENTS));
  const home = useHomeFolder();
  const viewAll = (
    <Link to="/protect/history" className="inline-flex items-center gap-1 text-[13px] font-medium text-accent hover:underline">
      View all <ArrowRight aria-hidden className="size-3.5" />
    </Link>
  );
  return (
    <Card>
      <CardHeader title="Recent security activity" action={viewAll} />
      <div className="p-4">
        {history.isPending ? (
          <SkeletonList rows={3} />
        ) : history.isError ? (
          <div className="flex flex-col items-start gap-2">
            <InlineError error={history.error} />
            <RetryButton onRetry={() => void history.refetch()} />
          </div>
        ) : history.data.length === 0 ? (
          <EmptyState
            icon={<Activity className="size-5" />}
            title="No security activity yet"
            description="Scans, detections and quarantine actions will appear here."
          />
        ) : (
          <ul aria-label="Recent security events" className="flex flex-col divide-y divide-border">
            {history.data.slice(0, RECENT_EVENTS).map((event) => (
              <li key={event.id} className="flex items-start gap-3 py-2.5 first:pt-0 last:pb-0">
                <div className="min-w-0 flex-1">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="font-medium">{event.title}</span>
                    {event.severity !== 'info' && <SeverityBadge severity={event.severity} />}
                  </div>
                  {event.detail !== null && <p className="text-[12.5px] text-text-2"><CodeText text={event.detail} /></p>}
                  {event.path !== null && (
                    <p title={event.path} className="truncate font-mono text-[12px] text-text-3">
                      {shortenPath(event.path, home)}
                    </p>
                  )}
                </div>
                <time dateTime={event.createdAt} className="shrink-0 text-[12px] text-text-3">
                  {formatRelativeTime(event.createdAt)}
                </time>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Card>
  );
}
