// The sortable, virtualised table of files the Large Files and Old Files
// pages choose from.
import {
  AppWindow,
  ArrowDown,
  ArrowUp,
  Disc,
  File,
  FileArchive,
  FileCode,
  FileImage,
  FileText,
  FileVideo,
  FolderOpen,
  Music,
  Package,
  ShieldPlus,
  type LucideIcon,
} from 'lucide-react';
import { useMemo, useState, type ReactNode } from 'react';
import type { FileEntry } from '../../api/scans';
import { SafetyBadge } from '../../components/ui/badges';
import { IconButton } from '../../components/ui/button';
import { Checkbox } from '../../components/ui/controls';
import { HoverTooltip } from '../../components/ui/tooltip';
import { cx } from '../../components/ui/tone';
import { useWindowBoundedHeight, VirtualList } from '../../components/ui/virtual-list';
import { useHomeFolder } from '../../lib/app-info';
import { formatBytes, formatDate, shortenPath } from '../../lib/format';
import { protectFromFileList, revealInFinder } from './actions';
import { handleRowKeyDown, SafetyCheckbox } from './parts';
import { checkState, headerSelection, isSelectable, levelRank, toggledSelection } from './selection';

const ROW_HEIGHT = 52;
const EXTRA_ROWS = 12;
// The page's header, toolbar and selection bar take about this much of the window.
const RESERVED_HEIGHT = 330;
const MIN_HEIGHT = 200;
const COLUMNS = 'grid grid-cols-[28px_minmax(0,2fr)_88px_minmax(0,1.6fr)_104px_112px_64px] items-center gap-3 px-3';

const kindIcons: Readonly<Record<string, LucideIcon>> = {
  document: FileText,
  image: FileImage,
  video: FileVideo,
  audio: Music,
  archive: FileArchive,
  installer: Package,
  code: FileCode,
  disk_image: Disc,
  application: AppWindow,
};

export function fileKindIcon(kind: string): LucideIcon {
  return (Object.hasOwn(kindIcons, kind) ? kindIcons[kind] : undefined) ?? File;
}

type SortKey = 'name' | 'size' | 'location' | 'date' | 'risk';
type Sort = { key: SortKey; descending: boolean };

const collator = new Intl.Collator();

function compareBy(key: SortKey, dateField: 'modifiedAt' | 'accessedAt'): (a: FileEntry, b: FileEntry) => number {
  switch (key) {
    case 'name':
      return (a, b) => collator.compare(a.name, b.name);
    case 'location':
      return (a, b) => collator.compare(a.parent, b.parent);
    case 'date':
      return (a, b) => a[dateField] - b[dateField];
    case 'risk':
      return (a, b) => levelRank(a.safety) - levelRank(b.safety);
    default:
      return (a, b) => a.sizeBytes - b.sizeBytes;
  }
}

export type FileTableProps = {
  files: readonly FileEntry[];
  selected: ReadonlySet<string>;
  onSelectedChange: (selected: Set<string>) => void;
  dateField?: 'modifiedAt' | 'accessedAt';
  extraColumn?: { header: string; cell: (file: FileEntry) => ReactNode };
  onExclude?: (file: FileEntry) => void;
};

function SortHeader({ label, column, sort, onSort, align = 'left' }: { label: string; column: SortKey; sort: Sort; onSort: (key: SortKey) => void; align?: 'left' | 'right' }) {
  const active = sort.key === column;
  const Arrow = sort.descending ? ArrowDown : ArrowUp;
  return (
    <div role="columnheader" aria-sort={active ? (sort.descending ? 'descending' : 'ascending') : 'none'} className={cx(align === 'right' && 'text-right')}>
      <button type="button" onClick={() => onSort(column)} className={cx('inline-flex items-center gap-1 hover:text-text', active && 'text-text')}>
        {label}
        {active && <Arrow aria-hidden className="size-3" />}
      </button>
    </div>
  );
}

