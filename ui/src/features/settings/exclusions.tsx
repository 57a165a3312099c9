// What no cleanup may ever touch: the list, one removal at a time, and the
// dialog that adds an exclusion.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { AppWindow, Ban, FileType, Folder, Plus, X, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { toast } from 'sonner';
import { cleanupApi, type Exclusion, type ExclusionKind } from '../../api/cleanup';
import { Button, IconButton } from '../../components/ui/button';
import { SegmentedControl, TextInput } from '../../components/ui/controls';
import { Modal } from '../../components/ui/dialogs';
import { Card } from '../../components/ui/frames';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { LongList } from '../../components/ui/virtual-list';
import { useHomeFolder } from '../../lib/app-info';
import { VelmorError, isDesktopRuntime } from '../../lib/bridge';
import { describeError, readableMessage } from '../../lib/errors';
import { formatDate, shortenPath } from '../../lib/format';
import { openFolderDialog } from '../../lib/shell';
import { SectionHeading } from './blocks';
import { exclusionsQuery } from './queries';

type KindMeta = { label: string; placeholder: string; hint: string; icon: LucideIcon };

export const ExclusionKindMeta: Record<ExclusionKind, KindMeta> = {
  path: {
    label: 'Folder or file',
    placeholder: '/home/you/Projects/keep',
    hint: 'An absolute path. Everything inside is never suggested for cleanup.',
    icon: Folder,
  },
  extension: { label: 'File extension', placeholder: 'psd', hint: 'Letters and digits only, without the dot.', icon: FileType },
  application: { label: 'Application', placeholder: 'com.vendor.App', hint: "The app's desktop-file ID, such as org.gnome.Nautilus.", icon: AppWindow },
};

const kindOptions = (Object.keys(ExclusionKindMeta) as ExclusionKind[]).map((kind) => ({ value: kind, label: ExclusionKindMeta[kind].label }));

export function exclusionValueText({ kind, value }: Pick<Exclusion, 'kind' | 'value'>, home?: string): string {
  if (kind === 'path') return shortenPath(value, home);
  return kind === 'extension' ? `.${value}` : value;
}

// The back end's own rule for a value it refuses; the shared text for the rest.
export function addRefusalText(error: unknown): string {
  const converted = VelmorError.from(error);
  if (converted.kind === 'InvalidArgument' || converted.kind === 'InvalidPath') return readableMessage(converted.message);
  return describeError(converted).description;
}

export function ExclusionsSection() {
  const [adding, setAdding] = useState(false);
  // The exclusion just added: its row takes the focus once the list shows it.
  const [added, setAdded] = useState<string | null>(null);
  return (
    <div>
      <SectionHeading
        title="Exclusions"
        description="Folders, file types and apps Velmor must never clean."
        action={
          <Button variant="primary" icon={<Plus aria-hidden className="size-3.5" />} onClick={() => setAdding(true)}>
            Add Exclusion
          </Button>
        }
      />
      <Card>
        <ExclusionList focusId={added} />
      </Card>
      <AddExclusionDialog open={adding} onOpenChange={setAdding} onAdded={setAdded} />
    </div>
  );
}

const ROW_HEIGHT = 58;

function ExclusionList({ focusId }: { focusId: string | null }) {
  const client = useQueryClient();
  const exclusions = useQuery(exclusionsQuery);
  const home = useHomeFolder();
  const remove = useMutation({
    mutationFn: (exclusion: Exclusion) => cleanupApi.removeExclusion(exclusion.id),
    onSuccess: () => toast.success('Exclusion removed'),
    onError: (error) => {
      const { title, description } = describeError(error);
      toast.error(title, { description });
    },
    onSettled: () => client.invalidateQueries({ queryKey: exclusionsQuery.queryKey }),
  });

  if (exclusions.isPending && !exclusions.isError) {
    return (
      <div role="status" aria-label="Loading exclusions" className="flex flex-col gap-4 p-4">
        {[0, 1, 2].map((row) => (
          <Skeleton key={row} className="h-9 w-full" />
        ))}
      </div>
    );
  }
  if (exclusions.data === undefined) return <ErrorState error={exclusions.error} onRetry={() => void exclusions.refetch()} />;
  if (exclusions.data.length === 0) {
    return (
      <EmptyState
        icon={<Ban className="size-5" />}
        title="No exclusions"
        description="System and personal locations are already protected by Velmor's safety engine. Add anything else you want to keep untouched."
      />
    );
  }
  return (
    <LongList
      role="list"
      aria-label="Exclusions"
      items={exclusions.data}
      rowKey={(exclusion) => exclusion.id}
      estimateSize={ROW_HEIGHT}
      fixedSize
      overscan={8}
      plainLimit={200}
      maxHeight={560}
      renderRow={(exclusion) => (
        <ExclusionRow
          exclusion={exclusion}
          home={home}
          focused={exclusion.id === focusId}
          removing={remove.isPending}
          onRemove={() => remove.mutate(exclusion)}
        />
      )}
    />
  );
}

