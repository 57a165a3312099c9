// Duplicates: finds files that exist more than once in the folders the user
// picks, recommends the copy to keep in every group, and moves the copies
// the user marks to the Trash. A group never loses all of its copies.
import { Copy, Files, FolderSearch, HardDrive, RefreshCw, SearchX } from 'lucide-react';
import { memo, useCallback, useMemo, useState } from 'react';
import { scansApi, type DuplicateGroup } from '../../api/scans';
import { RootPicker } from '../../components/root-picker';
import { Button } from '../../components/ui/button';
import { SegmentedControl, Switch } from '../../components/ui/controls';
import { Card, PageFrame, PageHeader, StatTile } from '../../components/ui/frames';
import { FilterChips } from '../../components/ui/notice';
import { EmptyState } from '../../components/ui/panels';
import { useWindowBoundedHeight, VirtualList } from '../../components/ui/virtual-list';
import { useUserFolders } from '../../lib/app-info';
import { formatBytes, formatNumber } from '../../lib/format';
import { useCleanupFlow } from '../cleanup/cleanup-flow';
import { OptionField, ScanOptionsCard, SelectionBar } from '../findings/parts';
import { ScanResultView } from '../findings/scan-result-view';
import { countBy, fileKindLabel } from '../findings/selection';
import { donePaths, useKeyedState, useScanJob } from '../jobs/use-job';
import { useAutostart } from '../jobs/use-autostart';
import { duplicatesDefaultRoots } from '../storage/scan-options';
import { DuplicateGroupCard } from './duplicate-group-card';
import {
  defaultDuplicateSelection,
  dropRemovedFromGroups,
  duplicateSelectionTotals,
  normalizeDuplicateSelection,
  type DuplicateSelection,
} from './duplicate-selection';

type MinSize = 'any' | '1' | '10' | '100';
const minSizeOptions: readonly { value: MinSize; label: string }[] = [
  { value: 'any', label: 'Any' },
  { value: '1', label: '1 MB' },
  { value: '10', label: '10 MB' },
  { value: '100', label: '100 MB' },
];

function minSizeBytes(choice: MinSize): number {
  return choice === 'any' ? 1024 : Number(choice) * 1_000_000;
}

const PLAIN_LIST_LIMIT = 200;
const CARD_ESTIMATE = 236;
const EXTRA_CARDS = 4;
const RESERVED_HEIGHT = 320;
const MIN_LIST_HEIGHT = 320;

export function DuplicatesPage() {
  const scan = useScanJob<DuplicateGroup[]>('duplicates');
  const { start: startScan, running, completed, markRemoved } = scan;
  const folders = useUserFolders();
  const [editedRoots, setRoots] = useState<string[] | null>(null);
  const defaultRoots = useMemo(() => duplicatesDefaultRoots(folders), [folders]);
  const roots = editedRoots ?? defaultRoots;
  const [minSize, setMinSize] = useState<MinSize>('1');
  const [similar, setSimilar] = useState(false);

  const canStart = roots.length > 0 && !running;
  const start = useCallback(() => {
    if (roots.length === 0 || running) return;
    void startScan(() => scansApi.startDuplicates({ roots, minSizeBytes: minSizeBytes(minSize), includeSimilarImages: similar }));
  }, [startScan, roots, minSize, similar, running]);
  useAutostart('duplicates', roots.length > 0, running, start);
  const flow = useCleanupFlow('duplicates', (operation) => markRemoved(donePaths(operation)));

  const idle = (
    <div className="flex flex-col gap-4">
      <ScanOptionsCard
        footer={
          <>
            <p className="min-w-0 flex-1 text-[12.5px] text-text-2">
              {roots.length === 0
                ? 'Add at least one folder to scan.'
                : "Copies are matched by content hash and verified byte for byte. Hard links aren't counted."}
            </p>
            <Button variant="primary" icon={<FolderSearch aria-hidden className="size-4" />} disabled={!canStart} onClick={start}>
              Find duplicates
            </Button>
          </>
        }
      >
        <RootPicker roots={roots} onChange={setRoots} />
        <OptionField label="Minimum size">
          <div className="w-full max-w-[360px]">
            <SegmentedControl label="Minimum file size" value={minSize} onChange={setMinSize} options={minSizeOptions} />
          </div>
        </OptionField>
        <OptionField label="Similar images">
          <div className="flex items-center gap-2.5">
            <Switch checked={similar} onChange={setSimilar} label="Include visually similar images" />
            <span aria-hidden className="text-text-2">
              Include visually similar images
            </span>
          </div>
        </OptionField>
      </ScanOptionsCard>
      <Card>
        <EmptyState
          icon={<Copy className="size-5" />}
          title="Find copies you don't need"
          description="Velmor recommends which copy to keep — usually the one in an organized folder with the original name — and you always get the final say."
        />
      </Card>
    </div>
  );

  return (
    <PageFrame>
      <PageHeader
        title="Duplicates"
        icon={<Copy className="size-5" />}
        description="Identical copies of the same file, verified by content — not just by name."
        actions={
          completed &&
          !running && (
            <Button icon={<RefreshCw aria-hidden className="size-3.5" />} disabled={!canStart} onClick={start}>
              Scan again
            </Button>
          )
        }
      />
      <ScanResultView scan={scan} title="Looking for duplicates" findingsLabel="Duplicate groups" idle={idle} onRetry={start} skeletonTiles={2}>
        {(result) => (
          <DuplicatesResult
            jobId={scan.jobId}
            groups={result}
            removed={scan.removed}
            onReview={flow.open}
            reviewing={flow.running}
            onRescan={start}
          />
        )}
      </ScanResultView>
      {flow.dialog}
    </PageFrame>
  );
}

