// The header: the search button that opens the command palette, and the
// recent-activity menu.
import { useQuery } from '@tanstack/react-query';
import { Bell, Search, ShieldExclamationPoint, Trash, type LucideIcon } from 'lucide-react';
import { Link } from 'react-router';
import type { CleanupOperation } from '../api/cleanup';
import type { SecurityEvent } from '../api/security';
import { ShortcutKeys } from '../components/ui/badges';
import { Popover, PopoverClose } from '../components/ui/popover';
import { cleanupHistoryQuery } from '../features/cleanup/queries';
import { threatHistoryQuery } from '../features/security/queries';
import { isDesktopRuntime } from '../lib/bridge';
import { isFeatureEnabled } from '../lib/edition';
import { formatBytes, formatRelativeTime } from '../lib/format';
import { startWindowDrag } from '../lib/shell';
import { primaryModifierLabel } from './keys';
import { useUiStore } from './ui-store';

// An edition without AI does not offer to ask it.
const searchHint = isFeatureEnabled('ai') ? 'Search files, apps and settings, or ask Velmor AI…' : 'Search files, apps and settings…';

export interface ActivityRow {
  id: string;
  icon: LucideIcon;
  title: string;
  detail: string;
  createdAt: string;
  route: string;
}

const ACTIVITY_ROWS = 8;
// How many of each kind the menu reads.
const ACTIVITY_READ = 5;

// Cleanups and security events in one list, newest first by their timestamp
// texts, at most 8.
export function buildActivityRows(
  cleanups: readonly CleanupOperation[],
  events: readonly SecurityEvent[],
): ActivityRow[] {
  const rows: ActivityRow[] = [
    ...cleanups.map((operation) => ({
      id: `cleanup-${operation.id}`,
      icon: Trash,
      title: operation.summary,
      detail: formatBytes(operation.totalBytes),
      createdAt: operation.createdAt,
      route: '/clean/history',
    })),
    ...events.map((event) => ({
      id: `security-${event.id}`,
      icon: ShieldExclamationPoint,
      title: event.title,
      detail: event.detail ?? '',
      createdAt: event.createdAt,
      route: '/protect/history',
    })),
  ];
  rows.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  return rows.slice(0, ACTIVITY_ROWS);
}

export function hasSevereEvent(events: readonly SecurityEvent[]): boolean {
  return events.some((event) => event.severity === 'high' || event.severity === 'critical');
}

const NONE: never[] = [];

export function ActivityMenu() {
  const cleanups = useQuery({ ...cleanupHistoryQuery(ACTIVITY_READ), enabled: isDesktopRuntime });
  const events = useQuery({ ...threatHistoryQuery(ACTIVITY_READ), enabled: isDesktopRuntime });
  const rows = buildActivityRows(cleanups.data ?? NONE, events.data ?? NONE);
  const alert = hasSevereEvent(events.data ?? NONE);

  return (
    <Popover
      align="end"
      sideOffset={8}
      width={340}
      className="p-1.5"
      trigger={
        <button
          type="button"
          aria-label="Activity"
          className="no-drag relative inline-flex size-8 items-center justify-center rounded-[7px] text-text-2 hover:bg-surface-hover hover:text-text"
        >
          <Bell aria-hidden className="size-4" />
          {alert && (
            <span data-testid="activity-alert" aria-hidden className="absolute top-1.5 right-1.5 size-2 rounded-full border-2 border-bg bg-danger" />
          )}
        </button>
      }
    >
      <h2 className="px-2.5 pt-1.5 pb-2 text-[13px] font-semibold">Recent activity</h2>
      {rows.length === 0 ? (
        <p className="px-2.5 pb-3 text-[12px] text-text-3">No activity yet. Scans and cleanups will appear here.</p>
      ) : (
        <ul className="flex flex-col">
          {rows.map((row) => {
            const Icon = row.icon;
            return (
              <li key={row.id}>
                <PopoverClose>
                  <Link to={row.route} className="flex items-start gap-2.5 rounded-[8px] px-2.5 py-2 hover:bg-surface-hover">
                    <Icon aria-hidden className="mt-0.5 size-4 shrink-0 text-text-2" />
                    <span className="min-w-0">
                      <span className="block truncate text-[13px]">{row.title}</span>
                      <span className="block truncate text-[12px] text-text-3">
                        {[row.detail, formatRelativeTime(row.createdAt)].filter((part) => part !== '').join(' · ')}
                      </span>
                    </span>
                  </Link>
                </PopoverClose>
              </li>
            );
          })}
        </ul>
      )}
    </Popover>
  );
}

export function Header() {
  const paletteOpen = useUiStore((state) => state.commandPaletteOpen);
  const setCommandPalette = useUiStore((state) => state.setCommandPalette);
  return (
    <header
      data-drag-region
      onMouseDown={startWindowDrag}
      className="drag-region flex h-12 shrink-0 items-center gap-3 border-b border-border px-4"
    >
      <div className="flex min-w-0 flex-1 justify-center">
        <button
          type="button"
          aria-label="Search or run a command"
          aria-haspopup="dialog"
          aria-expanded={paletteOpen}
          onClick={() => setCommandPalette(true)}
          className="no-drag flex h-8 w-full max-w-[480px] items-center gap-2 rounded-[8px] border border-border bg-surface px-2.5 text-left text-[13px] text-text-3 transition-colors hover:border-border-strong"
        >
          <Search aria-hidden className="size-4 shrink-0" />
          <span className="min-w-0 flex-1 truncate">{searchHint}</span>
          <ShortcutKeys keys={[primaryModifierLabel, 'K']} />
        </button>
      </div>
      <ActivityMenu />
    </header>
  );
}
