// Cleanup History: every recorded cleanup, newest first and by day, with a
// way to undo a whole operation or put single items back while they are
// still in the Trash.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  AppWindow,
  Braces,
  ChevronDown,
  Copy,
  Download,
  FileClock,
  FolderOpen,
  HardDrive,
  History,
  RotateCcwClock,
  Sparkles,
  Trash2,
  Undo2,
  WandSparkles,
  type LucideIcon,
} from 'lucide-react';
import { useState } from 'react';
import { toast } from 'sonner';
import { cleanupApi, type CleanupItem, type CleanupOperation } from '../../api/cleanup';
import { Badge } from '../../components/ui/badges';
import { Button, IconButton } from '../../components/ui/button';
import { Card, IconTile, PageFrame, PageHeader } from '../../components/ui/frames';
import { Notice } from '../../components/ui/notice';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { SkeletonList } from '../../components/ui/progress';
import { Tooltip } from '../../components/ui/tooltip';
import { cx } from '../../components/ui/tone';
import { useHomeFolder } from '../../lib/app-info';
import { describeError } from '../../lib/errors';
import { baseName, formatBytes, formatNumber, shortenPath } from '../../lib/format';
import { revealInFinder } from '../findings/actions';
import { plural } from '../findings/parts';
import { homeKeys } from '../home/queries';
import { storageKeys } from '../storage/queries';
import { undoCleanupOperation } from './cleanup-flow';
import { canUndoOperation, dayLabel, errorKindText, isRestorableItem, itemBadge, operationBadge, sourceLabel } from './history-model';
import { cleanupHistoryQuery, cleanupKeys } from './queries';

const HISTORY_LIMIT = 100;
const ITEMS_AT_FIRST = 100;

const sourceIcons: Readonly<Record<string, LucideIcon>> = {
  smart_clean: WandSparkles,
  large_files: HardDrive,
  duplicates: Copy,
  old_files: FileClock,
  developer: Braces,
  uninstall: AppWindow,
  ai: Sparkles,
  downloads: Download,
  organizer: Download,
};

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });
const undoneFormat = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });

function formatTime(format: Intl.DateTimeFormat, time: string): string {
  const millis = Date.parse(time);
  return Number.isNaN(millis) ? '—' : format.format(millis);
}

function parentFolder(path: string, home: string | undefined): string {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut <= 0 ? '/' : shortenPath(path.slice(0, cut), home);
}

function useRefreshAfterChange() {
  const client = useQueryClient();
  return () => {
    for (const queryKey of [cleanupKeys.history, homeKeys.all, storageKeys.all]) void client.invalidateQueries({ queryKey });
  };
}

type Section = { label: string; operations: CleanupOperation[] };

function sectionsByDay(operations: readonly CleanupOperation[], now: Date): Section[] {
  const sections: Section[] = [];
  for (const operation of operations) {
    const label = dayLabel(operation.createdAt, now);
    const last = sections.at(-1);
    if (last !== undefined && last.label === label) last.operations.push(operation);
    else sections.push({ label, operations: [operation] });
  }
  return sections;
}

export function CleanupHistoryPage() {
  const history = useQuery(cleanupHistoryQuery(HISTORY_LIMIT));
  return (
    <PageFrame>
      <PageHeader title="Cleanup History" icon={<RotateCcwClock className="size-5" />} description="Everything Velmor moved, and a way to put it back." />
      {history.isPending ? (
        <Card className="p-4">
          <SkeletonList rows={6} />
        </Card>
      ) : history.isError ? (
        <Card>
          <ErrorState error={history.error} onRetry={() => void history.refetch()} />
        </Card>
      ) : (
        <HistoryList operations={history.data} />
      )}
    </PageFrame>
  );
}

function HistoryList({ operations }: { operations: readonly CleanupOperation[] }) {
  const restorable = operations.filter((operation) => operation.reversible).flatMap((operation) => operation.items.filter(isRestorableItem));
  const restorableBytes = restorable.reduce((sum, item) => sum + item.sizeBytes, 0);
  const sections = sectionsByDay(operations, new Date());
  return (
    <div className="flex flex-col gap-4">
      <Notice tone="success" icon={<Trash2 />}>
        {"Cleaned items go to the Trash, so they stay restorable until you empty the Trash. After that, they can't be brought back."}
        {restorable.length > 0 && (
          <>
            {' '}
            <strong>
              {plural(restorable.length, 'item', 'items')} ({formatBytes(restorableBytes)})
            </strong>{' '}
            can currently be restored.
          </>
        )}
      </Notice>
      {operations.length === 0 ? (
        <Card>
          <EmptyState
            icon={<History className="size-5" />}
            title="No cleanups yet"
            description="When you clean files or uninstall apps with Velmor, each operation appears here so you can undo it."
          />
        </Card>
      ) : (
        sections.map((section, index) => (
          <section key={`${index}-${section.label}`} aria-label={section.label} className="flex flex-col gap-2">
            <h2 className="text-[12px] font-semibold tracking-wide text-text-3 uppercase">{section.label}</h2>
            {section.operations.map((operation) => (
              <OperationCard key={operation.id} operation={operation} />
            ))}
          </section>
        ))
      )}
    </div>
  );
}

