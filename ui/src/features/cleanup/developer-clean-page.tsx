// Developer Clean: the caches of developer tools and AI model stores, plus
// build output beside its manifest in the user's project folders. Source code
// is never listed.
import { useQuery } from '@tanstack/react-query';
import { Braces, RefreshCw, Search, ShieldCheck } from 'lucide-react';
import { memo, useCallback, useMemo, useState } from 'react';
import { scansApi, type CleanupScanResult } from '../../api/scans';
import { RootPicker } from '../../components/root-picker';
import { Button } from '../../components/ui/button';
import { Card, IconTile, PageFrame, PageHeader } from '../../components/ui/frames';
import { Notice } from '../../components/ui/notice';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { formatBytes, formatNumber, formatRelativeTime } from '../../lib/format';
import { developerToolIcons, FindingGroupCard, InformationalFindings } from '../findings/finding-groups';
import { ResultsToolbar, ScanOptionsCard, SelectionBar, SkippedLocationsNotice } from '../findings/parts';
import { ScanResultView } from '../findings/scan-result-view';
import { useResultItems } from '../findings/use-result-items';
import {
  defaultSafeSelection,
  developerToolLabels,
  groupByTool,
  groupFindingsByRule,
  isActionable,
  markFindingProtected,
  selectionTotals,
} from '../findings/selection';
import { useAutostart } from '../jobs/use-autostart';
import { donePaths, useScanJob } from '../jobs/use-job';
import { settingsQuery } from '../settings/queries';
import { useCleanupFlow } from './cleanup-flow';

// A card this small is opened for the user.
const OPEN_GROUP_MAX = 3;
const NO_FOLDERS: string[] = [];

export function DeveloperCleanPage() {
  const settings = useQuery(settingsQuery);
  const [edited, setEdited] = useState<string[] | null>(null);
  const roots = edited ?? settings.data?.scanning.developerProjectRoots ?? NO_FOLDERS;
  const loaded = settings.isSuccess;

  const scan = useScanJob<CleanupScanResult>('developer');
  const { start: startScan, running, completed, markRemoved } = scan;
  const canStart = loaded && !running;
  const start = useCallback(() => {
    if (canStart) void startScan(() => scansApi.startDeveloperScan(roots));
  }, [canStart, startScan, roots]);
  useAutostart('developer', loaded, running, start);
  const flow = useCleanupFlow('developer', (operation) => markRemoved(donePaths(operation)));

  return (
    <PageFrame>
      <PageHeader
        title="Developer Clean"
        icon={<Braces className="size-5" />}
        description="Rebuildable caches and build output from Node, Rust, Python, Gradle, Android and more."
        actions={
          completed && !running && !settings.isError ? (
            <Button icon={<RefreshCw aria-hidden className="size-3.5" />} disabled={!canStart} onClick={start}>
              Scan again
            </Button>
          ) : undefined
        }
      />
      <div className="flex flex-col gap-4">
        <Notice tone="accent" icon={<ShieldCheck />}>
          <strong>Velmor never removes source code.</strong> Only tool-generated caches and build output next to their manifest are listed.
        </Notice>
        {settings.isError ? (
          <Card>
            <ErrorState error={settings.error} onRetry={() => void settings.refetch()} />
          </Card>
        ) : (
          <>
            {!loaded ? (
              <Card role="status" aria-busy="true" aria-label="Loading options" className="flex flex-col gap-3 p-5">
                <Skeleton className="h-7 w-2/3" />
                <Skeleton className="h-7 w-1/2" />
              </Card>
            ) : (
              <ScanOptionsCard
                footer={
                  <>
                    <p className="min-w-0 flex-1 text-[12.5px] text-text-2">
                      {roots.length === 0
                        ? 'No project folders — only global tool caches will be checked.'
                        : 'Projects are searched up to 8 folders deep. Git internals and app bundles are skipped.'}
                    </p>
                    <Button variant="primary" icon={<Search aria-hidden className="size-3.5" />} disabled={!canStart} loading={running} onClick={start}>
                      Scan developer files
                    </Button>
                  </>
                }
              >
                <RootPicker label="Project folders" roots={roots} onChange={setEdited} />
              </ScanOptionsCard>
            )}
            <ScanResultView
              scan={scan}
              title="Looking for developer files"
              findingsLabel="Build folders"
              idle={
                <Card>
                  <EmptyState
                    icon={<Braces className="size-5" />}
                    title="Reclaim space from your toolchain"
                    description="Scan to measure caches from package managers, IDEs and AI model stores, plus build output inside your projects."
                  />
                </Card>
              }
              onRetry={start}
            >
              {(result) => (
                <DeveloperResult result={result} removed={scan.removed} onReview={flow.open} reviewing={flow.running} onRescan={start} rescanDisabled={!canStart} />
              )}
            </ScanResultView>
          </>
        )}
      </div>
      {flow.dialog}
    </PageFrame>
  );
}

