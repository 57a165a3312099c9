// The sidebar: brand, navigation, account, storage, running tasks.
import { useQuery } from '@tanstack/react-query';
import { CircleUserRound, HardDrive, PanelLeftClose, PanelLeftOpen } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Link, useLocation } from 'react-router';
import type { CloudStatus } from '../api/cloud';
import { Logo } from '../components/ui/frames';
import { ProgressBar } from '../components/ui/progress';
import { Tooltip } from '../components/ui/tooltip';
import { cx, type Tone } from '../components/ui/tone';
import { cloudStatusQuery } from '../features/cloud/queries';
import { activeJobsQuery } from '../features/jobs/queries';
import { storageBarTone } from '../features/storage/disk-space';
import { storageSummaryQuery } from '../features/storage/queries';
import { productName, productSlogan } from '../lib/brand';
import { isDesktopRuntime } from '../lib/bridge';
import { isFeatureEnabled } from '../lib/edition';
import { formatBytes } from '../lib/format';
import { startWindowDrag } from '../lib/shell';
import { shortcutText } from './keys';
import { isNavEntryActive, navGroups, type NavEntry } from './navigation';
import { useUiStore } from './ui-store';

export { storageBarTone };

export function StorageCard() {
  const { data } = useQuery({
    ...storageSummaryQuery,
    refetchInterval: 60_000,
    enabled: isDesktopRuntime,
  });
  const volume = data?.volume;
  if (volume === undefined) return null;
  const tone = storageBarTone(volume);
  return (
    <section aria-label="Storage" data-testid="storage-card" className="rounded-[10px] border border-border bg-surface p-3">
      <div className="mb-2 flex items-center gap-1.5 text-[12px]">
        <HardDrive aria-hidden className="size-3.5 text-text-2" />
        <span className="font-medium">Storage</span>
        <span className="tabular ml-auto text-[11px] text-text-2">{formatBytes(volume.availableBytes)} free</span>
      </div>
      <div data-tone={tone}>
        <ProgressBar value={volume.usedBytes} max={volume.totalBytes} tone={tone} label="Disk usage" />
      </div>
      <div className="mt-1.5 text-[11px] text-text-3">
        {formatBytes(volume.usedBytes)} of {formatBytes(volume.totalBytes)} used
      </div>
    </section>
  );
}

export function activeJobsText(count: number): string {
  if (count === 0) return 'Ready';
  return count === 1 ? '1 task running' : `${count} tasks running`;
}

export function ActiveJobsStatus({ collapsed }: { collapsed: boolean }) {
  const { data } = useQuery({
    ...activeJobsQuery,
    refetchInterval: 3_000,
    enabled: isDesktopRuntime,
  });
  // Outside the desktop shell nothing runs; a failed read shows nothing.
  const count = isDesktopRuntime ? data?.length : 0;
  return (
    <div role="status" aria-live="polite" className={cx('flex min-w-0 items-center gap-2 text-[12px] text-text-2', collapsed && 'sr-only')}>
      {count !== undefined && (
        <>
          <span
            aria-hidden
            className={cx('size-2 shrink-0 rounded-full', count === 0 ? 'bg-success' : 'bg-accent animate-pulse')}
          />
          <span className="truncate">{activeJobsText(count)}</span>
        </>
      )}
    </div>
  );
}

export function accountChipText(status: CloudStatus) {
  const pending = status.sync.pendingChanges > 0;
  const email = status.account?.email ?? null;
  const name = email ?? 'velmor one account';
  const syncText = pending ? 'Changes not synced' : status.sync.lastSyncAt !== null ? 'Vault synced' : 'Not synced yet';
  const dot: Tone = pending ? 'warning' : status.sync.lastSyncAt !== null ? 'success' : 'neutral';
  const initial = (email?.charAt(0) ?? productName.charAt(0)).toUpperCase();
  return { name, syncText, dot, initial };
}

const dotClass: Partial<Record<Tone, string>> = { warning: 'bg-warning', success: 'bg-success', neutral: 'bg-text-3' };

function CollapsibleTooltip({ collapsed, content, children }: { collapsed: boolean; content: string; children: React.ReactElement }) {
  return collapsed ? (
    <Tooltip content={content} side="right">
      {children}
    </Tooltip>
  ) : (
    children
  );
}

