// The result of a Large Files or Old Files scan: the files still on disk,
// a kind filter, the table to choose from and the bar that starts the
// cleanup. Nothing is selected for the user.
import { RefreshCw, SearchX } from 'lucide-react';
import { memo, useMemo, type ReactNode } from 'react';
import type { FileEntry } from '../../api/scans';
import { Button } from '../../components/ui/button';
import { Card } from '../../components/ui/frames';
import { FilterChips, type FilterOption } from '../../components/ui/notice';
import { EmptyState } from '../../components/ui/panels';
import { formatBytes, formatNumber } from '../../lib/format';
import { FileTable, type FileTableProps } from '../findings/file-table';
import { plural, ResultsToolbar, SelectionBar } from '../findings/parts';
import { useResultItems } from '../findings/use-result-items';
import { countBy, fileKindLabel, isSelectable, markProtected } from '../findings/selection';
import { useKeyedState } from '../jobs/use-job';

// The back end's default limit: a result this long was cut to the largest.
export const RESULT_LIMIT = 5_000;

const noSelection = () => new Set<string>();

export type KindFilter = 'all' | string;

// "All" first, then each kind present, the most frequent first.
export function kindFilterOptions(files: readonly FileEntry[]): FilterOption<KindFilter>[] {
  const counts = [...countBy(files, (file) => file.kind)].sort((a, b) => b[1] - a[1]);
  return [
    { value: 'all', label: 'All', count: files.length },
    ...counts.map(([kind, count]) => ({ value: kind, label: fileKindLabel(kind), count })),
  ];
}

export function filesSummary(files: readonly FileEntry[], receivedCount: number): string {
  const total = files.reduce((sum, file) => sum + file.sizeBytes, 0);
  const cut = receivedCount >= RESULT_LIMIT ? ` · showing the ${formatNumber(RESULT_LIMIT)} largest` : '';
  return `${plural(files.length, 'file', 'files')} · ${formatBytes(total)} total${cut}`;
}

export type FileResultsProps = {
  jobId: string;
  files: readonly FileEntry[];
  removed: ReadonlySet<string>;
  empty: { title: string; description: string };
  onReview: (paths: string[]) => void;
  reviewing: boolean;
  onRescan: () => void;
  rescanDisabled: boolean;
  // What the bar says under its count, from the selection and the filter.
  hint: (selectedCount: number, hiddenSelected: number) => ReactNode;
  table?: Pick<FileTableProps, 'dateField' | 'extraColumn'>;
};

export const FileResults = memo(function FileResults({ jobId, files, removed, empty, onReview, reviewing, onRescan, rescanDisabled, hint, table }: FileResultsProps) {
  const { displayed, selected, setSelected, protect } = useResultItems(jobId, files, removed, markProtected, noSelection);
  const [kind, setKind] = useKeyedState<string, KindFilter>(jobId, () => 'all');

  const options = useMemo(() => kindFilterOptions(displayed), [displayed]);
  const filter = options.some((option) => option.value === kind) ? kind : 'all';
  const filtered = useMemo(() => (filter === 'all' ? displayed : displayed.filter((file) => file.kind === filter)), [displayed, filter]);
  const summary = useMemo(() => filesSummary(displayed, files.length), [displayed, files.length]);
  // Selected files hidden by the filter still count and still go to the confirmation.
  const chosen = useMemo(() => {
    const paths: string[] = [];
    let bytes = 0;
    let hidden = 0;
    for (const file of displayed) {
      if (!selected.has(file.path) || !isSelectable(file.safety)) continue;
      paths.push(file.path);
      bytes += file.sizeBytes;
      if (filter !== 'all' && file.kind !== filter) hidden += 1;
    }
    return { paths, bytes, hidden };
  }, [displayed, selected, filter]);

  if (displayed.length === 0) {
    return (
      <Card>
        <EmptyState
          icon={<SearchX className="size-5" />}
          title={empty.title}
          description={empty.description}
          action={
            <Button variant="primary" disabled={rescanDisabled} icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={onRescan}>
              Scan again
            </Button>
          }
        />
      </Card>
    );
  }

  return (
    <div className="flex flex-col gap-3">
      <ResultsToolbar summary={summary} actions={<FilterChips value={filter} onChange={setKind} options={options} label="Filter by file type" />} />
      <FileTable files={filtered} selected={selected} onSelectedChange={setSelected} onExclude={protect} {...table} />
      <SelectionBar
        count={chosen.paths.length}
        bytes={chosen.bytes}
        onAction={() => onReview(chosen.paths)}
        onClear={() => setSelected(new Set())}
        busy={reviewing}
        hint={hint(chosen.paths.length, chosen.hidden)}
      />
    </div>
  );
});
