// Nothing leaves its place from a Clean page without this flow: a preview of
// the chosen paths, the user's confirmation, the move to the Trash as a job,
// and a toast that offers Undo.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { AlertTriangle, CircleCheck } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactElement, type ReactNode } from 'react';
import { toast } from 'sonner';
import { cleanupApi, type CleanupOperation, type CleanupPreview, type CleanupPreviewItem, type ExecuteRequest } from '../../api/cleanup';
import { SafetyBadge } from '../../components/ui/badges';
import { Checkbox } from '../../components/ui/controls';
import { ConfirmDialog } from '../../components/ui/dialogs';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { Tooltip } from '../../components/ui/tooltip';
import { cx } from '../../components/ui/tone';
import { VirtualList } from '../../components/ui/virtual-list';
import { useHomeFolder } from '../../lib/app-info';
import { VelmorError } from '../../lib/bridge';
import { describeError } from '../../lib/errors';
import { formatBytes, formatNumber, plural, shortenPath } from '../../lib/format';
import { useJob } from '../jobs/use-job';
import { CodeText } from '../../components/ui/code-text';

export type CleanupFlowSource = ExecuteRequest['source'];

// An older result seen again (on return to a page) is not announced twice.
const RESULT_FRESH_MS = 60_000;
const UNDO_TOAST_MS = 10_000;
const PREVIEW_ROW_HEIGHT = 34;

// Operation ids already announced since the page was loaded, by any flow.
const handledOperations = new Set<string>();

// Whether a finished cleanup should be announced now; marks it as announced.
export function takeUnhandledResult(operation: Pick<CleanupOperation, 'id' | 'createdAt'>, flowCreatedAt: number): boolean {
  if (handledOperations.has(operation.id)) return false;
  handledOperations.add(operation.id);
  return !(Date.parse(operation.createdAt) < flowCreatedAt - RESULT_FRESH_MS);
}

function invalidateAll(client: QueryClient): void {
  void client.invalidateQueries();
}

export async function undoCleanupOperation(operationId: string, followUp?: () => void): Promise<void> {
  let operation: CleanupOperation;
  try {
    operation = await cleanupApi.undo(operationId);
  } catch (reason) {
    const { title, description } = describeError(reason);
    toast.error(title, { description });
    return;
  }
  const restored = operation.items.filter((item) => item.status === 'restored').length;
  const failed = operation.items.filter((item) => item.status === 'restore_failed').length;
  if (failed > 0) {
    toast.warning(`Restored ${plural(restored, 'item')}`, {
      description: `${plural(failed, 'item')} couldn't be restored (the Trash may have been emptied, or a file now exists at the original location).`,
    });
  } else {
    toast.success(`Restored ${plural(restored, 'item')} to their original locations`);
  }
  followUp?.();
}

// What the toast says follows the items the back end reports moved, never the request.
function announce(operation: CleanupOperation, client: QueryClient): void {
  const done = operation.items.filter((item) => item.status === 'done');
  if (done.length === 0) {
    toast.error('Nothing was moved to the Trash', { description: "All selected items were protected, missing or couldn't be moved." });
    return;
  }
  const skipped = operation.items.length - done.length;
  const movedBytes = done.reduce((sum, item) => sum + item.sizeBytes, 0);
  toast.success(`Moved ${plural(done.length, 'item')} to Trash · ${formatBytes(movedBytes)}`, {
    description: skipped > 0 ? `${plural(skipped, 'item')} ${skipped === 1 ? 'was' : 'were'} skipped.` : 'You can restore them at any time from Cleanup History.',
    duration: UNDO_TOAST_MS,
    icon: <CircleCheck aria-hidden className="size-4" />,
    action: { label: 'Undo', onClick: () => void undoCleanupOperation(operation.id, () => invalidateAll(client)) },
  });
}

type Review = { paths: string[]; preview: CleanupPreview | null; previewError: VelmorError | null };

export function useCleanupFlow(source: CleanupFlowSource, onDone: (operation: CleanupOperation) => void) {
  const client = useQueryClient();
  const job = useJob<CleanupOperation>(`cleanup:${source}`);
  const [createdAt] = useState(() => Date.now());
  const [review, setReview] = useState<Review | null>(null);
  const [acknowledged, setAcknowledged] = useState(false);
  const [refusal, setRefusal] = useState<VelmorError | null>(null);
  const previewRequest = useRef(0);
  const pressed = useRef(false);
  const onDoneRef = useRef(onDone);
  useEffect(() => {
    onDoneRef.current = onDone;
  }, [onDone]);

  const open = useCallback((paths: string[]) => {
    const request = ++previewRequest.current;
    setReview({ paths, preview: null, previewError: null });
    setAcknowledged(false);
    setRefusal(null);
    cleanupApi.preview(paths).then(
      (preview) => request === previewRequest.current && setReview({ paths, preview, previewError: null }),
      (reason) => request === previewRequest.current && setReview({ paths, preview: null, previewError: VelmorError.from(reason) }),
    );
  }, []);

  const { result } = job;
  useEffect(() => {
    if (result === null || !takeUnhandledResult(result, createdAt)) return;
    previewRequest.current += 1;
    // The result comes from the back end's job; closing the dialog on it is
    // the synchronisation this effect exists for.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setReview(null);
    invalidateAll(client);
    announce(result, client);
    onDoneRef.current(result);
  }, [result, createdAt, client]);

  const preview = review?.preview ?? null;
  const { start, running } = job;
  const confirm = useCallback(async () => {
    if (preview === null || pressed.current) return;
    pressed.current = true;
    setRefusal(null);
    const request: ExecuteRequest = {
      source,
      paths: preview.items.filter((item) => item.allowed).map((item) => item.path),
      confirmed: true,
      acknowledgeReview: acknowledged,
    };
    try {
      await start(() =>
        cleanupApi.execute(request).catch((reason: unknown) => {
          setRefusal(VelmorError.from(reason));
          throw reason;
        }),
      );
    } finally {
      pressed.current = false;
    }
  }, [preview, source, acknowledged, start]);

  const dialog = (
    <CleanupDialog
      review={review}
      acknowledged={acknowledged}
      onAcknowledge={setAcknowledged}
      refusal={refusal}
      running={running}
      onClose={() => {
        previewRequest.current += 1;
        setReview(null);
      }}
      onConfirm={() => void confirm()}
    />
  );

  return { open, dialog, running, progress: job.progress };
}

