// The front page: a one-line state of the computer, the way into Smart Clean,
// the quick actions, the ranked recommendations, the storage picture and the
// system status. It only reads and navigates; the one job it starts itself is
// the storage breakdown.
import { useQuery } from '@tanstack/react-query';
import { ChevronRight, Copy, KeyRound, ListChecks, Power, Sparkles } from 'lucide-react';
import type { ReactNode } from 'react';
import { Link, useNavigate } from 'react-router';
import type { HomeHighlight, HomeSummary } from '../../api/app';
import { SafetyBadge, ShortcutKeys } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Card, CardHeader, IconTile, PageFrame } from '../../components/ui/frames';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { VirtualList } from '../../components/ui/virtual-list';
import { productSlogan } from '../../lib/brand';
import { isDesktopRuntime } from '../../lib/bridge';
import { isFeatureEnabled } from '../../lib/edition';
import { formatBytes, pluralizeCounts } from '../../lib/format';
import { primaryModifierLabel, secondaryModifierLabel } from '../../lib/keys';
import { useUiStore } from '../../lib/ui-store';
import { healthReportQuery } from '../health/queries';
import { AssistantPanel } from './assistant-panel';
import { StorageSection, SystemStatusSection } from './home-status';
import { duplicatesActionDetail, homeMetaLine, vaultActionDetail } from './home-model';
import { homeSummaryQuery } from './queries';

const SMART_CLEAN = { pathname: '/clean/smart' };
const SMART_CLEAN_STATE = { state: { autostart: 'smart_clean' } };

export function HomePage() {
  const summary = useQuery({ ...homeSummaryQuery, refetchInterval: 60_000, enabled: isDesktopRuntime });
  const health = useQuery({ ...healthReportQuery, refetchInterval: 120_000, enabled: isDesktopRuntime });
  const assistantPanelOpen = useUiStore((state) => state.assistantPanelOpen);

  if (summary.isError) {
    return (
      <PageFrame wide>
        <ErrorState error={summary.error} onRetry={() => void summary.refetch()} />
      </PageFrame>
    );
  }
  const data = summary.data;
  return (
    <PageFrame wide>
      <div className="flex items-start gap-6">
        <div className="min-w-0 flex-1">
          <header className="mb-6">
            <h1 className="text-[26px] leading-tight font-semibold">{productSlogan}</h1>
            <p aria-live="polite" className="mt-1 text-text-2">
              {homeMetaLine(data)}
            </p>
          </header>
          <div className="grid gap-4 lg:grid-cols-[1fr_1.2fr]">
            <ScanTile />
            <QuickActions summary={data} />
          </div>
          <div className="mt-4 grid items-start gap-4 xl:grid-cols-[1.62fr_1fr]">
            <div className="flex min-w-0 flex-col gap-4">
              <Recommendations summary={data} />
              <StorageSection />
            </div>
            <SystemStatusSection summary={data} health={health.data} />
          </div>
        </div>
        {isFeatureEnabled('ai') && assistantPanelOpen && (
          <aside className="hidden w-[340px] shrink-0 min-[1536px]:block">
            <AssistantPanel />
          </aside>
        )}
      </div>
    </PageFrame>
  );
}

function ScanTile() {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      onClick={() => void navigate(SMART_CLEAN, SMART_CLEAN_STATE)}
      className="flex min-h-[150px] flex-col items-start justify-between gap-4 rounded-[var(--radius-card)] bg-accent p-5 text-left text-on-accent shadow-card transition-colors hover:bg-accent-hover"
    >
      <span className="flex w-full items-start gap-3">
        <Sparkles aria-hidden className="size-7 shrink-0" />
        <span className="flex-1 text-[22px] leading-tight font-semibold">Scan My Computer</span>
        <span className="[&_kbd]:border-white/30 [&_kbd]:bg-white/10 [&_kbd]:text-current">
          <ShortcutKeys keys={[primaryModifierLabel, secondaryModifierLabel, '1']} />
        </span>
      </span>
      <span className="text-[13px] opacity-90">Finds caches, logs and leftovers. Nothing is removed until you review it.</span>
    </button>
  );
}

type QuickActionProps = { icon: ReactNode; title: string; detail: string; trailing?: ReactNode; to: string };