export function AccountChip({ collapsed }: { collapsed: boolean }) {
  const { data } = useQuery({
    ...cloudStatusQuery,
    refetchInterval: 60_000,
    enabled: isDesktopRuntime,
  });
  if (data === undefined) return null;
  let label: string;
  let body: ReactNode;
  if (data.signedIn) {
    const { name, syncText, dot, initial } = accountChipText(data);
    label = `${name} · ${syncText}`;
    body = (
      <>
        <span className="relative inline-flex size-7 shrink-0 items-center justify-center rounded-full bg-accent-soft text-[12px] font-semibold text-accent">
          {initial}
          <span aria-hidden className={cx('absolute -right-0.5 -bottom-0.5 size-2.5 rounded-full border-2 border-bg-sidebar', dotClass[dot])} />
        </span>
        {!collapsed && (
          <span className="min-w-0 leading-tight">
            <span className="block truncate text-[12px] font-medium">{name}</span>
            <span className="block truncate text-[11px] text-text-3">{syncText}</span>
          </span>
        )}
      </>
    );
  } else {
    label = 'Sign in to velmor one';
    body = (
      <>
        <CircleUserRound aria-hidden className="size-5 shrink-0 text-text-2" />
        {!collapsed && <span className="text-[13px]">Sign in</span>}
      </>
    );
  }
  return (
    <CollapsibleTooltip collapsed={collapsed} content={label}>
      <Link
        to="/account"
        aria-label={label}
        className={cx(
          'flex h-10 items-center gap-2.5 rounded-[8px] text-text hover:bg-sidebar-active',
          collapsed ? 'justify-center' : 'px-2',
        )}
      >
        {body}
      </Link>
    </CollapsibleTooltip>
  );
}

function NavItem({ entry, active, collapsed }: { entry: NavEntry; active: boolean; collapsed: boolean }) {
  const Icon = entry.icon;
  return (
    <li>
      <CollapsibleTooltip collapsed={collapsed} content={entry.label}>
        <Link
          to={entry.route}
          aria-current={active ? 'page' : undefined}
          aria-label={collapsed ? entry.label : undefined}
          className={cx(
            'flex h-8 items-center gap-2.5 rounded-[7px] text-[13px] transition-colors',
            collapsed ? 'mx-auto w-10 justify-center' : 'px-2.5',
            active ? 'bg-sidebar-active font-medium text-text' : 'text-text-2 hover:bg-sidebar-active/60 hover:text-text',
          )}
        >
          <Icon aria-hidden className="size-4 shrink-0 text-accent" />
          {!collapsed && <span className="truncate">{entry.label}</span>}
        </Link>
      </CollapsibleTooltip>
    </li>
  );
}

type ScrollOverflow = { above: boolean; below: boolean };

// The sidebar's scrolling list: whether it hides entries above or below its
// visible part (so the cut edge can fade and say that more is there), and the
// current page's group, then its entry, kept in view when the list is taller
// than the window, also when the widgets below it load and take room.
function useNavScroll(pathname: string, collapsed: boolean) {
  const list = useRef<HTMLElement>(null);
  const [overflow, setOverflow] = useState<ScrollOverflow>({ above: false, below: false });
  const measureOverflow = useCallback(() => {
    const element = list.current;
    if (element === null) return;
    const next = {
      above: element.scrollTop > 1,
      below: element.scrollTop + element.clientHeight < element.scrollHeight - 1,
    };
    setOverflow((previous) => (previous.above === next.above && previous.below === next.below ? previous : next));
  }, []);
  const revealCurrent = useCallback(() => {
    const current = list.current?.querySelector('a[aria-current="page"]');
    current?.closest('[data-nav-group]')?.scrollIntoView?.({ block: 'nearest' });
    current?.scrollIntoView?.({ block: 'nearest' });
    measureOverflow();
  }, [measureOverflow]);
  useEffect(revealCurrent, [pathname, collapsed, revealCurrent]);
  useEffect(() => {
    const element = list.current;
    if (element === null || typeof ResizeObserver === 'undefined') return;
    let height = element.clientHeight;
    const observer = new ResizeObserver(() => {
      if (element.clientHeight !== height) {
        height = element.clientHeight;
        revealCurrent();
      }
      measureOverflow();
    });
    observer.observe(element);
    for (const child of element.children) observer.observe(child);
    return () => observer.disconnect();
  }, [revealCurrent, measureOverflow]);
  return { list, overflow, measureOverflow };
}

