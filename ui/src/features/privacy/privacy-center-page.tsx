// The Privacy Center: what stays on this computer and what leaves it — the two
// promises, the 30-day counters, the AI privacy modes, the vault and shield
// state and the record of every transmission. It changes nothing.
import { useQuery } from '@tanstack/react-query';
import {
  ChevronRight,
  Eye,
  HardDrive,
  KeyRound,
  LockKeyhole,
  Send,
  ShieldCheck,
  Sparkles,
} from 'lucide-react';
import type { ReactNode } from 'react';
import { Link } from 'react-router';
import type { PrivacyEvent, PrivacyMode, PrivacyReport } from '../../api/app';
import { Badge } from '../../components/ui/badges';
import { Card, CardHeader, IconTile, PageFrame, PageHeader, StatTile } from '../../components/ui/frames';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { Skeleton, SkeletonList } from '../../components/ui/progress';
import { cx } from '../../components/ui/tone';
import { formatBytes, formatNumber, formatRelativeTime } from '../../lib/format';
import { SecurityLevelMeta, formatDateTime } from '../security/security-meta';
import { PrivacyModeOptions } from '../settings/privacy-modes';
import { AiContextPreviewCard } from './ai-context-preview';
import { eventKindName, shieldLine, vaultStateText } from './privacy-model';
import { privacyReportQuery } from './queries';

// The report sends at most this many; a longer list is cut to it.
const LEDGER_ROWS = 200;

export function PrivacyCenterPage() {
  const report = useQuery(privacyReportQuery);
  const data = report.data;
  const loading = report.isPending && !report.isError;
  return (
    <PageFrame>
      <PageHeader
        icon={<Eye className="size-5" />}
        title="Privacy Center"
        description="A complete, verifiable account of what stays on your computer and what leaves it."
      />
      <div className="flex flex-col gap-4">
        <PromiseCard />
        {report.isError && (
          <Card>
            <ErrorState error={report.error} onRetry={() => void report.refetch()} />
          </Card>
        )}
        <Counters report={data} loading={loading} />
        <div className="grid items-start gap-4 lg:grid-cols-[1.4fr_1fr]">
          <PrivacyModeCard current={data?.privacyMode} loading={loading} />
          <div className="flex flex-col gap-4">
            <VaultCard report={data} loading={loading} />
            <ShieldCard report={data} loading={loading} />
          </div>
        </div>
        <LedgerCard events={data?.events} loading={loading} failed={report.isError} />
        <AiContextPreviewCard />
      </div>
    </PageFrame>
  );
}

function PromiseHalf({ icon, tone, title, text }: { icon: ReactNode; tone: 'success' | 'accent'; title: string; text: string }) {
  return (
    <div className="flex items-start gap-3 p-4">
      <IconTile icon={icon} tone={tone} />
      <div>
        <div className="font-semibold">{title}</div>
        <p className="mt-1 text-[13px] text-text-2">{text}</p>
      </div>
    </div>
  );
}

function PromiseCard() {
  return (
    <Card className="grid divide-border md:grid-cols-2 md:divide-x">
      <PromiseHalf
        icon={<LockKeyhole className="size-4" />}
        tone="success"
        title="Your passwords never leave this computer."
        text="Velmor Vault is encrypted and decrypted locally. Password breach checks send only the first 5 characters of a password's SHA-1 hash (k-anonymity) — never the password or the full hash."
      />
      <PromiseHalf
        icon={<ShieldCheck className="size-4" />}
        tone="accent"
        title="Your files stay on your computer unless you explicitly enable a feature that requires transmission."
        text="Scanning, cleanup, duplicates, malware detection and organization all run locally. Every transmission is recorded below."
      />
    </Card>
  );
}

// A report that could not be read has no figures: "—", never a reassuring 0.
function Counters({ report, loading }: { report: PrivacyReport | undefined; loading: boolean }) {
  const count = (value: number | undefined) => (value === undefined ? '—' : formatNumber(value));
  return (
    <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
      <StatTile loading={loading} icon={<Sparkles className="size-4" />} tone="violet" value={count(report?.aiRequests30d)} label="AI requests" detail="Last 30 days" />
      <StatTile
        loading={loading}
        icon={<Send className="size-4" />}
        tone="accent"
        value={report === undefined ? '—' : formatBytes(report.bytesSent30d)}
        label="Data sent"
        detail="Last 30 days, all destinations"
      />
      <StatTile loading={loading} icon={<KeyRound className="size-4" />} tone="warning" value={count(report?.breachChecks30d)} label="Breach checks" detail="Last 30 days" />
      <StatTile
        loading={loading}
        icon={<HardDrive className="size-4" />}
        tone="success"
        value={count(report?.filesAnalyzedLocally)}
        label="Files analyzed locally"
        detail="Last 30 days, never uploaded"
      />
    </div>
  );
}

function ChevronLink({ to, children }: { to: string; children: string }) {
  return (
    <Link to={to} className="inline-flex h-7 items-center gap-1 rounded-[7px] px-2.5 text-[12px] font-medium text-accent hover:bg-surface-hover">
      {children} <ChevronRight aria-hidden className="size-3.5" />
    </Link>
  );
}

