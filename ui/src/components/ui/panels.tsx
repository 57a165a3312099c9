import { AlertTriangle, CircleAlert, CircleCheck, Construction, Info, Monitor, RefreshCw } from 'lucide-react';
import type { AriaRole, ReactNode } from 'react';
import { VelmorError } from '../../lib/bridge';
import { describeError } from '../../lib/errors';
import { Button } from './button';
import { cx } from './tone';

export type EmptyStateProps = { icon: ReactNode; title: string; description?: ReactNode; action?: ReactNode };

export function EmptyState({ icon, title, description, action }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center gap-2 px-6 py-10 text-center animate-fade-in">
      <span aria-hidden className="mb-1 inline-flex size-12 items-center justify-center rounded-[12px] border border-border bg-surface text-text-2">
        {icon}
      </span>
      <h3 className="text-[15px] font-semibold">{title}</h3>
      {description !== undefined && <p className="max-w-sm text-[13px] text-text-3">{description}</p>}
      {action !== undefined && <div className="mt-2">{action}</div>}
    </div>
  );
}

export function NotYetAvailablePanel({ feature, description }: { feature: string; description: ReactNode }) {
  return (
    <div className="flex items-start gap-3 rounded-[var(--radius-card)] border border-dashed border-border-strong bg-surface-2 p-4">
      <Construction aria-hidden className="mt-0.5 size-5 text-text-2" />
      <div>
        <div className="font-semibold">{feature}</div>
        <div className="text-[11px] tracking-wide text-text-3 uppercase">Not yet available</div>
        <p className="mt-1 text-text-2">{description}</p>
      </div>
    </div>
  );
}

export type CalloutTone = 'info' | 'success' | 'warning' | 'danger';
const calloutStyle: Record<CalloutTone, { edge: string; text: string; glyph: ReactNode }> = {
  info: { edge: 'border-l-accent', text: 'text-accent', glyph: <Info aria-hidden className="size-4" /> },
  success: { edge: 'border-l-success', text: 'text-success', glyph: <CircleCheck aria-hidden className="size-4" /> },
  warning: { edge: 'border-l-warning', text: 'text-warning', glyph: <AlertTriangle aria-hidden className="size-4" /> },
  danger: { edge: 'border-l-danger', text: 'text-danger', glyph: <AlertTriangle aria-hidden className="size-4" /> },
};

export type CalloutProps = { tone?: CalloutTone; title?: ReactNode; children?: ReactNode; icon?: ReactNode; role?: AriaRole };

export function Callout({ tone = 'info', title, children, icon, role }: CalloutProps) {
  const style = calloutStyle[tone];
  return (
    <div
      role={role ?? (tone === 'danger' ? 'alert' : undefined)}
      data-tone={tone}
      className={cx('flex gap-2.5 rounded-[8px] border border-l-[3px] border-border bg-surface p-3', style.edge)}
    >
      <span className={cx('mt-0.5 shrink-0', style.text)}>{icon ?? style.glyph}</span>
      <div className="min-w-0">
        {title !== undefined && <div className="font-semibold">{title}</div>}
        {children !== undefined && <div className="text-text-2">{children}</div>}
      </div>
    </div>
  );
}

export type FieldMessageProps = { id?: string; error?: string | null; success?: string | null; hint?: string | null };

// Error wins over success, success over hint; nothing when all are empty.
export function FieldMessage({ id, error, success, hint }: FieldMessageProps) {
  if (error) {
    return (
      <p id={id} className="mt-1 flex items-center gap-1 text-[12px] text-danger">
        <CircleAlert aria-hidden className="size-3.5" />
        {error}
      </p>
    );
  }
  if (success) {
    return (
      <p id={id} className="mt-1 flex items-center gap-1 text-[12px] text-success">
        <CircleCheck aria-hidden className="size-3.5" />
        {success}
      </p>
    );
  }
  if (hint) {
    return (
      <p id={id} className="mt-1 text-[12px] text-text-2">
        {hint}
      </p>
    );
  }
  return null;
}

export type ErrorStateProps = { error: unknown; onRetry?: () => void; className?: string };

export function ErrorState({ error, onRetry, className }: ErrorStateProps) {
  const { title, description } = describeError(error);
  const needsDesktop = VelmorError.from(error).kind === 'DesktopRuntimeRequired';
  return (
    <div role="alert" className={cx('flex w-full flex-col items-center gap-2 px-6 py-10 text-center', className)}>
      <span
        aria-hidden
        className={cx(
          'mb-1 inline-flex size-12 items-center justify-center rounded-[12px] border border-border',
          needsDesktop ? 'bg-surface-hover text-text-2' : 'bg-danger-soft text-danger',
        )}
      >
        {needsDesktop ? <Monitor className="size-5" /> : <AlertTriangle className="size-5" />}
      </span>
      <h3 className="text-[15px] font-semibold">{title}</h3>
      <p className="max-w-md text-text-2">{description}</p>
      {onRetry !== undefined && !needsDesktop && (
        <Button icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={onRetry} className="mt-2">
          Try again
        </Button>
      )}
    </div>
  );
}

export function InlineError({ error }: { error: unknown }) {
  const { title, description } = describeError(error);
  return (
    <div role="alert" className="flex gap-2 rounded-[8px] border border-l-[3px] border-border border-l-danger bg-danger-soft p-3">
      <AlertTriangle aria-hidden className="mt-0.5 size-4 shrink-0 text-danger" />
      <div>
        <div className="font-semibold">{title}</div>
        <div className="text-text-2">{description}</div>
      </div>
    </div>
  );
}
