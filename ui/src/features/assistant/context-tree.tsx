// The metadata context of the next AI request, as a tree of named rows.
// Values are shown as text, never as markup.
import { ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { cx } from '../../components/ui/tone';
import { formatBytes, formatNumber, formatRelativeTime } from '../../lib/format';

// "bytesSent30d" reads "Bytes sent30d", "last_scan_at" reads "Last scan at".
export function humaniseName(name: string): string {
  const spaced = name
    .replace(/_/g, ' ')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .toLowerCase()
    .trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

// The leaf's value as the user reads it; null for "Not available".
export function formatContextValue(name: string, value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'boolean') return value ? 'Yes' : 'No';
  if (typeof value === 'number') return /bytes$/i.test(name) ? formatBytes(value) : formatNumber(value);
  if (typeof value === 'string') {
    if (name.endsWith('At') && !Number.isNaN(Date.parse(value))) return formatRelativeTime(value);
    return value.replace(/_/g, ' ');
  }
  return String(value);
}

type Branch = Record<string, unknown> | unknown[];
const isBranch = (value: unknown): value is Branch => typeof value === 'object' && value !== null;

function entriesOf(value: Branch): [string, string, unknown][] {
  if (Array.isArray(value)) return value.map((item, index) => [String(index), `Item ${index + 1}`, item]);
  return Object.entries(value).map(([name, item]) => [name, humaniseName(name), item]);
}

function Rows({ value, depth }: { value: Branch; depth: number }) {
  const entries = entriesOf(value);
  if (entries.length === 0) return <div className="py-0.5 text-text-3 italic">Empty</div>;
  return (
    <ul className={cx(depth > 0 && 'ml-2 border-l border-border pl-2')}>
      {entries.map(([key, label, item]) => (
        <li key={key}>{isBranch(item) ? <BranchRow label={label} value={item} depth={depth} /> : <Leaf name={Array.isArray(value) ? label : key} label={label} value={item} />}</li>
      ))}
    </ul>
  );
}

function Leaf({ name, label, value }: { name: string; label: string; value: unknown }) {
  const shown = formatContextValue(name, value);
  return (
    <div className="flex items-baseline gap-2 py-0.5">
      <span className="min-w-0 flex-1 truncate text-text-2">{label}</span>
      <span className={cx('max-w-[60%] text-right break-words whitespace-pre-wrap', shown === null ? 'text-text-3 italic' : 'text-text')}>
        {shown ?? 'Not available'}
      </span>
    </div>
  );
}

function BranchRow({ label, value, depth }: { label: string; value: Branch; depth: number }) {
  const [open, setOpen] = useState(depth === 0);
  const count = Array.isArray(value) ? value.length : null;
  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center gap-1 rounded-[5px] py-0.5 text-left hover:bg-surface-hover"
      >
        <ChevronRight aria-hidden className={cx('size-3.5 shrink-0 text-text-3 transition-transform', open && 'rotate-90')} />
        <span className="min-w-0 flex-1 truncate font-medium">{label}</span>
        {count !== null && (
          <span className="text-[11px] text-text-3">
            {formatNumber(count)} {count === 1 ? 'item' : 'items'}
          </span>
        )}
      </button>
      {open && <Rows value={value} depth={depth + 1} />}
    </div>
  );
}

export function ContextTree({ context }: { context: unknown }) {
  if (!isBranch(context)) return <Leaf name="" label="Context" value={context} />;
  return (
    <div className="text-[12px]">
      <Rows value={context} depth={0} />
    </div>
  );
}
