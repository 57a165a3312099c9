import { AlertTriangle, X } from 'lucide-react';
import { Dialog, VisuallyHidden } from 'radix-ui';
import { useId, useRef, useState, type ReactNode, type RefObject } from 'react';
import { Button } from './button';
import { useFocusReturn } from './focus-return';
import { TextInput } from './controls';

type ShellProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  width?: number;
  // The element focused on open; the first focusable one when not given.
  initialFocus?: RefObject<HTMLElement | null>;
  // While busy (the work it started still runs) nothing dismisses the
  // dialog: Escape, the backdrop, the close button and Cancel are inert.
  busy?: boolean;
  children: ReactNode;
};

// The dimmed backdrop, the panel, its title, description and close button.
// Escape, the close button and a click on the backdrop close it unless busy.
function ModalShell({ open, onOpenChange, title, description, width = 520, initialFocus, busy = false, children }: ShellProps) {
  const focusReturn = useFocusReturn(initialFocus);
  const holdWhileBusy = (event: Event) => {
    if (busy) event.preventDefault();
  };
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next || !busy) && onOpenChange(next)}>
      <Dialog.Portal>
        <Dialog.Overlay data-testid="modal-backdrop" className="fixed inset-0 z-40 bg-[var(--backdrop)] backdrop-blur-[2px] animate-fade-in" />
        <Dialog.Content
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[85vh] -translate-x-1/2 -translate-y-1/2 flex-col rounded-[var(--radius-card)] border border-border bg-surface text-text shadow-pop outline-none animate-fade-in"
          style={{ width: `min(${width}px, calc(100vw - 48px))` }}
          aria-busy={busy || undefined}
          onEscapeKeyDown={holdWhileBusy}
          onInteractOutside={holdWhileBusy}
          {...focusReturn}
        >
          <div className="flex items-start gap-3 px-5 pt-5 pb-3">
            <div className="min-w-0 flex-1">
              <Dialog.Title className="flex items-center gap-2 text-[16px] font-semibold">{title}</Dialog.Title>
              {description !== undefined ? (
                <Dialog.Description className="mt-1 text-text-2">{description}</Dialog.Description>
              ) : (
                <VisuallyHidden.Root>
                  <Dialog.Description>Dialog</Dialog.Description>
                </VisuallyHidden.Root>
              )}
            </div>
            <Dialog.Close
              aria-label="Close"
              disabled={busy}
              className="inline-flex size-7 items-center justify-center rounded-[7px] text-text-2 hover:bg-surface-hover disabled:cursor-not-allowed disabled:opacity-50"
            >
              <X aria-hidden className="size-4" />
            </Dialog.Close>
          </div>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function ModalBody({ children }: { children: ReactNode }) {
  return <div className="min-h-0 flex-1 overflow-y-auto px-5 pb-4">{children}</div>;
}

function ModalFooter({ children }: { children: ReactNode }) {
  return <div className="flex justify-end gap-2 border-t border-border px-5 py-3">{children}</div>;
}

export type ModalProps = Omit<ShellProps, 'children'> & { children?: ReactNode; footer?: ReactNode };

export function Modal({ children, footer, ...shell }: ModalProps) {
  return (
    <ModalShell {...shell}>
      <ModalBody>{children}</ModalBody>
      {footer !== undefined && <ModalFooter>{footer}</ModalFooter>}
    </ModalShell>
  );
}

export type ConfirmDialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  confirmLabel?: string;
  onConfirm: () => void;
  loading?: boolean;
  confirmDisabled?: boolean;
  busy?: boolean;
  width?: number;
  // The confirm button is drawn in the danger style, for an action that
  // destroys something.
  destructive?: boolean;
  children?: ReactNode;
};

export function ConfirmDialog({
  confirmLabel = 'Confirm',
  onConfirm,
  loading = false,
  confirmDisabled = false,
  destructive = false,
  children,
  ...shell
}: ConfirmDialogProps) {
  return (
    <Modal
      {...shell}
      footer={
        <>
          <Dialog.Close asChild>
            <Button disabled={shell.busy}>Cancel</Button>
          </Dialog.Close>
          <Button variant={destructive ? 'danger' : 'primary'} loading={loading} disabled={confirmDisabled} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      {children}
    </Modal>
  );
}

export type TypedConfirmDialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  confirmLabel: string;
  confirmWord?: string;
  onConfirm: () => void;
  loading?: boolean;
  busy?: boolean;
  irreversible?: boolean;
  children?: ReactNode;
};

// The typed text lives inside the dialog's content, which is unmounted when
// the dialog closes: closing always empties the field.
function TypedConfirmContent({
  description,
  confirmLabel,
  confirmWord,
  onConfirm,
  loading,
  busy,
  irreversible,
  fieldRef,
  children,
}: Required<Pick<TypedConfirmDialogProps, 'confirmLabel' | 'confirmWord' | 'onConfirm' | 'loading' | 'busy' | 'irreversible'>> &
  Pick<TypedConfirmDialogProps, 'description' | 'children'> & { fieldRef: RefObject<HTMLInputElement | null> }) {
  const [typed, setTyped] = useState('');
  const fieldId = useId();
  const matches = typed === confirmWord;
  return (
    <>
      <ModalBody>
        <div className="flex flex-col gap-3">
          {description !== undefined && <div className="text-text-2">{description}</div>}
          {irreversible && <p className="rounded-[7px] bg-danger-soft px-3 py-2 text-danger">This cannot be undone.</p>}
          {children}
          <div className="flex flex-col gap-1.5">
            <label htmlFor={fieldId} className="text-[12px] text-text-2">
              Type <strong className="text-text">{confirmWord}</strong> to confirm
            </label>
            <TextInput
              id={fieldId}
              ref={fieldRef}
              aria-label="Confirmation"
              autoComplete="off"
              spellCheck={false}
              value={typed}
              onChange={(event) => setTyped(event.target.value)}
            />
          </div>
        </div>
      </ModalBody>
      <ModalFooter>
        <Dialog.Close asChild>
          <Button disabled={busy}>Cancel</Button>
        </Dialog.Close>
        <Button variant="danger" loading={loading} disabled={!matches} onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </ModalFooter>
    </>
  );
}

export function TypedConfirmDialog({
  open,
  onOpenChange,
  title,
  confirmWord = 'DELETE',
  loading = false,
  busy = false,
  irreversible = true,
  ...content
}: TypedConfirmDialogProps) {
  const fieldRef = useRef<HTMLInputElement | null>(null);
  return (
    <ModalShell
      open={open}
      onOpenChange={onOpenChange}
      initialFocus={fieldRef}
      busy={busy}
      title={
        <>
          <AlertTriangle aria-hidden className="size-4 text-danger" />
          {title}
        </>
      }
    >
      <TypedConfirmContent fieldRef={fieldRef} confirmWord={confirmWord} loading={loading} busy={busy} irreversible={irreversible} {...content} />
    </ModalShell>
  );
}