function PrivacyModeCard({ current, loading }: { current: PrivacyMode | undefined; loading: boolean }) {
  return (
    <Card>
      <CardHeader
        title="Privacy mode"
        subtitle="Controls whether and how Velmor AI can be used."
        action={<ChevronLink to="/settings">Change in Settings</ChevronLink>}
      />
      <div className="p-4">
        {loading ? (
          <SkeletonList rows={3} />
        ) : (
          <ul aria-label="Privacy modes" className="flex flex-col gap-2">
            {PrivacyModeOptions.map((mode) => {
              const isCurrent = mode.value === current;
              const Icon = mode.icon;
              return (
                <li
                  key={mode.value}
                  aria-current={isCurrent ? 'true' : undefined}
                  className={cx('flex items-start gap-3 rounded-[10px] border p-3', isCurrent ? 'border-accent bg-accent-soft' : 'border-border')}
                >
                  <IconTile icon={<Icon className="size-4" />} tone={isCurrent ? 'accent' : 'neutral'} size="sm" />
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <span className="text-[12px] font-semibold tracking-[0.08em]">{mode.label.toUpperCase()}</span>
                      {isCurrent && <Badge tone="accent">Current</Badge>}
                    </div>
                    <p className="mt-0.5 text-[13px] text-text-2">{mode.centerDescription}</p>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </Card>
  );
}

function VaultCard({ report, loading }: { report: PrivacyReport | undefined; loading: boolean }) {
  const state = report === undefined ? null : vaultStateText(report.vault);
  return (
    <Card className="flex items-start gap-3 p-4">
      <IconTile icon={<KeyRound className="size-4" />} tone="violet" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <h2 className="flex-1 text-[15px] font-semibold">Velmor Vault</h2>
          {loading ? <Skeleton className="h-5 w-16" /> : state !== null && <Badge tone={state.tone}>{state.label}</Badge>}
        </div>
        {state !== null && <p className="mt-1 text-[13px] text-text-2">{state.text}</p>}
        <p className="mt-1 text-[12px] text-text-3">The Privacy Center shows vault status only — never its contents.</p>
      </div>
    </Card>
  );
}

function ShieldCard({ report, loading }: { report: PrivacyReport | undefined; loading: boolean }) {
  const level = report === undefined ? null : SecurityLevelMeta[report.security.level];
  return (
    <Card className="flex items-start gap-3 p-4">
      <IconTile icon={<ShieldCheck className="size-4" />} tone={level?.tone ?? 'neutral'} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <h2 className="flex-1 text-[15px] font-semibold">Velmor Shield</h2>
          {loading ? <Skeleton className="h-5 w-16" /> : level !== null && <Badge tone={level.tone}>{level.label}</Badge>}
        </div>
        {report !== undefined && (
          <p className="mt-1 text-[13px] text-text-2">{shieldLine(report.security.headline, report.security.lastScanAt)}</p>
        )}
        <div className="mt-1 -ml-2.5">
          <ChevronLink to="/protect/security">Open Security Center</ChevronLink>
        </div>
      </div>
    </Card>
  );
}

type LedgerProps = { events: PrivacyEvent[] | undefined; loading: boolean; failed: boolean };

function LedgerCard({ events, loading, failed }: LedgerProps) {
  return (
    <Card>
      <CardHeader
        title="Everything that left this computer"
        subtitle="Each network transmission Velmor makes is recorded with its destination, the exact fields sent and their size. Most recent 200 shown."
      />
      <div className="p-4">
        <LedgerBody events={events} loading={loading} failed={failed} />
      </div>
    </Card>
  );
}

function LedgerBody({ events, loading, failed }: LedgerProps) {
  if (loading) return <SkeletonList rows={4} />;
  if (failed || events === undefined) {
    return <p className="py-6 text-center text-text-2">Couldn't load the record of transmissions</p>;
  }
  if (events.length === 0) {
    return (
      <EmptyState
        icon={<Send className="size-5" />}
        title="Nothing has left this computer"
        description="Velmor hasn't recorded any transmissions. When a feature you enable sends data, it will be listed here."
      />
    );
  }
  return <LedgerTable events={events.slice(0, LEDGER_ROWS)} />;
}

const headCell = 'px-3 py-2 text-left text-[11px] font-semibold tracking-wide text-text-3 uppercase';

function LedgerTable({ events }: { events: PrivacyEvent[] }) {
  return (
    <div className="overflow-x-auto rounded-[8px] border border-border">
      <table className="w-full min-w-[720px] border-collapse text-[13px]">
        <caption className="sr-only">Data transmissions</caption>
        <thead className="bg-surface-2">
          <tr>
            <th className={headCell}>What</th>
            <th className={headCell}>Destination</th>
            <th className={headCell}>Fields sent</th>
            <th className={cx(headCell, 'text-right')}>Size</th>
            <th className={headCell}>Purpose</th>
            <th className={headCell}>When</th>
          </tr>
        </thead>
        <tbody>
          {events.map((event) => (
            <tr key={event.id} className="border-t border-border align-top">
              <td className="px-3 py-2 font-medium">{eventKindName(event.kind)}</td>
              <td className="px-3 py-2 font-mono text-[12px] select-text">{event.destination}</td>
              <td className="px-3 py-2">
                {event.fields.length === 0 ? (
                  '—'
                ) : (
                  <span className="flex flex-wrap gap-1">
                    {event.fields.map((field) => (
                      <code key={field} className="rounded-[5px] bg-surface-2 px-1.5 py-0.5 font-mono text-[11px]">
                        {field}
                      </code>
                    ))}
                  </span>
                )}
              </td>
              <td className="tabular px-3 py-2 text-right whitespace-nowrap">{formatBytes(event.byteCount)}</td>
              <td className="px-3 py-2 text-text-2">{event.purpose}</td>
              <td className="px-3 py-2 whitespace-nowrap text-text-2" title={formatDateTime(event.createdAt)}>
                {formatRelativeTime(event.createdAt)}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
