// What the Cleanup History page reads from an operation: whether it can be
// undone, which items can be put back, the day it belongs to, and the words
// and tones of sources and statuses.
import type { CleanupItem, CleanupOperation } from '../../api/cleanup';
import type { Tone } from '../../components/ui/tone';
import { dateTimeFormat } from '../../lib/format';

export function canUndoOperation(
  operation: Pick<CleanupOperation, 'reversible' | 'status' | 'kind'> & { items: readonly Pick<CleanupItem, 'status'>[] },
): boolean {
  return (
    operation.reversible &&
    (operation.status === 'completed' || operation.status === 'partial') &&
    (operation.kind === 'trash' || operation.kind === 'move') &&
    operation.items.some(isRestorableItem)
  );
}

export function isRestorableItem(item: Pick<CleanupItem, 'status'>): boolean {
  return item.status === 'done';
}

const DAY_MS = 86_400_000;

// Days between two local calendar dates, counted on their UTC midnights so a
// daylight-saving change does not make a day 23 or 25 hours long.
function calendarDaysBetween(earlier: Date, later: Date): number {
  const a = Date.UTC(earlier.getFullYear(), earlier.getMonth(), earlier.getDate());
  const b = Date.UTC(later.getFullYear(), later.getMonth(), later.getDate());
  return Math.round((b - a) / DAY_MS);
}

export function dayLabel(time: string | number, now: Date = new Date()): string {
  const moment = new Date(typeof time === 'number' ? time * 1000 : Date.parse(time));
  if (Number.isNaN(moment.getTime())) return 'Unknown date';
  const days = calendarDaysBetween(moment, now);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  const options: Intl.DateTimeFormatOptions = { month: 'long', day: 'numeric' };
  if (days > 0 && days < 7) options.weekday = 'long';
  if (moment.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return dateTimeFormat(options).format(moment);
}

// Rule-based organizer moves are recorded as `organizer`; they read like the
// Downloads organizer's.
export const cleanupSourceLabels: Readonly<Record<string, string>> = {
  smart_clean: 'Smart Clean',
  large_files: 'Large Files',
  duplicates: 'Duplicates',
  old_files: 'Old Files',
  developer: 'Developer Clean',
  uninstall: 'Uninstall',
  ai: 'Velmor AI',
  downloads: 'Organize',
  organizer: 'Organize',
};

export function sourceLabel(source: string): string {
  return Object.hasOwn(cleanupSourceLabels, source) ? (cleanupSourceLabels[source] ?? source) : source;
}

type Badge = { text: string; tone: Tone };

const operationBadges: Readonly<Record<string, Badge>> = {
  completed: { text: 'Completed', tone: 'success' },
  partial: { text: 'Partly completed', tone: 'warning' },
  failed: { text: 'Nothing moved', tone: 'danger' },
  undone: { text: 'Undone', tone: 'neutral' },
  partially_undone: { text: 'Partly restored', tone: 'violet' },
};

export function operationBadge(status: string): Badge {
  return (Object.hasOwn(operationBadges, status) ? operationBadges[status] : undefined) ?? { text: status, tone: 'neutral' };
}

const itemBadges: Readonly<Record<string, Badge>> = {
  failed: { text: 'Failed', tone: 'danger' },
  skipped: { text: 'Skipped', tone: 'neutral' },
  restored: { text: 'Restored', tone: 'success' },
  restore_failed: { text: 'Restore failed', tone: 'danger' },
  // Recorded before a move and settled once it is done (or at the next start after a crash).
  pending: { text: 'Moving', tone: 'neutral' },
  restoring: { text: 'Putting back', tone: 'neutral' },
};

export function itemBadge(status: string, kind: CleanupOperation['kind']): Badge {
  if (status === 'done') return { text: kind === 'move' ? 'Moved' : 'In Trash', tone: 'accent' };
  return (Object.hasOwn(itemBadges, status) ? itemBadges[status] : undefined) ?? { text: status, tone: 'neutral' };
}

const errorTexts: Readonly<Record<string, string>> = {
  ProtectedPath: 'Protected location — skipped',
  BlockedPath: 'Blocked location — skipped',
  ReviewNotAcknowledged: 'Needed review acknowledgement — skipped',
  FileNotFound: 'No longer existed',
  PermissionDenied: 'Permission denied',
  FileLocked: 'In use by another app',
  NotReversible: 'No longer in the Trash',
};

export function errorKindText(kind: string): string {
  return (Object.hasOwn(errorTexts, kind) ? errorTexts[kind] : undefined) ?? kind;
}
