// Quarantine: the files a malware scan isolated, restored or deleted. A held
// file can be restored (a file that still matches a definition only after a
// typed confirmation) or erased for good.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Archive, ArchiveArrowUp, ArchiveRestore, Lock, ScanSearch, ShieldCheck, Trash2 } from 'lucide-react';
import { memo, useCallback, useMemo, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { toast } from 'sonner';
import { securityApi, type QuarantineRecord } from '../../api/security';
import { Badge, SeverityBadge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { SegmentedControl } from '../../components/ui/controls';
import { TypedConfirmDialog } from '../../components/ui/dialogs';
import { Card, IconTile, PageFrame, PageHeader } from '../../components/ui/frames';
import { EmptyState, ErrorState, InlineError } from '../../components/ui/panels';
import { SkeletonList } from '../../components/ui/progress';
import type { Tone } from '../../components/ui/tone';
import { LongList, useWindowBoundedHeight } from '../../components/ui/virtual-list';
import { useHomeFolder } from '../../lib/app-info';
import { VelmorError } from '../../lib/bridge';
import { describeError } from '../../lib/errors';
import { formatBytes, formatNumber, shortenPath } from '../../lib/format';
import { CopyHash } from './copy-hash';
import { quarantineQuery, securityKeys } from './queries';
import { engineInfo, formatDateTime, isStillMatchesError } from './security-meta';

type Status = QuarantineRecord['status'];

export const QuarantineEmptyTexts: Record<Status, { title: string; description: string; icon: ReactNode }> = {
  quarantined: {
    title: 'Nothing in quarantine',
    description: 'Files you quarantine from a Malware Scan are isolated here until you restore or delete them.',
    icon: <ShieldCheck className="size-5" />,
  },
  restored: {
    title: 'No restored files',
    description: 'Files you restore to their original location will be listed here.',
    icon: <ArchiveArrowUp className="size-5" />,
  },
  deleted: {
    title: 'No deleted files',
    description: 'Files you permanently delete from quarantine will be listed here.',
    icon: <Trash2 className="size-5" />,
  },
};

const statusBadge: Record<Status, [string, Tone]> = {
  quarantined: ['Quarantined', 'accent'],
  restored: ['Restored', 'warning'],
  deleted: ['Deleted', 'neutral'],
};

const tabs: readonly [Status, string][] = [
  ['quarantined', 'Quarantined'],
  ['restored', 'Restored'],
  ['deleted', 'Deleted'],
];

export function countByStatus(records: readonly QuarantineRecord[]): Record<Status, number> {
  const counts: Record<Status, number> = { quarantined: 0, restored: 0, deleted: 0 };
  for (const record of records) if (Object.hasOwn(counts, record.status)) counts[record.status] += 1;
  return counts;
}

type Running = { id: string; action: 'restore' | 'delete' } | null;

// The list is plain up to this many records and virtualised beyond, in a
// scroll area of the window's height less the page's header, card and tabs.
const PLAIN_LIST_LIMIT = 200;
const ROW_ESTIMATE = 120;
const EXTRA_ROWS = 4;
const LIST_RESERVED_HEIGHT = 330;
const LIST_MIN_HEIGHT = 320;

export function QuarantinePage() {
  const client = useQueryClient();
  const list = useQuery(quarantineQuery);
  const [tab, setTab] = useState<Status>('quarantined');
  const [forcing, setForcing] = useState<QuarantineRecord | null>(null);
  const [deleting, setDeleting] = useState<QuarantineRecord | null>(null);
  const [running, setRunning] = useState<Running>(null);
  const [errors, setErrors] = useState<ReadonlyMap<string, VelmorError>>(new Map());

  const records = useMemo(() => list.data ?? [], [list.data]);
  const counts = useMemo(() => countByStatus(records), [records]);
  const shown = useMemo(() => records.filter((record) => record.status === tab), [records, tab]);

  const setError = useCallback((id: string, error: VelmorError | null) => {
    setErrors((previous) => {
      const next = new Map(previous);
      if (error === null) next.delete(id);
      else next.set(id, error);
      return next;
    });
  }, []);

  const fail = useCallback(
    (id: string, reason: unknown) => {
      const error = VelmorError.from(reason);
      setError(id, error);
      const { title, description } = describeError(error);
      toast.error(title, { description });
    },
    [setError],
  );

  const restore = useCallback(
    async (record: QuarantineRecord, overrideDetection: boolean) => {
      setError(record.id, null);
      setRunning({ id: record.id, action: 'restore' });
      try {
        await securityApi.restore(record.id, overrideDetection);
        setForcing(null);
        toast.success(`Restored ${record.detectionName}`, {
          description: overrideDetection
            ? 'Restored at your request although it still matches a signature.'
            : 'Integrity verified and returned to its original location.',
        });
      } catch (reason) {
        if (!overrideDetection && isStillMatchesError(reason)) {
          setForcing(record);
        } else {
          setForcing(null);
          fail(record.id, reason);
        }
      } finally {
        setRunning(null);
        void client.invalidateQueries({ queryKey: securityKeys.all });
      }
    },
    [client, fail, setError],
  );

  const erase = useCallback(
    async (record: QuarantineRecord) => {
      setError(record.id, null);
      setRunning({ id: record.id, action: 'delete' });
      try {
        await securityApi.deletePermanently(record.id);
        toast.success(`Permanently deleted ${record.detectionName}`);
      } catch (reason) {
        fail(record.id, reason);
      } finally {
        setDeleting(null);
        setRunning(null);
        void client.invalidateQueries({ queryKey: securityKeys.all });
      }
    },
    [client, fail, setError],
  );

  const onRestore = useCallback((record: QuarantineRecord) => void restore(record, false), [restore]);
  const home = useHomeFolder();
  const listHeight = useWindowBoundedHeight(LIST_RESERVED_HEIGHT, LIST_MIN_HEIGHT);
  const forcingBusy = forcing !== null && running?.id === forcing.id;
  const deletingBusy = deleting !== null && running?.id === deleting.id;

  return (
    <PageFrame>
      <PageHeader
        title="Quarantine"
        icon={<Archive className="size-5" />}
        description="Isolated files that can't run or be opened until you decide what to do."
      />
      <div className="flex flex-col gap-4">
        <Card className="flex items-start gap-3 p-4">
          <IconTile icon={<Lock className="size-4" />} />
          <div>
            <h2 className="font-semibold">How quarantine keeps you safe</h2>
            <p className="text-[12.5px] text-text-2">
              Quarantined files are moved into Velmor's private folder and stored with <strong className="text-text">no permissions</strong>
              , so they can't be executed, read or opened by accident. Before a restore, Velmor verifies the file's SHA-256 integrity,
              re-checks it against current definitions, and never overwrites an existing file.
            </p>
          </div>
        </Card>
        <div>
          <SegmentedControl
            label="Quarantine status"
            value={tab}
            onChange={setTab}
            options={tabs.map(([value, label]) => ({ value, label: `${label} (${formatNumber(counts[value])})` }))}
          />
        </div>
        <Card>
          {list.isPending ? (
            <div className="p-4">
              <SkeletonList rows={4} />
            </div>
          ) : list.isError ? (
            <ErrorState error={list.error} onRetry={() => void list.refetch()} />
          ) : shown.length === 0 ? (
            <EmptyState
              icon={QuarantineEmptyTexts[tab].icon}
              title={QuarantineEmptyTexts[tab].title}
              description={QuarantineEmptyTexts[tab].description}
              action={
                tab === 'quarantined' ? (
                  <Link
                    to="/protect/scan"
                    className="inline-flex h-8 items-center gap-1.5 rounded-[7px] bg-accent px-3 text-[13px] font-medium text-on-accent hover:opacity-90"
                  >
                    <ScanSearch aria-hidden className="size-3.5" />
                    Run a Malware Scan
                  </Link>
                ) : undefined
              }
            />
          ) : (
            <LongList
              as="ul"
              role="list"
              aria-label={`${tab} items`}
              divided
              plainLimit={PLAIN_LIST_LIMIT}
              items={shown}
              rowKey={(record) => record.id}
              renderRow={(record) => (
                <QuarantineRow
                  record={record}
                  home={home}
                  running={running?.id === record.id ? running.action : null}
                  error={errors.get(record.id) ?? null}
                  onRestore={onRestore}
                  onDelete={setDeleting}
                />
              )}
              estimateSize={ROW_ESTIMATE}
              overscan={EXTRA_ROWS}
              maxHeight={listHeight}
            />
          )}
        </Card>
      </div>
      <TypedConfirmDialog
        open={forcing !== null}
        onOpenChange={(open) => {
          if (!open && !forcingBusy) setForcing(null);
        }}
        title="This file still matches a malware signature"
        confirmWord="RESTORE"
        confirmLabel="Restore anyway"
        irreversible={false}
        loading={forcingBusy}
        busy={forcingBusy}
        onConfirm={() => {
          if (forcing !== null) void restore(forcing, true);
        }}
        description={
          forcing !== null && (
            <>
              “<strong className="text-text">{forcing.detectionName}</strong>” still matches a malware definition. Restoring puts it back at{' '}
              <span className="font-mono break-all select-text">{shortenPath(forcing.originalPath, home)}</span> where it can run again.
            </>
          )
        }
      >
        <p className="text-text-2">Only continue if you trust this file and know where it came from.</p>
      </TypedConfirmDialog>
      <TypedConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => {
          if (!open && !deletingBusy) setDeleting(null);
        }}
        title="Delete permanently?"
        confirmWord="DELETE"
        confirmLabel="Delete permanently"
        loading={deletingBusy}
        busy={deletingBusy}
        onConfirm={() => {
          if (deleting !== null) void erase(deleting);
        }}
        description={
          deleting !== null && (
            <>
              “<strong className="text-text">{deleting.detectionName}</strong>” ({formatBytes(deleting.sizeBytes)}) will be erased from
              quarantine. It is not moved to the Trash and cannot be restored.
            </>
          )
        }
      />
    </PageFrame>
  );
}

type QuarantineRowProps = {
  record: QuarantineRecord;
  home: string | undefined;
  running: 'restore' | 'delete' | null;
  error: VelmorError | null;
  onRestore: (record: QuarantineRecord) => void;
  onDelete: (record: QuarantineRecord) => void;
};

const QuarantineRow = memo(function QuarantineRow({ record, home, running, error, onRestore, onDelete }: QuarantineRowProps) {
  const held = record.status === 'quarantined';
  const [badge, tone] = statusBadge[record.status] ?? [record.status, 'neutral'];
  const name = record.detectionName;
  return (
    <li className="flex items-start gap-3 px-4 py-3.5">
      <IconTile tone={held ? 'danger' : 'neutral'} icon={<Archive className="size-4" />} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="font-semibold">{name}</span>
          <SeverityBadge severity={record.severity} />
          <Badge tone={tone}>{badge}</Badge>
        </div>
        <span className="text-[11px] font-medium tracking-wide text-text-3 uppercase">Original location</span>
        <span title={record.originalPath} className="font-mono text-[12px] break-all text-text-2 select-text">
          {shortenPath(record.originalPath, home)}
        </span>
        <p className="text-text-2">{record.detectionReason}</p>
        <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-[12px] text-text-3">
          <span>{engineInfo(record.engine).label}</span>
          <span>{formatBytes(record.sizeBytes)}</span>
          <span>Quarantined {formatDateTime(record.createdAt)}</span>
          {record.status === 'restored' && <span>Restored {formatDateTime(record.updatedAt)}</span>}
          {record.status === 'deleted' && <span>Deleted {formatDateTime(record.updatedAt)}</span>}
          {record.sha256 && <CopyHash hash={record.sha256} />}
        </div>
        {error !== null && <InlineError error={error} />}
      </div>
      {held && (
        <div className="flex shrink-0 items-center gap-1.5">
          <Button
            size="sm"
            icon={<ArchiveRestore aria-hidden className="size-3.5" />}
            aria-label={`Restore ${name}`}
            loading={running === 'restore'}
            disabled={running === 'delete'}
            onClick={() => onRestore(record)}
          >
            Restore
          </Button>
          <Button
            size="sm"
            variant="danger-soft"
            icon={<Trash2 aria-hidden className="size-3.5" />}
            aria-label={`Delete ${name} permanently`}
            loading={running === 'delete'}
            disabled={running === 'restore'}
            onClick={() => onDelete(record)}
          >
            Delete
          </Button>
        </div>
      )}
    </li>
  );
});