export function Sidebar() {
  const collapsed = useUiStore((state) => state.sidebarCollapsed);
  const toggleSidebar = useUiStore((state) => state.toggleSidebar);
  const { pathname } = useLocation();
  const toggleWord = collapsed ? 'Expand sidebar' : 'Collapse sidebar';
  const keys = shortcutText('\\');
  const { list: nav, overflow, measureOverflow } = useNavScroll(pathname, collapsed);

  return (
    <aside
      aria-label="Sidebar"
      data-collapsed={collapsed}
      style={{ width: collapsed ? 64 : 212 }}
      className="flex h-full shrink-0 flex-col overflow-hidden border-r border-border bg-bg-sidebar transition-[width] duration-200 ease-out"
    >
      <div aria-hidden className="drag-region h-10 shrink-0" data-drag-region onMouseDown={startWindowDrag} />
      <div className={cx('flex shrink-0 items-center gap-2.5 pb-4', collapsed ? 'justify-center' : 'px-4')}>
        <Logo size={collapsed ? 28 : 30} />
        {!collapsed && (
          <div className="min-w-0 leading-tight">
            <div className="truncate text-[15px] font-semibold tracking-tight">{productName}</div>
            <div className="truncate text-[11px] text-text-3">{productSlogan}</div>
          </div>
        )}
      </div>

      <div className="relative flex min-h-0 flex-1 flex-col">
      {/* A fade at an edge that hides entries says that more is there; it leaves the scrollbar uncovered. */}
      {overflow.above && <div aria-hidden data-testid="nav-fade-top" className="nav-fade-top pointer-events-none absolute inset-x-0 top-0 z-[1] mr-2.5 h-7" />}
      {overflow.below && <div aria-hidden data-testid="nav-fade-bottom" className="nav-fade-bottom pointer-events-none absolute inset-x-0 bottom-0 z-[1] mr-2.5 h-7" />}
      <nav
        ref={nav}
        aria-label="Main"
        onScroll={measureOverflow}
        className="nav-scroll min-h-0 flex-1 overflow-x-hidden overflow-y-auto pb-3 pl-3 pr-0.5"
      >
        {navGroups.map((group, index) => (
          <div key={group.title ?? `group-${index}`} data-nav-group className={cx(index > 0 && 'mt-3')}>
            {group.title !== null &&
              (collapsed ? (
                <div aria-hidden className="mx-auto mb-2 h-px w-8 bg-border" />
              ) : (
                <div className="mb-1 px-2.5 text-[11px] font-medium tracking-wide text-text-3 uppercase">{group.title}</div>
              ))}
            {group.title === null && collapsed && index > 0 && <div aria-hidden className="mx-auto mb-2 h-px w-8 bg-border" />}
            <ul className="flex flex-col gap-0.5">
              {group.entries.map((entry) => (
                <NavItem key={entry.route} entry={entry} active={isNavEntryActive(entry.route, pathname)} collapsed={collapsed} />
              ))}
            </ul>
          </div>
        ))}
      </nav>
      </div>

      <div className="flex shrink-0 flex-col gap-2 border-t border-border px-3 py-3">
        {isFeatureEnabled('cloud') && <AccountChip collapsed={collapsed} />}
        {!collapsed && <StorageCard />}
        <div className={cx('flex items-center gap-2', collapsed ? 'justify-center' : 'justify-between pl-1')}>
          <ActiveJobsStatus collapsed={collapsed} />
          <Tooltip content={`${toggleWord}  ${keys}`} side={collapsed ? 'right' : 'top'}>
            <button
              type="button"
              aria-label={`${toggleWord} (${keys})`}
              onClick={toggleSidebar}
              className="inline-flex size-7 shrink-0 items-center justify-center rounded-[7px] text-text-2 hover:bg-sidebar-active hover:text-text"
            >
              {collapsed ? <PanelLeftOpen aria-hidden className="size-4" /> : <PanelLeftClose aria-hidden className="size-4" />}
            </button>
          </Tooltip>
        </div>
      </div>
    </aside>
  );
}
