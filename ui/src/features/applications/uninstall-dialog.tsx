// What uninstalling one application would remove, asked of the back end
// afresh each time the dialog opens, with the user's choice of items and the
// acknowledgement before anything moves.
import { AlertTriangle, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { applicationsApi, type ApplicationEntry, type UninstallItem, type UninstallPreview } from '../../api/applications';
import { Badge, SafetyBadge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Checkbox } from '../../components/ui/controls';
import { Modal } from '../../components/ui/dialogs';
import { Notice } from '../../components/ui/notice';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { useHomeFolder } from '../../lib/app-info';
import { VelmorError } from '../../lib/bridge';
import { readableMessage } from '../../lib/errors';
import { formatBytes, formatNumber, shortenPath } from '../../lib/format';
import { plural, SafetyCheckbox } from '../findings/parts';
import { isSelectable } from '../findings/selection';
import { AppIcon } from './app-icon';
import { CodeText } from '../../components/ui/code-text';

type Loaded = { preview: UninstallPreview | null; error: VelmorError | null };

// The items chosen when a preview arrives.
export function defaultChoice(preview: UninstallPreview): Set<string> {
  return new Set(preview.items.filter((item) => item.selectedByDefault && isSelectable(item.level)).map((item) => item.path));
}

// An InvalidArgument message reads as a sentence.
function shownError(error: VelmorError): VelmorError {
  return error.kind === 'InvalidArgument' ? new VelmorError(error.kind, readableMessage(error.message), error.path) : error;
}

const NOTHING_LOADED: Loaded = { preview: null, error: null };

// The preview of the application shown, asked for on every opening and on
// every reload, never cached; a reply for an earlier request is dropped.
function usePreview(app: ApplicationEntry | null) {
  const path = app?.path ?? null;
  const [loaded, setLoaded] = useState<Loaded>(NOTHING_LOADED);
  const [requested, setRequested] = useState<{ path: string | null; round: number }>({ path, round: 0 });
  if (requested.path !== path) {
    setRequested({ path, round: requested.round + 1 });
    setLoaded(NOTHING_LOADED);
  }
  const { round } = requested;
  useEffect(() => {
    if (path === null) return;
    let current = true;
    applicationsApi.uninstallPreview(path).then(
      (preview) => current && setLoaded({ preview, error: null }),
      (reason) => current && setLoaded({ preview: null, error: VelmorError.from(reason) }),
    );
    return () => {
      current = false;
    };
  }, [path, round]);
  // "Check again" keeps the preview shown until the new one arrives.
  const reload = useCallback((keepShown: boolean) => {
    if (!keepShown) setLoaded(NOTHING_LOADED);
    setRequested((previous) => ({ ...previous, round: previous.round + 1 }));
  }, []);
  return { ...loaded, reload };
}

export type UninstallDialogProps = {
  app: ApplicationEntry | null;
  onClose: () => void;
  // Starts the uninstall; rejects with the refusal.
  onConfirm: (appPath: string, name: string, paths: string[]) => Promise<void>;
  uninstalling: boolean;
};

export function UninstallDialog({ app, onClose, onConfirm, uninstalling }: UninstallDialogProps) {
  const { preview, error, reload } = usePreview(app);
  const [chosen, setChosen] = useState<{ preview: UninstallPreview | null; paths: Set<string> }>({ preview: null, paths: new Set() });
  const [acknowledged, setAcknowledged] = useState(false);
  const [refusal, setRefusal] = useState<VelmorError | null>(null);
  const [starting, setStarting] = useState(false);

  // A new preview brings its own default choice.
  const paths = chosen.preview === preview ? chosen.paths : preview === null ? new Set<string>() : defaultChoice(preview);
  if (chosen.preview !== preview) setChosen({ preview, paths });
  // Another application starts with nothing acknowledged and no error.
  const [shownFor, setShownFor] = useState<string | null>(null);
  const appPath = app?.path ?? null;
  if (appPath !== shownFor) {
    setShownFor(appPath);
    setAcknowledged(false);
    setRefusal(null);
  }

  const name = preview?.app.name ?? app?.name ?? '';
  const blocked = preview?.blockedReason != null;
  const running = preview?.isRunning ?? false;
  const selectable = preview?.items.filter((item) => isSelectable(item.level) && paths.has(item.path)) ?? [];
  const bytes = selectable.reduce((sum, item) => sum + item.sizeBytes, 0);
  const appChosen = preview !== null && paths.has(preview.app.path);
  const canConfirm = preview !== null && !blocked && !running && selectable.length > 0 && acknowledged && !starting && !uninstalling;

  const toggle = (item: UninstallItem, on: boolean) => {
    const next = new Set(paths);
    if (on) next.add(item.path);
    else next.delete(item.path);
    setChosen({ preview, paths: next });
  };
  const confirm = async () => {
    if (preview === null || !canConfirm) return;
    setRefusal(null);
    setStarting(true);
    try {
      await onConfirm(preview.app.path, name, selectable.map((item) => item.path));
      onClose();
    } catch (reason) {
      setRefusal(VelmorError.from(reason));
    } finally {
      setStarting(false);
    }
  };

  return (
    <Modal
      open={app !== null}
      onOpenChange={(open) => !open && onClose()}
      width={620}
      busy={starting}
      title={
        <>
          {app !== null && <AppIcon path={app.path} size={36} />}
          <span className="min-w-0 truncate">Uninstall {name}</span>
        </>
      }
      description={<span className="font-mono text-[12px]">{preview?.app.bundleId ?? app?.bundleId ?? ''}</span>}
      footer={
        <>
          <span aria-live="polite" className="mr-auto self-center text-text-2">
            {formatNumber(selectable.length)} selected · {formatBytes(bytes)}
          </span>
          <Button disabled={starting} onClick={onClose}>
            Cancel
          </Button>
          <Button variant="danger" disabled={!canConfirm} loading={starting} onClick={() => void confirm()}>
            {appChosen ? 'Uninstall' : 'Remove selected'}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {error !== null && (
          <>
            <InlineError error={shownError(error)} />
            <div>
              <Button icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={() => reload(false)}>
                Try again
              </Button>
            </div>
          </>
        )}
        {preview === null && error === null && <PreviewPlaceholder />}
        {preview !== null && (
          <>
            {running ? (
              <Notice
                tone="warning"
                icon={<AlertTriangle />}
                action={
                  <Button size="sm" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={() => reload(true)}>
                    Check again
                  </Button>
                }
              >
                <strong>Quit the app first.</strong> {name} is running. Quit it, then check again.
              </Notice>
            ) : (
              blocked && (
                <Notice tone="warning" icon={<AlertTriangle />}>
                  <strong>Can't uninstall.</strong> {preview.blockedReason}
                </Notice>
              )
            )}
            <p className="text-text-2">
              Velmor found {plural(preview.items.length, 'item', 'items')} that belong to {name}.{' '}
              {"Application data can hold documents you created in the app, so it's not selected unless you choose it."}
            </p>
            <ItemList items={preview.items} chosen={paths} onToggle={toggle} />
            <Notice tone="success">
              Everything is moved to the Trash, not deleted. You can undo from the confirmation message or Cleanup History until you empty
              the Trash.
            </Notice>
            <label className="flex items-start gap-2.5 rounded-[8px] border border-warning/30 bg-warning-soft p-3">
              <span className="mt-0.5">
                <Checkbox checked={acknowledged} onChange={setAcknowledged} label="I reviewed the items to remove" disabled={blocked || running} />
              </span>
              <span>
                I reviewed this list and want to move {appChosen ? `${name} and the selected items` : 'the selected items'} to the Trash.
              </span>
            </label>
          </>
        )}
        {refusal !== null && <InlineError error={shownError(refusal)} />}
      </div>
    </Modal>
  );
}

function ItemList({ items, chosen, onToggle }: { items: UninstallItem[]; chosen: ReadonlySet<string>; onToggle: (item: UninstallItem, on: boolean) => void }) {
  const home = useHomeFolder();
  return (
    <div role="group" aria-label="Items to remove" className="max-h-[300px] overflow-y-auto rounded-[8px] border border-border">
      {items.map((item) => {
        const selectable = isSelectable(item.level);
        return (
          <div key={item.path} className="flex items-start gap-3 border-b border-border px-3 py-2.5 last:border-b-0">
            <span className="mt-0.5">
              <SafetyCheckbox
                level={item.level}
                reasons={item.reasons}
                checked={selectable && chosen.has(item.path)}
                onChange={(on) => onToggle(item, on)}
                label={`Remove ${item.kind}: ${item.path}`}
              />
            </span>
            <div className="min-w-0 flex-1">
              <div className="flex flex-wrap items-center gap-1.5 font-medium">
                {item.kind}
                {selectable && !item.selectedByDefault && <Badge>Not selected by default</Badge>}
              </div>
              <div className="truncate font-mono text-[12px] text-text-2" title={item.path}>
                {shortenPath(item.path, home)}
              </div>
              {item.reasons.length > 0 && <div className="text-[12px] text-text-3"><CodeText text={item.reasons.join(' · ')} /></div>}
            </div>
            <span className="tabular shrink-0 text-[12px] text-text-2">{formatBytes(item.sizeBytes)}</span>
            <SafetyBadge level={item.level} />
          </div>
        );
      })}
    </div>
  );
}

function PreviewPlaceholder() {
  return (
    <div role="status" aria-busy="true" aria-label="Loading uninstall preview" className="flex flex-col gap-3 py-1">
      {Array.from({ length: 4 }, (_, index) => (
        <div key={index} className="flex items-center gap-3">
          <Skeleton className="size-4 shrink-0" />
          <Skeleton className="h-3 flex-1" />
          <Skeleton className="h-3 w-14" />
        </div>
      ))}
    </div>
  );
}