export function FileTable({ files, selected, onSelectedChange, dateField = 'modifiedAt', extraColumn, onExclude }: FileTableProps) {
  const home = useHomeFolder();
  const [sort, setSort] = useState<Sort>({ key: 'size', descending: true });
  const maxHeight = useWindowBoundedHeight(RESERVED_HEIGHT, MIN_HEIGHT);
  const sorted = useMemo(() => {
    const compare = compareBy(sort.key, dateField);
    return [...files].sort(sort.descending ? (a, b) => compare(b, a) : compare);
  }, [files, sort, dateField]);
  const selectablePaths = useMemo(() => files.filter((file) => isSelectable(file.safety)).map((file) => file.path), [files]);
  const onSort = (key: SortKey) => setSort((current) => ({ key, descending: current.key !== key || !current.descending }));
  const toggle = (file: FileEntry) => onSelectedChange(toggledSelection(selected, file.path, isSelectable(file.safety)));
  const protect = (file: FileEntry) => (onExclude ? onExclude(file) : void protectFromFileList(file.path, home));

  const row = (file: FileEntry) => {
    const selectable = isSelectable(file.safety);
    const checked = selectable && selected.has(file.path);
    const Icon = fileKindIcon(file.kind);
    return (
      <div
        role="row"
        data-row
        tabIndex={0}
        aria-selected={checked}
        aria-label={file.name}
        onClick={selectable ? () => toggle(file) : undefined}
        onKeyDown={(event) => handleRowKeyDown(event, selectable ? () => toggle(file) : undefined)}
        className={cx(
          COLUMNS,
          'h-[52px] border-b border-border outline-none focus-visible:shadow-[inset_2px_0_0_var(--ring)]',
          selectable && 'cursor-pointer hover:bg-surface-hover',
          checked && 'bg-accent-soft',
        )}
      >
        <div role="cell">
          <SafetyCheckbox level={file.safety} reasons={file.safetyReasons} checked={checked} onChange={() => toggle(file)} label={`Select ${file.name}`} />
        </div>
        <div role="cell" className="flex min-w-0 items-center gap-2">
          <Icon aria-hidden className="size-4 shrink-0 text-text-3" />
          <span className="truncate font-medium">{file.name}</span>
        </div>
        <div role="cell" className="tabular text-right font-medium">
          {formatBytes(file.sizeBytes)}
        </div>
        <div role="cell" className="min-w-0">
          <HoverTooltip content={file.path}>
            <span className="block truncate text-text-2">{shortenPath(file.parent, home)}</span>
          </HoverTooltip>
        </div>
        <div role="cell" className="text-text-2">
          {formatDate(file[dateField])}
        </div>
        <div role="cell">
          {extraColumn ? (
            extraColumn.cell(file)
          ) : file.safetyReasons.length > 0 ? (
            <HoverTooltip content={file.safetyReasons.join(' · ')}>
              <span className="inline-flex">
                <SafetyBadge level={file.safety} />
              </span>
            </HoverTooltip>
          ) : (
            <SafetyBadge level={file.safety} />
          )}
        </div>
        <div role="cell" className="flex justify-end" onClick={(event) => event.stopPropagation()}>
          <IconButton size="sm" label="Show in Files" icon={<FolderOpen aria-hidden className="size-3.5" />} onClick={() => void revealInFinder(file.path)} />
          <IconButton size="sm" label="Protect (never clean)" icon={<ShieldPlus aria-hidden className="size-3.5" />} onClick={() => protect(file)} />
        </div>
      </div>
    );
  };

  return (
    <div role="table" data-row-list aria-label="Files" aria-rowcount={sorted.length + 1} className="overflow-hidden rounded-[var(--radius-card)] border border-border bg-surface">
      <div role="rowgroup">
        <div role="row" className={cx(COLUMNS, 'h-9 border-b border-border bg-surface-2 text-[12px] font-medium text-text-2')}>
          <div role="columnheader">
            <Checkbox
              checked={checkState(selectablePaths, selected)}
              disabled={selectablePaths.length === 0}
              onChange={(checked) => onSelectedChange(headerSelection(files, checked))}
              label="Select all"
            />
          </div>
          <SortHeader label="Name" column="name" sort={sort} onSort={onSort} />
          <SortHeader label="Size" column="size" sort={sort} onSort={onSort} align="right" />
          <SortHeader label="Location" column="location" sort={sort} onSort={onSort} />
          <SortHeader label={dateField === 'accessedAt' ? 'Last opened' : 'Modified'} column="date" sort={sort} onSort={onSort} />
          {extraColumn ? <div role="columnheader">{extraColumn.header}</div> : <SortHeader label="Risk" column="risk" sort={sort} onSort={onSort} />}
          <div role="columnheader">
            <span className="sr-only">Actions</span>
          </div>
        </div>
      </div>
      <VirtualList
        role="rowgroup"
        items={sorted}
        rowKey={(file) => file.path}
        renderRow={row}
        estimateSize={ROW_HEIGHT}
        overscan={EXTRA_ROWS}
        maxHeight={maxHeight}
        fixedSize
      />
    </div>
  );
}