function OperationCard({ operation }: { operation: CleanupOperation }) {
  const home = useHomeFolder();
  const refresh = useRefreshAfterChange();
  const [expanded, setExpanded] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const [undoing, setUndoing] = useState(false);
  const [restoring, setRestoring] = useState<number | null>(null);

  const label = sourceLabel(operation.source);
  const Icon = (Object.hasOwn(sourceIcons, operation.source) ? sourceIcons[operation.source] : undefined) ?? Trash2;
  const badge = operationBadge(operation.status);
  const time = formatTime(timeFormat, operation.createdAt);
  const items = showAll ? operation.items : operation.items.slice(0, ITEMS_AT_FIRST);
  const move = operation.kind === 'move';

  const undo = async () => {
    setUndoing(true);
    try {
      await undoCleanupOperation(operation.id);
    } finally {
      setUndoing(false);
      refresh();
    }
  };

  const restore = async (item: CleanupItem) => {
    const name = baseName(item.originalPath);
    setRestoring(item.id);
    try {
      await cleanupApi.restoreItem(item.id);
      toast.success(`Restored ${name}`, { description: `Back in ${parentFolder(item.originalPath, home)}` });
    } catch (reason) {
      const { title, description } = describeError(reason);
      toast.error(title, { description });
    } finally {
      setRestoring(null);
      refresh();
    }
  };

  return (
    <Card className="overflow-hidden" data-operation-id={operation.id}>
      <div className="flex items-center gap-3 p-4">
        <button
          type="button"
          aria-expanded={expanded}
          onClick={() => setExpanded((open) => !open)}
          className="flex min-w-0 flex-1 items-center gap-3 text-left"
        >
          <IconTile icon={<Icon className="size-4" />} tone={move ? 'violet' : 'accent'} />
          <div className="min-w-0 flex-1">
            <div className="flex flex-wrap items-center gap-2">
              <span className="font-semibold">{label}</span>
              <Badge tone={badge.tone}>{badge.text}</Badge>
            </div>
            <p className="truncate text-[12.5px] text-text-2">
              {operation.summary} · {time}
              {operation.undoneAt !== null && ` · undone ${formatTime(undoneFormat, operation.undoneAt)}`}
            </p>
          </div>
          <div className="shrink-0 text-right text-[12.5px]">
            <div className="tabular font-semibold">{formatBytes(operation.totalBytes)}</div>
            <div className="text-text-2">{plural(operation.items.length, 'item', 'items')}</div>
          </div>
          <ChevronDown aria-hidden className={cx('size-4 shrink-0 text-text-3 transition-transform', expanded && 'rotate-180')} />
        </button>
        {canUndoOperation(operation) && (
          <Button
            size="sm"
            aria-label={`Undo ${label} cleanup from ${time}`}
            icon={<Undo2 aria-hidden className="size-3.5" />}
            loading={undoing}
            disabled={restoring !== null}
            onClick={() => void undo()}
          >
            Undo
          </Button>
        )}
      </div>
      {expanded && (
        <div className="border-t border-border">
          <ul aria-label={`Items of ${label} cleanup`}>
            {items.map((item) => {
              const name = baseName(item.originalPath);
              const itemStatus = itemBadge(item.status, operation.kind);
              const status = <Badge tone={itemStatus.tone}>{itemStatus.text}</Badge>;
              return (
                <li key={item.id} className="flex items-center gap-3 border-b border-border px-4 py-2 last:border-b-0">
                  <div className="min-w-0 flex-1">
                    <div className="truncate font-medium">{name}</div>
                    <div className="truncate text-[12px] text-text-3" title={item.originalPath}>
                      {shortenPath(item.originalPath, home)}
                    </div>
                  </div>
                  <span className="tabular w-20 text-right text-[12.5px] text-text-2">{item.sizeBytes === 0 ? '—' : formatBytes(item.sizeBytes)}</span>
                  {item.errorKind !== null ? (
                    <Tooltip content={errorKindText(item.errorKind)}>
                      <span tabIndex={0}>{status}</span>
                    </Tooltip>
                  ) : (
                    status
                  )}
                  <div className="flex w-24 justify-end">
                    {isRestorableItem(item) ? (
                      <Button
                        variant="ghost"
                        size="sm"
                        aria-label={`Restore ${name}`}
                        loading={restoring === item.id}
                        disabled={restoring !== null || undoing}
                        onClick={() => void restore(item)}
                      >
                        {move ? 'Move back' : 'Restore'}
                      </Button>
                    ) : item.status === 'restored' ? (
                      <IconButton
                        size="sm"
                        label={`Show ${name} in Files`}
                        icon={<FolderOpen className="size-3.5" />}
                        onClick={() => void revealInFinder(item.originalPath)}
                      />
                    ) : null}
                  </div>
                </li>
              );
            })}
          </ul>
          {!showAll && operation.items.length > ITEMS_AT_FIRST && (
            <div className="border-t border-border px-4 py-2">
              <Button variant="ghost" size="sm" onClick={() => setShowAll(true)}>
                Show all {formatNumber(operation.items.length)} items
              </Button>
            </div>
          )}
        </div>
      )}
    </Card>
  );
}
