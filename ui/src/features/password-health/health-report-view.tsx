// The password health report: the score, the five filter tiles, the logins
// that need attention (each opening its item in the vault browser) and the
// breach check beside them.
import { Check, ChevronRight, CircleAlert, Clock, KeyRound, RefreshCw, Repeat, ShieldCheck, ShieldOff, UserX } from 'lucide-react';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';
import type { PasswordHealthItem, PasswordHealthReport } from '../../api/vault';
import { Badge, StatusPill } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Card, CardHeader, StatTile } from '../../components/ui/frames';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { ScoreRing, Skeleton } from '../../components/ui/progress';
import { cx } from '../../components/ui/tone';
import { LongList, useWindowBoundedHeight } from '../../components/ui/virtual-list';
import { formatNumber, formatRelativeTime } from '../../lib/format';
import { StrengthMeter } from '../vault/gate';
import { BreachCheckCard } from './breach-check-card';
import {
  avatarLetter,
  HEALTH_TILES,
  healthAgeLabel,
  healthHeadline,
  healthSummaryLine,
  issueBadge,
  matchesHealthFilter,
  tileTone,
  type HealthFilter,
  type HealthTileId,
} from './health-vocabulary';

const TILE_ICONS: Record<HealthTileId, ReactNode> = {
  weak: <CircleAlert className="size-4" />,
  reused: <Repeat className="size-4" />,
  old: <Clock className="size-4" />,
  missing_username: <UserX className="size-4" />,
  no_2fa: <ShieldOff className="size-4" />,
};

// Up to this many rows are drawn as a plain list; a longer one scrolls in a
// virtualised area of its own (a vault may hold thousands of logins).
const PLAIN_ROWS = 150;
const ROW_HEIGHT = 61;

export type HealthReportViewProps = {
  report: PasswordHealthReport | undefined;
  loading: boolean;
  error: unknown;
  refreshing: boolean;
  onReanalyze: () => void;
  filter: HealthFilter;
  onFilterChange: (filter: HealthFilter) => void;
};

export function HealthReportView({ report, loading, error, refreshing, onReanalyze, filter, onFilterChange }: HealthReportViewProps) {
  const navigate = useNavigate();
  if (loading) return <HealthSkeleton />;
  if (error !== null || report === undefined) return <ErrorState error={error} onRetry={onReanalyze} />;
  if (report.totalLogins === 0) {
    return (
      <Card>
        <EmptyState
          icon={<KeyRound className="size-5" />}
          title="No passwords to analyze yet"
          description="Add logins to Velmor Vault and their strength, reuse and age will be analyzed here — locally."
          action={
            <Button variant="primary" onClick={() => void navigate('/vault')}>
              Open Vault
            </Button>
          }
        />
      </Card>
    );
  }
  const toggle = (id: HealthTileId) => onFilterChange(filter === id ? 'all' : id);
  return (
    <div className="flex flex-col gap-4">
      <SummaryCard report={report} refreshing={refreshing} onReanalyze={onReanalyze} />
      <div className="grid grid-cols-2 gap-3 md:grid-cols-3 2xl:grid-cols-5">
        {HEALTH_TILES.map((tile) => (
          <StatTile
            key={tile.id}
            icon={TILE_ICONS[tile.id]}
            tone={tileTone(tile, report)}
            value={formatNumber(report[tile.count])}
            label={tile.label}
            detail={tile.detail}
            selected={filter === tile.id}
            onClick={() => toggle(tile.id)}
          />
        ))}
      </div>
      <div className="grid items-start gap-4 lg:grid-cols-[minmax(0,1fr)_380px]">
        <NeedsAttentionCard report={report} filter={filter} onShowAll={() => onFilterChange('all')} />
        <BreachCheckCard />
      </div>
    </div>
  );
}

function HealthSkeleton() {
  return (
    <div role="status" aria-busy="true" aria-label="Analyzing passwords" className="flex flex-col gap-4">
      <Card className="flex items-center gap-6 p-5">
        <Skeleton className="size-[132px] shrink-0 rounded-full" />
        <div className="flex flex-1 flex-col gap-2">
          <Skeleton className="h-6 w-72" />
          <Skeleton className="h-4 w-48" />
        </div>
      </Card>
      <div className="grid grid-cols-2 gap-3 md:grid-cols-3 2xl:grid-cols-5">
        {HEALTH_TILES.map((tile) => (
          <Skeleton key={tile.id} className="h-[92px]" />
        ))}
      </div>
      <Skeleton className="h-80" />
    </div>
  );
}