function QuickAction({ icon, title, detail, trailing, to }: QuickActionProps) {
  const navigate = useNavigate();
  return (
    <li>
      <button
        type="button"
        onClick={() => void navigate(to)}
        className="flex w-full items-center gap-3 rounded-[8px] px-2 py-2 text-left hover:bg-surface-hover"
      >
        <IconTile icon={icon} size="sm" />
        <span className="min-w-0 flex-1">
          <span className="block font-medium">{title}</span>
          <span className="block truncate text-[12px] text-text-3">{detail}</span>
        </span>
        {trailing ?? <ChevronRight aria-hidden className="size-4 text-text-3" />}
      </button>
    </li>
  );
}

function QuickActions({ summary }: { summary: HomeSummary | undefined }) {
  return (
    <Card>
      <CardHeader title="Quick actions" />
      <ul className="flex flex-col gap-0.5 p-2">
        <QuickAction
          icon={<Power className="size-4" />}
          title="See What Starts by Itself"
          detail="What launches on its own, and who signed it"
          to="/protect/startup"
        />
        {isFeatureEnabled('vault') && (
          <QuickAction
            icon={<KeyRound className="size-4" />}
            title="Open Password Vault"
            detail={vaultActionDetail(summary?.vault)}
            trailing={<ShortcutKeys keys={[primaryModifierLabel, secondaryModifierLabel, '3']} />}
            to="/vault"
          />
        )}
        <QuickAction
          icon={<Copy className="size-4" />}
          title="Find Duplicates"
          detail={duplicatesActionDetail(summary?.duplicates)}
          to="/clean/duplicates"
        />
      </ul>
    </Card>
  );
}

// Past this many rows the list renders only what is in view.
const PLAIN_LIST_LIMIT = 50;

function Recommendations({ summary }: { summary: HomeSummary | undefined }) {
  const historyLink = (
    <Link to="/clean/history" className="inline-flex h-7 items-center gap-1 rounded-[7px] px-2.5 text-[12px] font-medium text-accent hover:bg-surface-hover">
      Cleanup History <ChevronRight aria-hidden className="size-3.5" />
    </Link>
  );
  return (
    <Card aria-labelledby="recommended-actions">
      <CardHeader title={<span id="recommended-actions">Recommended Actions</span>} action={historyLink} />
      <div className="p-2">
        <RecommendationBody summary={summary} />
      </div>
    </Card>
  );
}

function RecommendationBody({ summary }: { summary: HomeSummary | undefined }) {
  const navigate = useNavigate();
  if (summary === undefined) {
    return (
      <div role="status" aria-busy="true" aria-label="Loading recommendations" className="flex flex-col gap-2 p-2">
        {[0, 1, 2].map((row) => (
          <Skeleton key={row} className="h-11 w-full" />
        ))}
      </div>
    );
  }
  const rows = summary.recommendations;
  if (rows.length === 0) {
    return (
      <EmptyState
        icon={<ListChecks className="size-5" />}
        title="Nothing to line up yet"
        description="Once you scan, velmor one puts the safest, biggest wins first, and explains every one."
        action={
          <Button variant="primary" onClick={() => void navigate(SMART_CLEAN, SMART_CLEAN_STATE)}>
            Scan My Computer
          </Button>
        }
      />
    );
  }
  const row = (item: HomeHighlight, index: number) => <RecommendationRow item={item} position={index + 1} />;
  if (rows.length > PLAIN_LIST_LIMIT) {
    const listRow = (item: HomeHighlight, index: number) => <div role="listitem">{row(item, index)}</div>;
    return <VirtualList items={rows} rowKey={(item) => item.id} renderRow={listRow} estimateSize={52} overscan={8} maxHeight={560} role="list" />;
  }
  return (
    <ol className="flex flex-col">
      {rows.map((item, index) => (
        <li key={item.id}>{row(item, index)}</li>
      ))}
    </ol>
  );
}

function RecommendationRow({ item, position }: { item: HomeHighlight; position: number }) {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      onClick={() => void navigate(item.route)}
      className="flex w-full items-center gap-3 rounded-[8px] px-2 py-2 text-left hover:bg-surface-hover"
    >
      <span
        aria-hidden
        className="tabular inline-flex size-7 shrink-0 items-center justify-center rounded-[7px] border border-border bg-surface-2 text-[12px] font-semibold text-text-2"
      >
        {position}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate font-medium">{pluralizeCounts(item.title)}</span>
        <span title={pluralizeCounts(item.detail)} className="block truncate text-[12px] text-text-3">
          {pluralizeCounts(item.detail)}
        </span>
      </span>
      {item.sizeBytes > 0 && <span className="tabular text-[12px] text-text-2">{formatBytes(item.sizeBytes)}</span>}
      <SafetyBadge level={item.risk} />
      <ChevronRight aria-hidden className="size-4 text-text-3" />
    </button>
  );
}
