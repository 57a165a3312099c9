// What the sidebar, the command palette and the global shortcuts lead to.
// The pages and their places come from the route table; the palette's
// actions and the shortcuts are routes with a state to carry.
import { AppWindow, Bug, Copy, HardDrive, KeyRound, WandSparkles, type LucideIcon } from 'lucide-react';
import { buildEdition, editions, type EditionFeatures } from '../lib/edition';
import { isRouteHiddenIn, navGroupOrder, shellRoutes } from './routes';

export interface NavEntry {
  label: string;
  route: string;
  icon: LucideIcon;
  // Extra words the command palette matches; the sidebar does not show them.
  keywords: readonly string[];
}

export interface NavGroup {
  title: string | null;
  entries: readonly NavEntry[];
}

// Keys a navigation may carry in its state.
export type ScanKey =
  | 'smart_clean'
  | 'large_files'
  | 'duplicates'
  | 'old_files'
  | 'developer'
  | 'security_quick'
  | 'security_full';

export interface NavigationState {
  autostart?: ScanKey | string;
  prompt?: string;
  itemId?: string;
  ruleIds?: string[];
  instruction?: string;
  folder?: unknown;
}

export const allNavGroups: readonly NavGroup[] = navGroupOrder.map(([id, title]) => ({
  title,
  entries: shellRoutes
    .filter((route) => route.nav.group === id)
    .map(({ path, nav }) => ({ label: nav.label, route: path, icon: nav.icon, keywords: nav.keywords ?? [] })),
}));

// Entries of hidden routes go, and so does a group left without entries.
export function navGroupsFor(features: EditionFeatures): NavGroup[] {
  return allNavGroups
    .map((group) => ({ ...group, entries: group.entries.filter((e) => !isRouteHiddenIn(features, e.route)) }))
    .filter((group) => group.entries.length > 0);
}

export const navGroups: readonly NavGroup[] = navGroupsFor(editions[buildEdition]);

// An entry with other entries below it ("/", "/vault", "/privacy") is current
// only on an exact match; every other entry also for the paths below it.
const exactOnly = new Set(
  shellRoutes
    .map((route) => route.path)
    .filter((path) => path === '/' || shellRoutes.some((other) => other.path.startsWith(`${path}/`))),
);

export function isNavEntryActive(route: string, pathname: string): boolean {
  if (pathname === route) return true;
  if (exactOnly.has(route)) return false;
  return pathname.startsWith(`${route}/`);
}

export interface PaletteAction {
  label: string;
  matchText: string;
  route: string;
  state: NavigationState | null;
  icon: LucideIcon;
}

export const allPaletteActions: readonly PaletteAction[] = [
  {
    label: 'Scan My Computer (Smart Clean)',
    matchText: 'scan my computer smart clean junk',
    route: '/clean/smart',
    state: { autostart: 'smart_clean' },
    icon: WandSparkles,
  },
  {
    label: 'Find duplicate files',
    matchText: 'find duplicate photos files',
    route: '/clean/duplicates',
    state: null,
    icon: Copy,
  },
  { label: 'Show large files', matchText: 'show large files', route: '/clean/large-files', state: null, icon: HardDrive },
  {
    label: 'Organize Downloads',
    matchText: 'clean downloads organize',
    route: '/organize/downloads',
    state: null,
    icon: WandSparkles,
  },
  {
    label: 'Run Quick Security Scan',
    matchText: 'quick security scan malware',
    route: '/protect/scan',
    state: { autostart: 'security_quick' },
    icon: Bug,
  },
  {
    label: 'Uninstall an application',
    matchText: 'uninstall application apps',
    route: '/clean/applications',
    state: null,
    icon: AppWindow,
  },
  {
    label: 'Check password health',
    matchText: 'password health weak reused',
    route: '/vault/health',
    state: null,
    icon: KeyRound,
  },
];

export function paletteActionsFor(features: EditionFeatures): PaletteAction[] {
  return allPaletteActions.filter((action) => !isRouteHiddenIn(features, action.route));
}

export const paletteActions: readonly PaletteAction[] = paletteActionsFor(editions[buildEdition]);

// Pressed with Command and Option (Ctrl and Alt on Linux), keyed by the
// physical key so the keyboard layout does not matter.
export interface GlobalShortcut {
  code: string;
  route: string;
  state: NavigationState | null;
}

export const allGlobalShortcuts: readonly GlobalShortcut[] = [
  { code: 'Digit1', route: '/clean/smart', state: { autostart: 'smart_clean' } },
  { code: 'Digit2', route: '/protect/scan', state: { autostart: 'security_quick' } },
  { code: 'Digit3', route: '/vault', state: null },
];

export function globalShortcutsFor(features: EditionFeatures): GlobalShortcut[] {
  return allGlobalShortcuts.filter((shortcut) => !isRouteHiddenIn(features, shortcut.route));
}

export const globalShortcuts: readonly GlobalShortcut[] = globalShortcutsFor(editions[buildEdition]);