function SummaryCard({ report, refreshing, onReanalyze }: { report: PasswordHealthReport; refreshing: boolean; onReanalyze: () => void }) {
  return (
    <Card className="flex flex-wrap items-center gap-6 p-5">
      <ScoreRing value={report.score} size={132} stroke={11}>
        <span className="tabular text-[34px] leading-none font-semibold">{report.score}</span>
        <span className="mt-1 text-[12px] text-text-3">of 100</span>
      </ScoreRing>
      <div className="flex min-w-0 flex-1 flex-col items-start gap-2">
        <h2 className="text-[20px] font-semibold">{healthHeadline(report.score)}</h2>
        <p className="text-text-2">{healthSummaryLine(report)}</p>
        <StatusPill tone="success" icon={<ShieldCheck />}>
          Analyzed locally. Passwords never leave this computer.
        </StatusPill>
      </div>
      <div className="flex flex-col items-end gap-1.5">
        <Button disabled={refreshing} onClick={onReanalyze} icon={<RefreshCw aria-hidden className={cx('size-3.5', refreshing && 'animate-spin')} />}>
          Re-analyze
        </Button>
        <span className="text-[12px] text-text-3">Updated {formatRelativeTime(report.analyzedAt)}</span>
      </div>
    </Card>
  );
}

type NeedsAttentionProps = { report: PasswordHealthReport; filter: HealthFilter; onShowAll: () => void };

function NeedsAttentionCard({ report, filter, onShowAll }: NeedsAttentionProps) {
  const listHeight = useWindowBoundedHeight(260, 360);
  const shown = report.items.filter((item) => matchesHealthFilter(item, filter));
  const tile = HEALTH_TILES.find((candidate) => candidate.id === filter);
  return (
    <Card>
      <CardHeader
        title={tile?.label ?? 'Needs attention'}
        subtitle={tile === undefined ? 'Most important first. Open an item to change its password.' : 'Filtered by the selected card.'}
        action={
          tile !== undefined && (
            <Button variant="ghost" size="sm" onClick={onShowAll}>
              Show all issues
            </Button>
          )
        }
      />
      <div className="pt-3 pb-1">
        {shown.length === 0 ? (
          <EmptyState
            icon={<Check className="size-5" />}
            title="Nothing to fix here"
            description={tile === undefined ? 'No weak, reused, old or incomplete passwords.' : 'No logins match this filter.'}
          />
        ) : (
          <LongList
            as="ul"
            role="list"
            aria-label="Logins"
            divided
            plainClassName="border-t border-border"
            className="border-t border-border"
            plainLimit={PLAIN_ROWS}
            items={shown}
            rowKey={(item) => item.id}
            renderRow={(item) => <HealthRow item={item} showNo2fa={filter === 'no_2fa'} />}
            estimateSize={ROW_HEIGHT}
            fixedSize
            overscan={8}
            maxHeight={listHeight}
          />
        )}
      </div>
    </Card>
  );
}

function HealthRow({ item, showNo2fa }: { item: PasswordHealthItem; showNo2fa: boolean }) {
  const navigate = useNavigate();
  return (
    <li className="list-none">
      <button
        type="button"
        onClick={() => void navigate('/vault', { state: { itemId: item.id } })}
        className="flex h-[60px] w-full items-center gap-3 px-4 text-left outline-none hover:bg-surface-hover focus-visible:bg-surface-hover focus-visible:ring-2 focus-visible:ring-accent/40 focus-visible:ring-inset"
      >
        <span aria-hidden className="inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-accent-soft text-[13px] font-semibold text-accent">
          {avatarLetter(item.title)}
        </span>
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="truncate font-medium">{item.title}</span>
          <span className="truncate text-[12px] text-text-3">{item.domain ?? 'No website'}</span>
        </span>
        <span className="hidden flex-wrap justify-end gap-1 md:flex">
          {item.issues.map((issue) => {
            const badge = issueBadge(issue);
            return (
              <Badge key={issue} tone={badge.tone}>
                {badge.label}
                {issue === 'reused' && item.reuseCount > 0 && ` ×${item.reuseCount + 1}`}
              </Badge>
            );
          })}
          {showNo2fa && !item.hasTotp && <Badge tone="violet">No 2FA</Badge>}
        </span>
        <span className="flex w-28 shrink-0 flex-col items-end gap-1">
          <StrengthMeter score={item.strengthScore} compact hideLabel />
          <span className="text-[11px] text-text-3">{healthAgeLabel(item.ageDays)} old</span>
        </span>
        <ChevronRight aria-hidden className="size-4 shrink-0 text-text-3" />
      </button>
    </li>
  );
}
