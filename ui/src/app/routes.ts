// The one table of the front end's pages. The router, the sidebar, the
// command palette's "Go to" group and the edition's hidden routes are all
// read from it: a new page is one module under features/ and one row here.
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
import type { ComponentType } from 'react';
import { buildEdition, editions, type EditionFeatures, type Feature } from '../lib/edition';

// Loads the page's own chunk and answers its component.
export type PageLoader = () => Promise<ComponentType>;

// The sidebar's groups, in their order; two of them have no heading.
export type NavGroupId = 'start' | 'clean' | 'organize' | 'protect' | 'manage' | 'privacy' | 'end';
export const navGroupOrder: ReadonlyArray<readonly [NavGroupId, string | null]> = [
  ['start', null],
  ['clean', 'Clean'],
  ['organize', 'Organize'],
  ['protect', 'Protect'],
  ['manage', 'Manage'],
  ['privacy', 'Privacy'],
  ['end', null],
];

export interface NavItem {
  group: NavGroupId;
  label: string;
  icon: LucideIcon;
  // Extra words the command palette matches; the sidebar does not show them.
  keywords?: readonly string[];
}

export interface PageRoute {
  path: string;
  page: PageLoader;
  // The edition feature the page belongs to; without one every edition has it.
  feature?: Feature;
  // Where the sidebar and the palette list it; within a group in table order.
  nav: NavItem;
}

// The first-run page, outside the shell and in no list.
export const onboardingRoute = {
  path: '/onboarding',
  page: () => import('../features/onboarding/onboarding-page').then((m) => m.OnboardingPage),
} as const satisfies Pick<PageRoute, 'path' | 'page'>;

