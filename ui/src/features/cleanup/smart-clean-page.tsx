// Smart Clean: scans the caches, logs and leftovers the rule catalogue knows,
// shows them by rule with a safety verdict each, preselects only what is
// safe, and moves what the user confirms to the Trash.
import { useQuery } from '@tanstack/react-query';
import { Eye, History, RefreshCw, ShieldCheck, Sparkles, Trash2, Undo2, WandSparkles } from 'lucide-react';
import { memo, useCallback, useMemo, type ReactNode } from 'react';
import { Link } from 'react-router';
import { scansApi, type CleanupScanResult, type Finding } from '../../api/scans';
import { Button } from '../../components/ui/button';
import { Card, IconTile, PageFrame, PageHeader, StatTile } from '../../components/ui/frames';
import { EmptyState } from '../../components/ui/panels';
import type { Tone } from '../../components/ui/tone';
import { useHomeFolder } from '../../lib/app-info';
import { formatBytes, formatNumber, formatRelativeTime } from '../../lib/format';
import { FindingGroupCard, InformationalFindings } from '../findings/finding-groups';
import { plural, ResultsToolbar, SelectionBar, SkippedLocationsNotice } from '../findings/parts';
import { ScanResultView } from '../findings/scan-result-view';
import {
  defaultSafeSelection,
  groupFindingsByRule,
  isActionable,
  markFindingProtected,
  riskTotals,
  selectionTotals,
  type Bucket,
} from '../findings/selection';
import { donePaths, useKeyedState, useScanJob } from '../jobs/use-job';
import { protectPath } from '../jobs/protect-path';
import { useAutostart } from '../jobs/use-autostart';
import { storageSummaryQuery } from '../storage/queries';
import { useCleanupFlow } from './cleanup-flow';

const ghostLinkClass =
  'inline-flex h-8 items-center gap-1.5 rounded-[7px] border border-transparent px-3 text-[13px] font-medium text-text-2 hover:bg-surface-hover';

export function SmartCleanPage() {
  const scan = useScanJob<CleanupScanResult>('smart_clean');
  const { start: startScan, running, completed, markRemoved } = scan;
  const start = useCallback(() => void startScan(scansApi.startSmartScan), [startScan]);
  useAutostart('smart_clean', true, running, start);
  const flow = useCleanupFlow('smart_clean', (operation) => markRemoved(donePaths(operation)));

  return (
    <PageFrame>
      <PageHeader
        title="Smart Clean"
        icon={<WandSparkles className="size-5" />}
        description="Caches, logs and leftovers your computer doesn't need — every item checked by Velmor's Safety Engine."
        actions={
          <>
            <Link to="/clean/history" className={ghostLinkClass}>
              <History aria-hidden className="size-3.5" />
              Cleanup History
            </Link>
            {completed && !running && (
              <Button icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={start}>
                Scan again
              </Button>
            )}
          </>
        }
      />
      <ScanResultView
        scan={scan}
        title="Scanning your computer"
        findingsLabel="Items found"
        idle={<SmartCleanIdle onStart={start} />}
        onRetry={start}
        skeletonTiles={3}
      >
        {(result) => <SmartCleanResult result={result} removed={scan.removed} onReview={flow.open} reviewing={flow.running} onRescan={start} />}
      </ScanResultView>
      {flow.dialog}
    </PageFrame>
  );
}

const promises: readonly [string, string, Tone, ReactNode][] = [
  ['Checked for safety', 'Protected and system locations are never touched.', 'success', <ShieldCheck key="s" className="size-4" />],
  ['Moved to Trash', 'Nothing is permanently deleted by Velmor.', 'accent', <Trash2 key="t" className="size-4" />],
  ['Undo anytime', 'Restore items until you empty the Trash.', 'violet', <Undo2 key="u" className="size-4" />],
];

function SmartCleanIdle({ onStart }: { onStart: () => void }) {
  const summary = useQuery(storageSummaryQuery);
  const totals = summary.data?.smartClean ?? null;
  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col items-center gap-3 px-6 py-10 text-center">
        <IconTile icon={<Sparkles className="size-6" />} size="lg" />
        <h2 className="text-[20px] font-semibold">Find what's safe to clean</h2>
        <p className="max-w-[520px] text-text-2">
          Velmor looks through browser and app caches, logs, old installers and developer leftovers, then explains exactly why each item can
          go.
        </p>
        <Button variant="primary" size="lg" className="mt-2" icon={<WandSparkles aria-hidden className="size-4" />} onClick={onStart}>
          Scan My Computer
        </Button>
        {totals !== null && (
          <p className="text-[12px] text-text-3">
            Last scan {formatRelativeTime(totals.scannedAt).toLowerCase()} found {formatBytes(totals.safe.bytes)} safe to clean.
          </p>
        )}
      </Card>
      <div className="grid gap-3 sm:grid-cols-3">
        {promises.map(([title, text, tone, icon]) => (
          <Card key={title} className="flex items-start gap-3 p-4">
            <IconTile icon={icon} tone={tone} />
            <div>
              <h3 className="font-semibold">{title}</h3>
              <p className="text-[12.5px] text-text-2">{text}</p>
            </div>
          </Card>
        ))}
      </div>
    </div>
  );
}

