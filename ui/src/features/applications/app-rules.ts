// The Applications page's rules: which applications count as unused, what a
// tab, a search and a sort keep and in which order, and why an application
// cannot be uninstalled from here.
import type { ApplicationEntry } from '../../api/applications';

export type AppTab = 'all' | 'unused' | 'app_store' | 'system';
export type AppSort = 'name' | 'size' | 'last_opened';

export const UNUSED_DAYS = 90;
const DAY_MS = 86_400_000;

export function isUnusedApp(app: ApplicationEntry, now: number = Date.now()): boolean {
  if (app.isSystem || app.protected || app.lastOpened === null) return false;
  const opened = Date.parse(app.lastOpened);
  return !Number.isNaN(opened) && opened < now - UNUSED_DAYS * DAY_MS;
}

// Locale order that ignores case and accents ("émile" sits with "Emile").
const nameOrder = new Intl.Collator(undefined, { sensitivity: 'base' });

function byName(a: ApplicationEntry, b: ApplicationEntry): number {
  return nameOrder.compare(a.name, b.name);
}

// Oldest first; applications without a readable date after all others, by name.
function byLastOpened(a: ApplicationEntry, b: ApplicationEntry): number {
  const first = a.lastOpened === null ? NaN : Date.parse(a.lastOpened);
  const second = b.lastOpened === null ? NaN : Date.parse(b.lastOpened);
  const firstKnown = !Number.isNaN(first);
  const secondKnown = !Number.isNaN(second);
  if (firstKnown && secondKnown) return first - second;
  if (firstKnown !== secondKnown) return firstKnown ? -1 : 1;
  return byName(a, b);
}

const tabKeeps: Record<AppTab, (app: ApplicationEntry, now: number) => boolean> = {
  all: () => true,
  unused: (app, now) => isUnusedApp(app, now),
  app_store: (app) => app.isAppStore,
  system: (app) => app.isSystem,
};

const sortOrder: Record<AppSort, (a: ApplicationEntry, b: ApplicationEntry) => number> = {
  name: byName,
  size: (a, b) => b.sizeBytes - a.sizeBytes,
  last_opened: byLastOpened,
};

export function filterAndSortApps(
  apps: readonly ApplicationEntry[],
  tab: AppTab,
  query: string,
  sort: AppSort,
  now: number = Date.now(),
): ApplicationEntry[] {
  const needle = query.trim().toLowerCase();
  const matches = (app: ApplicationEntry) =>
    needle === '' || app.name.toLowerCase().includes(needle) || (app.bundleId ?? '').toLowerCase().includes(needle);
  return apps.filter((app) => tabKeeps[tab](app, now) && matches(app)).sort(sortOrder[sort]);
}

// The back end blocks the same applications with its own, more precise
// reason (which package manager to use); the dialog shows that one.
export const SYSTEM_APP_REASON = 'Installed by the system or a package manager. Remove it there.';
export const APPLE_APP_REASON = "Built-in Apple apps can't be uninstalled.";
export const PROTECTED_APP_REASON = 'You protected this app. Remove the protection in Settings to uninstall it.';

export function uninstallBlockReason(app: ApplicationEntry, protectedHere: boolean): string | null {
  if (app.isSystem) return SYSTEM_APP_REASON;
  if ((app.bundleId ?? '').startsWith('com.apple.')) return APPLE_APP_REASON;
  if (app.protected || protectedHere) return PROTECTED_APP_REASON;
  return null;
}

export type AppCounts = Record<AppTab, number> & { installed: number; installedBytes: number };

// The figures of the summary line and the tab labels.
export function countApps(apps: readonly ApplicationEntry[], now: number = Date.now()): AppCounts {
  const installed = apps.filter((app) => !app.isSystem);
  return {
    all: apps.length,
    unused: apps.filter((app) => isUnusedApp(app, now)).length,
    app_store: apps.filter((app) => app.isAppStore).length,
    system: apps.length - installed.length,
    installed: installed.length,
    installedBytes: installed.reduce((sum, app) => sum + app.sizeBytes, 0),
  };
}