type TypeFilter = 'all' | DuplicateGroup['kind'];

type DuplicatesResultProps = {
  jobId: string | null;
  groups: readonly DuplicateGroup[];
  removed: ReadonlySet<string>;
  onReview: (paths: string[]) => void;
  reviewing: boolean;
  onRescan: () => void;
};

const DuplicatesResult = memo(function DuplicatesResult({ jobId, groups, removed, onReview, reviewing, onRescan }: DuplicatesResultProps) {
  // Only the groups the user changed have an entry; the rest use their default.
  const [choices, setChoices] = useKeyedState<string | null, ReadonlyMap<string, DuplicateSelection>>(jobId, () => new Map());
  const [type, setType] = useState<TypeFilter>('all');
  const [kind, setKind] = useState('all');
  const listHeight = useWindowBoundedHeight(RESERVED_HEIGHT, MIN_LIST_HEIGHT);

  const displayed = useMemo(() => dropRemovedFromGroups(groups, removed), [groups, removed]);
  const selectionOf = useCallback(
    (group: DuplicateGroup) => {
      const stored = choices.get(group.id);
      return stored === undefined ? defaultDuplicateSelection(group) : normalizeDuplicateSelection(group, stored);
    },
    [choices],
  );
  const totals = useMemo(() => duplicateSelectionTotals(displayed, selectionOf), [displayed, selectionOf]);
  const exactGroups = displayed.filter((group) => group.kind === 'exact');
  const similarCount = displayed.length - exactGroups.length;
  const reclaimable = exactGroups.reduce((sum, group) => sum + group.reclaimableBytes, 0);

  const ofType = useMemo(() => (type === 'all' ? displayed : displayed.filter((group) => group.kind === type)), [displayed, type]);
  const kinds = useMemo(() => [...countBy(ofType, (group) => group.fileKind)].sort((a, b) => b[1] - a[1]), [ofType]);
  const shown = useMemo(() => (kind === 'all' ? ofType : ofType.filter((group) => group.fileKind === kind)), [ofType, kind]);

  const change = useCallback(
    (group: DuplicateGroup, next: DuplicateSelection) => setChoices((previous) => new Map(previous).set(group.id, next)),
    [setChoices],
  );
  const deselectAll = () =>
    setChoices(() => new Map(displayed.map((group) => [group.id, { keep: selectionOf(group).keep, remove: [] }] as const)));

  if (displayed.length === 0) {
    return (
      <Card>
        <EmptyState
          icon={<Files className="size-5" />}
          title="No duplicates found"
          description="Every file in these folders is one of a kind."
          action={
            <Button variant="primary" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={onRescan}>
              Scan again
            </Button>
          }
        />
      </Card>
    );
  }

  const renderCard = (group: DuplicateGroup) => <DuplicateGroupCard group={group} selection={selectionOf(group)} onChange={change} />;
  return (
    <div className="flex flex-col gap-4">
      <div className="grid gap-3 sm:grid-cols-2">
        <StatTile
          icon={<Files className="size-4" />}
          tone="accent"
          value={formatNumber(displayed.length)}
          label="Duplicate groups"
          detail={`${formatNumber(exactGroups.length)} exact${similarCount > 0 ? ` · ${formatNumber(similarCount)} similar` : ''}`}
        />
        <StatTile
          icon={<HardDrive className="size-4" />}
          tone="success"
          value={formatBytes(reclaimable)}
          label="Reclaimable"
          detail="From exact copies only, keeping one of each"
        />
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <div className="w-full max-w-[500px]">
          <SegmentedControl<TypeFilter>
            label="Duplicate type"
            value={type}
            onChange={(value) => {
              setType(value);
              setKind('all');
            }}
            options={[
              { value: 'all', label: `All ${formatNumber(displayed.length)}` },
              { value: 'exact', label: `Exact ${formatNumber(exactGroups.length)}` },
              { value: 'similar_image', label: `Similar images ${formatNumber(similarCount)}` },
            ]}
          />
        </div>
        <div className="ml-auto flex items-center gap-1">
          <Button variant="ghost" size="sm" onClick={() => setChoices(new Map())}>
            Use recommendations
          </Button>
          <Button variant="ghost" size="sm" disabled={totals.count === 0} onClick={deselectAll}>
            Deselect all
          </Button>
        </div>
      </div>
      {kinds.length > 1 && (
        <FilterChips
          label="Filter by file type"
          value={kind}
          onChange={setKind}
          options={[
            { value: 'all', label: 'All types', count: ofType.length },
            ...kinds.map(([value, count]) => ({ value, label: fileKindLabel(value), count })),
          ]}
        />
      )}
      {shown.length === 0 ? (
        <Card>
          <EmptyState icon={<SearchX className="size-5" />} title="No groups in this view" description="Try another filter." />
        </Card>
      ) : shown.length <= PLAIN_LIST_LIMIT ? (
        <div className="flex flex-col gap-3">
          {shown.map((group) => (
            <div key={group.id}>{renderCard(group)}</div>
          ))}
        </div>
      ) : (
        <VirtualList
          items={shown}
          rowKey={(group) => group.id}
          renderRow={(group) => <div className="pb-3">{renderCard(group)}</div>}
          estimateSize={CARD_ESTIMATE}
          overscan={EXTRA_CARDS}
          maxHeight={listHeight}
        />
      )}
      <SelectionBar
        count={totals.count}
        bytes={totals.bytes}
        onAction={() => onReview(totals.paths)}
        onClear={deselectAll}
        busy={reviewing}
        hint={totals.count > 0 ? 'At least one copy of every file is kept' : undefined}
      />
    </div>
  );
});
