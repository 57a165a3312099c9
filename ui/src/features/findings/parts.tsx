// Small pieces every finding list is built from: the safety-aware checkbox,
// the selection bar, the row keyboard handler and the page furniture around
// a scan's results.
import { AlertTriangle } from 'lucide-react';
import type { KeyboardEvent, ReactNode } from 'react';
import { Link } from 'react-router';
import type { SafetyLevel } from '../../api/scans';
import { Button } from '../../components/ui/button';
import { Checkbox } from '../../components/ui/controls';
import { Card } from '../../components/ui/frames';
import { Notice } from '../../components/ui/notice';
import { Skeleton } from '../../components/ui/progress';
import { HoverTooltip } from '../../components/ui/tooltip';
import { formatBytes, plural } from '../../lib/format';
import { isSelectable, protectedReasonText } from './selection';

export { plural };

export type SafetyCheckboxProps = {
  level: SafetyLevel;
  reasons: readonly string[];
  checked: boolean | 'indeterminate';
  onChange: (checked: boolean) => void;
  label: string;
};

// A plain checkbox for what may be selected; otherwise a disabled, empty box
// that says why.
export function SafetyCheckbox({ level, reasons, checked, onChange, label }: SafetyCheckboxProps) {
  if (isSelectable(level)) return <Checkbox checked={checked} onChange={onChange} label={label} />;
  const text = protectedReasonText(level, reasons);
  return (
    <HoverTooltip content={text}>
      <span className="inline-flex" onClick={(event) => event.stopPropagation()}>
        <Checkbox checked={false} onChange={() => undefined} label={`${label} is not selectable: ${text}`} disabled />
      </span>
    </HoverTooltip>
  );
}

// Arrow keys move between the rows of one list, Space toggles; only when the
// row itself has the focus, never when one of its controls has it.
export function handleRowKeyDown(event: KeyboardEvent<HTMLElement>, onToggle?: () => void): void {
  if (event.target !== event.currentTarget) return;
  if (event.key === ' ') {
    event.preventDefault();
    onToggle?.();
    return;
  }
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  const list = event.currentTarget.closest('[data-row-list]');
  if (list === null) return;
  const rows = [...list.querySelectorAll<HTMLElement>('[data-row]')].filter((row) => row.closest('[data-row-list]') === list);
  const index = rows.indexOf(event.currentTarget);
  const next = rows[index + (event.key === 'ArrowDown' ? 1 : -1)];
  if (next === undefined) return;
  event.preventDefault();
  next.focus();
}

export type SelectionBarProps = {
  count: number;
  bytes: number;
  onAction: () => void;
  onClear?: () => void;
  busy?: boolean;
  actionLabel?: string;
  hint?: ReactNode;
};

export function SelectionBar({ count, bytes, onAction, onClear, busy = false, actionLabel = 'Review & Clean', hint }: SelectionBarProps) {
  return (
    <div data-bottom-bar className="sticky bottom-0 z-10 mt-4 pb-4">
      <div className="flex items-center gap-3 rounded-[var(--radius-card)] border border-border bg-surface px-4 py-3 shadow-pop">
        <div className="min-w-0 flex-1">
          <p aria-live="polite" className="font-medium">
            {count > 0 ? (
              <>
                {plural(count, 'item', 'items')} selected<span className="text-text-2"> · {formatBytes(bytes)}</span>
              </>
            ) : (
              'No items selected'
            )}
          </p>
          {hint !== undefined && <p className="text-[12px] text-text-3">{hint}</p>}
        </div>
        {onClear !== undefined && count > 0 && (
          <Button variant="ghost" onClick={onClear}>
            Clear
          </Button>
        )}
        <Button variant="primary" disabled={count === 0} loading={busy} onClick={onAction}>
          {actionLabel}
        </Button>
      </div>
    </div>
  );
}

export function ResultsSkeleton({ tiles = 0 }: { tiles?: number }) {
  return (
    <div role="status" aria-busy="true" aria-label="Loading results" className="flex flex-col gap-4">
      {tiles > 0 && (
        <div className="grid gap-3" style={{ gridTemplateColumns: `repeat(${tiles}, minmax(0, 1fr))` }}>
          {Array.from({ length: tiles }, (_, index) => (
            <Card key={index} className="flex flex-col gap-2 p-4">
              <Skeleton className="h-6 w-24" />
              <Skeleton className="h-3 w-32" />
            </Card>
          ))}
        </div>
      )}
      <Card className="flex flex-col gap-4 p-4">
        {Array.from({ length: 6 }, (_, index) => (
          <div key={index} className="flex items-center gap-3">
            <Skeleton className="size-4 shrink-0" />
            <Skeleton className="h-3 flex-1" />
            <Skeleton className="h-3 w-16" />
          </div>
        ))}
      </Card>
    </div>
  );
}

export function ResultsToolbar({ summary, actions }: { summary: ReactNode; actions?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-2">
      <p className="min-w-0 flex-1 text-text-2">{summary}</p>
      {actions !== undefined && <div className="flex items-center gap-1">{actions}</div>}
    </div>
  );
}

export function ScanOptionsCard({ children, footer }: { children: ReactNode; footer?: ReactNode }) {
  return (
    <Card>
      <div className="flex flex-col gap-4 p-5">{children}</div>
      {footer !== undefined && <div className="flex flex-wrap items-center gap-3 border-t border-border px-5 py-3">{footer}</div>}
    </Card>
  );
}

export function OptionField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-[12px] font-medium text-text-2">{label}</span>
      {children}
    </div>
  );
}

export function SkippedLocationsNotice({ errors }: { errors: number }) {
  if (errors <= 0) return null;
  return (
    <Notice tone="warning" icon={<AlertTriangle />}>
      {plural(errors, 'location', 'locations')} couldn't be read and {errors === 1 ? 'was' : 'were'} skipped.{' '}
      <Link to="/privacy/permissions" className="font-medium text-accent underline-offset-2 hover:underline">
        Grant Full Disk Access
      </Link>{' '}
      to include them in future scans.
    </Notice>
  );
}