type CleanupDialogProps = {
  review: Review | null;
  acknowledged: boolean;
  onAcknowledge: (value: boolean) => void;
  refusal: VelmorError | null;
  running: boolean;
  onClose: () => void;
  onConfirm: () => void;
};

function CleanupDialog({ review, acknowledged, onAcknowledge, refusal, running, onClose, onConfirm }: CleanupDialogProps): ReactElement {
  const preview = review?.preview ?? null;
  const needsAcknowledgement = preview?.requiresReviewAcknowledgement ?? false;
  const confirmDisabled = preview === null || preview.itemCount === 0 || (needsAcknowledgement && !acknowledged);
  return (
    <ConfirmDialog
      open={review !== null}
      onOpenChange={(next) => !next && onClose()}
      title="Review before cleaning"
      width={600}
      busy={running}
      loading={running}
      confirmDisabled={confirmDisabled}
      confirmLabel={preview === null ? 'Move to Trash' : `Move ${plural(preview.itemCount, 'item')} to Trash`}
      onConfirm={onConfirm}
    >
      <div className="flex flex-col gap-3">
        {review?.previewError != null && <InlineError error={review.previewError} />}
        {preview === null && review?.previewError == null && <PreviewPlaceholder />}
        {preview !== null && <PreviewDetails preview={preview} />}
        {needsAcknowledgement && (
          <label className="flex items-start gap-2.5 rounded-[8px] border border-warning/30 bg-warning-soft p-3">
            <span className="mt-0.5">
              <Checkbox checked={acknowledged} onChange={onAcknowledge} label="I reviewed these items" />
            </span>
            <span>
              <span className="block font-medium">I reviewed these items</span>
              <span className="block text-text-2">
                Some items contain personal data or can't be recreated automatically. I reviewed the list and want to move them to the Trash.
              </span>
            </span>
          </label>
        )}
        {refusal !== null && <InlineError error={refusal} />}
      </div>
    </ConfirmDialog>
  );
}

function PreviewPlaceholder() {
  return (
    <div role="status" aria-busy="true" aria-label="Loading preview" className="flex flex-col gap-3 py-1">
      {Array.from({ length: 3 }, (_, index) => (
        <div key={index} className="flex items-center gap-3">
          <Skeleton className="h-3 flex-1" />
          <Skeleton className="h-3 w-14" />
        </div>
      ))}
    </div>
  );
}

function PreviewTile({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="rounded-[8px] border border-border bg-surface-2 px-3 py-2.5">
      <div className="text-[12px] text-text-2">{label}</div>
      <div className="tabular mt-0.5 text-[17px] font-semibold">{children}</div>
    </div>
  );
}

function PreviewDetails({ preview }: { preview: CleanupPreview }) {
  const home = useHomeFolder();
  const row = (item: CleanupPreviewItem) => (
    <div data-allowed={item.allowed} className="flex h-[34px] items-center gap-3 border-b border-border px-3 last:border-b-0">
      <Tooltip content={item.reasons.length > 0 ? <span className="whitespace-pre-line"><CodeText text={item.reasons.join('\n')} /></span> : item.path}>
        <span className={cx('min-w-0 flex-1 truncate font-mono text-[12px]', !item.allowed && 'text-text-3 line-through opacity-60')}>
          {shortenPath(item.path, home)}
        </span>
      </Tooltip>
      <span className="tabular shrink-0 text-[12px] text-text-2">{formatBytes(item.sizeBytes)}</span>
      <SafetyBadge level={item.level} />
    </div>
  );
  return (
    <>
      <div className="grid grid-cols-3 gap-2">
        <PreviewTile label="You are about to reclaim">{formatBytes(preview.totalBytes)}</PreviewTile>
        <PreviewTile label="Items">{formatNumber(preview.itemCount)}</PreviewTile>
        <PreviewTile label="Estimated risk">
          <SafetyBadge level={preview.estimatedRisk} />
        </PreviewTile>
      </div>
      <p className="text-text-2">
        {'Items are moved to the Trash, not deleted. You can undo this from the confirmation message or'}{' '}
        <strong className="text-text">Cleanup History</strong> until you empty the Trash.
      </p>
      {preview.warnings.map((warning) => (
        <p key={warning} className="flex items-start gap-2 text-warning">
          <AlertTriangle aria-hidden className="mt-0.5 size-3.5 shrink-0" />
          {warning}
        </p>
      ))}
      <div role="group" aria-label="Items to move" className="rounded-[8px] border border-border">
        <VirtualList items={preview.items} rowKey={(item) => item.path} renderRow={row} estimateSize={PREVIEW_ROW_HEIGHT} overscan={8} maxHeight={220} />
      </div>
    </>
  );
}