type SmartCleanResultProps = {
  result: CleanupScanResult;
  removed: ReadonlySet<string>;
  onReview: (paths: string[]) => void;
  reviewing: boolean;
  onRescan: () => void;
};

function tileDetail(bucket: Bucket, detail: string): string {
  return `${plural(bucket.count, 'item', 'items')} · ${detail}`;
}

// Kept apart from the dialog's state, so opening the dialog over a long
// result does not draw the result again.
const SmartCleanResult = memo(function SmartCleanResult({ result, removed, onReview, reviewing, onRescan }: SmartCleanResultProps) {
  const home = useHomeFolder();
  const [protectedPaths, setProtectedPaths] = useKeyedState<string, ReadonlySet<string>>(result.scanId, () => new Set());
  const [selected, setSelected] = useKeyedState<string, ReadonlySet<string>>(result.scanId, () => defaultSafeSelection(result.findings));

  const displayed = useMemo(
    () =>
      result.findings
        .filter((finding) => !removed.has(finding.path))
        .map((finding) => (protectedPaths.has(finding.path) ? markFindingProtected(finding) : finding)),
    [result.findings, removed, protectedPaths],
  );
  const { groups, informational } = useMemo(() => groupFindingsByRule(displayed), [displayed]);
  const actionable = useMemo(() => displayed.filter(isActionable), [displayed]);
  const totals = useMemo(() => riskTotals(displayed), [displayed]);
  const chosen = useMemo(() => selectionTotals(actionable, selected), [actionable, selected]);
  const safeDefault = useMemo(() => defaultSafeSelection(actionable), [actionable]);

  const protect = useCallback(
    (finding: Finding) =>
      void protectPath(finding.path, home).then((done) => {
        if (!done) return;
        setProtectedPaths((previous) => new Set(previous).add(finding.path));
        setSelected((previous) => {
          const next = new Set(previous);
          next.delete(finding.path);
          return next;
        });
      }),
    [home, setProtectedPaths, setSelected],
  );

  if (displayed.length === 0) {
    return (
      <div className="flex flex-col gap-4">
        <Card>
          <EmptyState
            icon={<Sparkles className="size-5" />}
            title="Nothing to clean right now"
            description="Your caches and logs are already tidy. Velmor will find more as apps build them up again."
            action={
              <Button variant="primary" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={onRescan}>
                Scan again
              </Button>
            }
          />
        </Card>
        <SkippedLocationsNotice errors={result.errors} />
      </div>
    );
  }

  const scannedWhen = formatRelativeTime(result.finishedAt).toLowerCase();
  return (
    <div className="flex flex-col gap-4">
      <div className="grid gap-3 sm:grid-cols-3">
        <StatTile icon={<Sparkles className="size-4" />} tone="success" value={formatBytes(totals.safe.bytes)} label="Safe to clean" detail={tileDetail(totals.safe, 'Recreated automatically')} />
        <StatTile icon={<Eye className="size-4" />} tone="warning" value={formatBytes(totals.review.bytes)} label="Review" detail={tileDetail(totals.review, 'Worth a look before removing')} />
        <StatTile icon={<ShieldCheck className="size-4" />} tone="accent" value={formatBytes(totals.protected.bytes)} label="Protected" detail={tileDetail(totals.protected, 'Left untouched')} />
      </div>
      <SkippedLocationsNotice errors={result.errors} />
      {groups.length > 0 ? (
        <>
          <ResultsToolbar
            summary={`${formatNumber(groups.length)} ${groups.length === 1 ? 'category' : 'categories'} · scanned ${scannedWhen}`}
            actions={
              <>
                <Button variant="ghost" size="sm" disabled={safeDefault.size === 0} onClick={() => setSelected(safeDefault)}>
                  Select all safe
                </Button>
                <Button variant="ghost" size="sm" disabled={chosen.count === 0} onClick={() => setSelected(new Set())}>
                  Deselect all
                </Button>
              </>
            }
          />
          <div className="flex flex-col gap-3">
            {groups.map((group, index) => (
              <FindingGroupCard
                key={group.key}
                group={group}
                selected={selected}
                onSelectedChange={setSelected}
                onProtect={protect}
                defaultOpen={index === 0 && groups.length <= 3}
              />
            ))}
          </div>
        </>
      ) : (
        <Card>
          <EmptyState
            icon={<ShieldCheck className="size-5" />}
            title="Nothing needs cleaning"
            description="Everything Velmor found is either protected or managed elsewhere."
          />
        </Card>
      )}
      <InformationalFindings findings={informational} />
      {groups.length > 0 && (
        <SelectionBar
          count={chosen.count}
          bytes={chosen.bytes}
          onAction={() => onReview(chosen.paths)}
          onClear={() => setSelected(new Set())}
          busy={reviewing}
        />
      )}
    </div>
  );
});