type ExclusionRowProps = { exclusion: Exclusion; home?: string; focused: boolean; removing: boolean; onRemove: () => void };

function ExclusionRow({ exclusion, home, focused, removing, onRemove }: ExclusionRowProps) {
  const meta = ExclusionKindMeta[exclusion.kind];
  const Icon = meta.icon;
  const value = exclusionValueText(exclusion, home);
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (focused) row.current?.focus();
  }, [focused]);
  return (
    <div
      ref={row}
      role="listitem"
      tabIndex={focused ? -1 : undefined}
      className="flex items-center gap-3 border-b border-border px-4 outline-none focus-visible:bg-accent-soft"
      style={{ height: ROW_HEIGHT }}
    >
      <Icon aria-hidden className="size-4 shrink-0 text-text-2" />
      <div className="min-w-0 flex-1">
        <div title={exclusion.value} className="selectable truncate font-mono text-[12.5px]">
          {value}
        </div>
        <div className="truncate text-[12px] text-text-3">
          {`${meta.label} · Added ${formatDate(exclusion.createdAt)}${exclusion.note !== null ? ` · ${exclusion.note}` : ''}`}
        </div>
      </div>
      <IconButton label={`Remove exclusion ${value}`} size="sm" icon={<X aria-hidden className="size-3.5" />} disabled={removing} onClick={onRemove} />
    </div>
  );
}

type AddExclusionDialogProps = { open: boolean; onOpenChange: (open: boolean) => void; onAdded: (id: string) => void };

function AddExclusionDialog({ open, onOpenChange, onAdded }: AddExclusionDialogProps) {
  const client = useQueryClient();
  const [kind, setKind] = useState<ExclusionKind>('path');
  const [value, setValue] = useState('');
  const [note, setNote] = useState('');
  const [failure, setFailure] = useState<string | null>(null);
  const add = useMutation({
    mutationFn: () => cleanupApi.addExclusion(kind, value.trim(), note.trim() === '' ? null : note.trim()),
    onSuccess: (exclusion) => {
      toast.success('Exclusion added');
      onAdded(exclusion.id);
      void client.invalidateQueries({ queryKey: exclusionsQuery.queryKey });
      setValue('');
      setNote('');
      onOpenChange(false);
    },
    onError: (error) => setFailure(addRefusalText(error)),
  });
  const meta = ExclusionKindMeta[kind];
  const canAdd = value.trim() !== '' && !add.isPending;

  const submit = () => {
    if (!canAdd) return;
    setFailure(null);
    add.mutate();
  };
  const onValueKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    submit();
  };
  const choose = async () => {
    const chosen = await openFolderDialog({ title: 'Choose a folder to exclude', multiple: false }).catch(() => null);
    const path = chosen?.[0];
    if (path !== undefined) setValue(path);
  };
  const close = (next: boolean) => {
    if (!next) setFailure(null);
    onOpenChange(next);
  };

  return (
    <Modal
      open={open}
      onOpenChange={close}
      busy={add.isPending}
      title="Add exclusion"
      description="Excluded items are never suggested or removed by any cleanup."
      footer={
        <>
          <Button onClick={() => close(false)} disabled={add.isPending}>
            Cancel
          </Button>
          <Button variant="primary" disabled={!canAdd} loading={add.isPending} onClick={submit}>
            Add
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <SegmentedControl
          label="Exclusion type"
          value={kind}
          options={kindOptions}
          onChange={(next) => {
            setKind(next);
            setValue('');
            setFailure(null);
          }}
        />
        <div>
          <label htmlFor="exclusion-value" className="mb-1 block text-[13px] font-medium">
            {meta.label}
          </label>
          <div className="flex gap-2">
            <TextInput
              id="exclusion-value"
              autoFocus
              value={value}
              placeholder={meta.placeholder}
              spellCheck={false}
              aria-describedby="exclusion-hint"
              onChange={(event) => setValue(event.target.value)}
              onKeyDown={onValueKey}
              className="font-mono"
            />
            {kind === 'path' && (
              <Button disabled={!isDesktopRuntime} onClick={() => void choose()}>
                Choose…
              </Button>
            )}
          </div>
          <p id="exclusion-hint" className="mt-1 text-[12px] text-text-3">
            {meta.hint}
          </p>
        </div>
        <div>
          <label htmlFor="exclusion-note" className="mb-1 block text-[13px] font-medium">
            Note (optional)
          </label>
          <TextInput id="exclusion-note" value={note} placeholder="Why this is excluded" onChange={(event) => setNote(event.target.value)} />
        </div>
        {failure !== null && (
          <p role="alert" className="text-[13px] text-danger">
            {failure}
          </p>
        )}
      </div>
    </Modal>
  );
}
