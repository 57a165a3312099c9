// What the sidebar, the command palette and the global shortcuts lead to.
import {
  AppWindow,
  Braces,
  Bug,
  CircleUserRound,
  Copy,
  Download,
  Eye,
  FileClock,
  FileText,
  FolderOpen,
  HardDrive,
  House,
  IdCard,
  Image,
  KeyRound,
  KeySquare,
  ListChecks,
  LockKeyhole,
  Network,
  NotebookPen,
  Power,
  RotateCcwClock,
  Settings,
  ShieldCheck,
  ShieldExclamationPoint,
  ShieldHalf,
  Sparkles,
  WandSparkles,
  type LucideIcon,
} from 'lucide-react';
import { editions, buildEdition, isRouteHiddenIn, type EditionFeatures } from './edition';
import { linuxWording } from '../lib/wording';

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

const entry = (label: string, route: string, icon: LucideIcon, keywords: readonly string[] = []): NavEntry => ({
  label,
  route,
  icon,
  keywords,
});

export const allNavGroups: readonly NavGroup[] = [
  {
    title: null,
    entries: [
      entry('Home', '/', House, ['dashboard', 'health']),
      entry('AI Assistant', '/assistant', Sparkles, ['velmor ai', 'chat', 'ask']),
    ],
  },
  {
    title: 'Clean',
    entries: [
      entry('Smart Clean', '/clean/smart', WandSparkles, ['junk', 'cache', 'scan']),
      entry('Large Files', '/clean/large-files', HardDrive, ['big', 'space']),
      entry('Duplicates', '/clean/duplicates', Copy, ['duplicate photos', 'copies']),
      entry('Old Files', '/clean/old-files', FileClock, ['unused', 'stale']),
      entry('Developer Clean', '/clean/developer', Braces, ['xcode', 'node_modules', 'cargo', 'caches']),
      entry('Applications', '/clean/applications', AppWindow, ['uninstall', 'apps']),
      entry('Cleanup History', '/clean/history', RotateCcwClock, ['undo', 'restore', 'trash']),
    ],
  },
  {
    title: 'Organize',
    entries: [
      entry('Files', '/organize/files', FolderOpen),
      entry('Downloads', '/organize/downloads', Download),
      entry('Photos', '/organize/photos', Image, ['screenshots', 'pictures']),
      entry('Documents', '/organize/documents', FileText),
    ],
  },
  {
    title: 'Protect',
    entries: [
      entry('Security Center', '/protect/security', ShieldCheck, ['velmor shield']),
      entry('Startup Items', '/protect/startup', Power, [
        'persistence',
        'launch agents',
        'login items',
        'autostart',
        'what runs at startup',
      ]),
      entry('Network Activity', '/protect/network', Network, [
        'connections',
        'open ports',
        'listening',
        'firewall',
        'what is talking to the internet',
        'little snitch',
        'lulu',
      ]),
      entry('Malware Scan', '/protect/scan', Bug, ['virus', 'threats']),
      entry('Quarantine', '/protect/quarantine', ShieldExclamationPoint),
      entry('Threat History', '/protect/history', ListChecks),
    ],
  },
  {
    title: 'Manage',
    entries: [
      entry('Password Vault', '/vault', LockKeyhole, ['velmor vault', 'passwords', 'logins']),
      entry('Password Health', '/vault/health', KeyRound, ['weak', 'reused', 'breach']),
      entry('Secure Notes', '/vault/notes', NotebookPen),
      entry('Identities', '/vault/identities', IdCard),
      entry('Passkeys', '/vault/passkeys', KeySquare),
    ],
  },
  {
    title: 'Privacy',
    entries: [
      entry('Privacy Center', '/privacy', Eye, ['ai data', 'network']),
      entry('Permissions', '/privacy/permissions', ShieldHalf, ['full disk access']),
    ],
  },
  {
    title: null,
    entries: [
      entry('Account', '/account', CircleUserRound, [
        'velmor one account',
        'sign in',
        'sync',
        'backup',
        'devices',
      ]),
      entry('Settings', '/settings', Settings, ['preferences']),
    ],
  },
];

// Entries of hidden routes go, and so does a group left without entries.
export function navGroupsFor(features: EditionFeatures): NavGroup[] {
  return allNavGroups
    .map((group) => ({ ...group, entries: group.entries.filter((e) => !isRouteHiddenIn(features, e.route)) }))
    .filter((group) => group.entries.length > 0);
}

export const navGroups: readonly NavGroup[] = navGroupsFor(editions[buildEdition]);

// "/", "/vault" and "/privacy" are current only on an exact match; every other
// entry also for the paths below it.
const exactOnly = new Set(['/', '/vault', '/privacy']);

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
    label: linuxWording('Scan My Mac (Smart Clean)'),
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