// The first row is the home page, "/", which is also the page of every path
// the router does not know (the router checks that it comes first).
export const shellRoutes: readonly PageRoute[] = [
  {
    path: '/',
    page: () => import('../features/home/home-page').then((m) => m.HomePage),
    nav: { group: 'start', label: 'Home', icon: House, keywords: ['dashboard', 'health'] },
  },
  {
    path: '/assistant',
    page: () => import('../features/assistant/assistant-page').then((m) => m.AssistantPage),
    feature: 'ai',
    nav: { group: 'start', label: 'AI Assistant', icon: Sparkles, keywords: ['velmor ai', 'chat', 'ask'] },
  },
  {
    path: '/clean/smart',
    page: () => import('../features/cleanup/smart-clean-page').then((m) => m.SmartCleanPage),
    feature: 'clean',
    nav: { group: 'clean', label: 'Smart Clean', icon: WandSparkles, keywords: ['junk', 'cache', 'scan'] },
  },
  {
    path: '/clean/large-files',
    page: () => import('../features/storage/large-files-page').then((m) => m.LargeFilesPage),
    feature: 'clean',
    nav: { group: 'clean', label: 'Large Files', icon: HardDrive, keywords: ['big', 'space'] },
  },
  {
    path: '/clean/duplicates',
    page: () => import('../features/duplicates/duplicates-page').then((m) => m.DuplicatesPage),
    feature: 'clean',
    nav: { group: 'clean', label: 'Duplicates', icon: Copy, keywords: ['duplicate photos', 'copies'] },
  },
  {
    path: '/clean/old-files',
    page: () => import('../features/storage/old-files-page').then((m) => m.OldFilesPage),
    feature: 'clean',
    nav: { group: 'clean', label: 'Old Files', icon: FileClock, keywords: ['unused', 'stale'] },
  },
  {
    path: '/clean/developer',
    page: () => import('../features/cleanup/developer-clean-page').then((m) => m.DeveloperCleanPage),
    feature: 'clean',
    nav: {
      group: 'clean',
      label: 'Developer Clean',
      icon: Braces,
      keywords: ['xcode', 'node_modules', 'cargo', 'caches'],
    },
  },
  {
    path: '/clean/applications',
    page: () => import('../features/applications/applications-page').then((m) => m.ApplicationsPage),
    feature: 'clean',
    nav: { group: 'clean', label: 'Applications', icon: AppWindow, keywords: ['uninstall', 'apps'] },
  },
  {
    path: '/clean/history',
    page: () => import('../features/cleanup/cleanup-history-page').then((m) => m.CleanupHistoryPage),
    feature: 'clean',
    nav: { group: 'clean', label: 'Cleanup History', icon: RotateCcwClock, keywords: ['undo', 'restore', 'trash'] },
  },
  {
    path: '/organize/files',
    page: () => import('../features/organizer/files-page').then((m) => m.FilesPage),
    feature: 'organize',
    nav: { group: 'organize', label: 'Files', icon: FolderOpen },
  },
  {
    path: '/organize/downloads',
    page: () => import('../features/organizer/downloads-page').then((m) => m.DownloadsPage),
    feature: 'organize',
    nav: { group: 'organize', label: 'Downloads', icon: Download },
  },
  {
    path: '/organize/photos',
    page: () => import('../features/organizer/photos-page').then((m) => m.PhotosPage),
    feature: 'organize',
    nav: { group: 'organize', label: 'Photos', icon: Image, keywords: ['screenshots', 'pictures'] },
  },
  {
    path: '/organize/documents',
    page: () => import('../features/organizer/documents-page').then((m) => m.DocumentsPage),
    feature: 'organize',
    nav: { group: 'organize', label: 'Documents', icon: FileText },
  },
  {
    path: '/protect/security',
    page: () => import('../features/security/security-center-page').then((m) => m.SecurityCenterPage),
    feature: 'protect',
    nav: { group: 'protect', label: 'Security Center', icon: ShieldCheck, keywords: ['velmor shield'] },
  },
  {
    path: '/protect/startup',
    page: () => import('../features/security/startup-items-page').then((m) => m.StartupItemsPage),
    feature: 'protect',
    nav: {
      group: 'protect',
      label: 'Startup Items',
      icon: Power,
      keywords: ['persistence', 'launch agents', 'login items', 'autostart', 'what runs at startup'],
    },
  },
  {
    path: '/protect/network',
    page: () => import('../features/security/network-activity-page').then((m) => m.NetworkActivityPage),
    feature: 'protect',
    nav: {
      group: 'protect',
      label: 'Network Activity',
      icon: Network,
      keywords: [
        'connections',
        'open ports',
        'listening',
        'firewall',
        'what is talking to the internet',
        'little snitch',
        'lulu',
      ],
    },
  },
  {
    path: '/protect/scan',
    page: () => import('../features/security/malware-scan-page').then((m) => m.MalwareScanPage),
    feature: 'protect',
    nav: { group: 'protect', label: 'Malware Scan', icon: Bug, keywords: ['virus', 'threats'] },
  },
  {
    path: '/protect/quarantine',
    page: () => import('../features/security/quarantine-page').then((m) => m.QuarantinePage),
    feature: 'protect',
    nav: { group: 'protect', label: 'Quarantine', icon: ShieldExclamationPoint },
  },
  {
    path: '/protect/history',
    page: () => import('../features/security/threat-history-page').then((m) => m.ThreatHistoryPage),
    feature: 'protect',
    nav: { group: 'protect', label: 'Threat History', icon: ListChecks },
  },
  {
    path: '/vault',
    page: () => import('../features/vault/password-vault-page').then((m) => m.PasswordVaultPage),
    feature: 'vault',
    nav: { group: 'manage', label: 'Password Vault', icon: LockKeyhole, keywords: ['velmor vault', 'passwords', 'logins'] },
  },
  {
    path: '/vault/health',
    page: () => import('../features/vault/password-health-page').then((m) => m.PasswordHealthPage),
    feature: 'vault',
    nav: { group: 'manage', label: 'Password Health', icon: KeyRound, keywords: ['weak', 'reused', 'breach'] },
  },
  {
    path: '/vault/notes',
    page: () => import('../features/vault/secure-notes-page').then((m) => m.SecureNotesPage),
    feature: 'vault',
    nav: { group: 'manage', label: 'Secure Notes', icon: NotebookPen },
  },
  {
    path: '/vault/identities',
    page: () => import('../features/vault/identities-page').then((m) => m.IdentitiesPage),
    feature: 'vault',
    nav: { group: 'manage', label: 'Identities', icon: IdCard },
  },
  {
    path: '/vault/passkeys',
    page: () => import('../features/vault/passkeys-page').then((m) => m.PasskeysPage),
    feature: 'vault',
    nav: { group: 'manage', label: 'Passkeys', icon: KeySquare },
  },
  {
    path: '/privacy',
    page: () => import('../features/privacy/privacy-center-page').then((m) => m.PrivacyCenterPage),
    nav: { group: 'privacy', label: 'Privacy Center', icon: Eye, keywords: ['ai data', 'network'] },
  },
  {
    path: '/privacy/permissions',
    page: () => import('../features/privacy/permissions-page').then((m) => m.PermissionsPage),
    nav: { group: 'privacy', label: 'Permissions', icon: ShieldHalf, keywords: ['full disk access'] },
  },
  {
    path: '/account',
    page: () => import('../features/cloud/account-page').then((m) => m.AccountPage),
    feature: 'cloud',
    nav: {
      group: 'end',
      label: 'Account',
      icon: CircleUserRound,
      keywords: ['velmor one account', 'sign in', 'sync', 'backup', 'devices'],
    },
  },
  {
    path: '/settings',
    page: () => import('../features/settings/settings-page').then((m) => m.SettingsPage),
    nav: { group: 'end', label: 'Settings', icon: Settings, keywords: ['preferences'] },
  },
];

// A path's first segment, without one leading "/": "/vault/health" → "vault".
function firstSegment(path: string): string {
  const rest = path.startsWith('/') ? path.slice(1) : path;
  const slash = rest.indexOf('/');
  return slash === -1 ? rest : rest.slice(0, slash);
}

// Each feature owns the first segments of its pages, so an edition without
// the feature hides every path under them, listed or not ("/account/devices").
export const segmentFeatures: ReadonlyMap<string, Feature> = new Map(
  shellRoutes.flatMap((route) => (route.feature === undefined ? [] : [[firstSegment(route.path), route.feature] as const])),
);

// Compares the first segment whole, so "/vaults" is not hidden by "vault".
export function isRouteHiddenIn(features: EditionFeatures, path: string): boolean {
  const feature = segmentFeatures.get(firstSegment(path));
  return feature !== undefined && !features[feature];
}

export function isRouteHidden(path: string): boolean {
  return isRouteHiddenIn(editions[buildEdition], path);
}