type DeveloperResultProps = {
  result: CleanupScanResult;
  removed: ReadonlySet<string>;
  onReview: (paths: string[]) => void;
  reviewing: boolean;
  onRescan: () => void;
  rescanDisabled: boolean;
};

const DeveloperResult = memo(function DeveloperResult({ result, removed, onReview, reviewing, onRescan, rescanDisabled }: DeveloperResultProps) {
  const { displayed, selected, setSelected, protect } = useResultItems(result.scanId, result.findings, removed, markFindingProtected, () =>
    defaultSafeSelection(result.findings),
  );
  const { groups, informational } = useMemo(() => groupFindingsByRule(displayed), [displayed]);
  const sections = useMemo(() => groupByTool(groups), [groups]);
  const actionable = useMemo(() => displayed.filter(isActionable), [displayed]);
  const reclaimable = useMemo(() => actionable.reduce((sum, finding) => sum + finding.sizeBytes, 0), [actionable]);
  const chosen = useMemo(() => selectionTotals(actionable, selected), [actionable, selected]);
  const safeDefault = useMemo(() => defaultSafeSelection(actionable), [actionable]);

  if (displayed.length === 0) {
    return (
      <div className="flex flex-col gap-4">
        <Card>
          <EmptyState
            icon={<Braces className="size-5" />}
            title="No developer clutter found"
            description="There are no tool caches or build folders to clean in the locations Velmor checked."
            action={
              <Button variant="primary" disabled={rescanDisabled} icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={onRescan}>
                Scan again
              </Button>
            }
          />
        </Card>
        <SkippedLocationsNotice errors={result.errors} />
      </div>
    );
  }

  const count = actionable.length;
  const summary = `${formatBytes(reclaimable)} can be reclaimed across ${formatNumber(count)} items · scanned ${formatRelativeTime(result.finishedAt).toLowerCase()}`;
  return (
    <div className="flex flex-col gap-4">
      <ResultsToolbar
        summary={summary}
        actions={
          <>
            <Button variant="ghost" size="sm" onClick={() => setSelected(safeDefault)}>
              Select all safe
            </Button>
            <Button variant="ghost" size="sm" disabled={chosen.count === 0} onClick={() => setSelected(new Set())}>
              Deselect all
            </Button>
          </>
        }
      />
      <SkippedLocationsNotice errors={result.errors} />
      {sections.map((section) => {
        const Icon = developerToolIcons[section.tool];
        const label = developerToolLabels[section.tool];
        return (
          <section key={section.tool} aria-label={label} className="flex flex-col gap-2">
            <div className="flex items-center gap-2">
              <IconTile icon={<Icon className="size-4" />} size="sm" />
              <h2 className="flex-1 text-[15px] font-semibold">{label}</h2>
              <span className="tabular text-text-2">{formatBytes(section.totalBytes)}</span>
            </div>
            {section.groups.map((group) => (
              <FindingGroupCard
                key={group.key}
                group={group}
                selected={selected}
                onSelectedChange={setSelected}
                onProtect={protect}
                defaultOpen={group.findings.length <= OPEN_GROUP_MAX}
              />
            ))}
          </section>
        );
      })}
      <InformationalFindings findings={informational} />
      {groups.length > 0 && (
        <SelectionBar count={chosen.count} bytes={chosen.bytes} onAction={() => onReview(chosen.paths)} onClear={() => setSelected(new Set())} busy={reviewing} />
      )}
    </div>
  );
});
