// Application core, home, health, privacy and permissions.
import { invokeCommand } from '../lib/bridge';
import type { SecurityStatus } from './security';
import type { SafetyLevel, SmartCleanTotals, VolumeUsage } from './scans';
import type { VaultStatus } from './vault';

// The user's own folders as user-dirs.dirs names them ("~/Téléchargements"); null when switched off.
export interface UserFolders {
  download: string | null;
  desktop: string | null;
  documents: string | null;
  videos: string | null;
  pictures: string | null;
}

export interface AppInfo {
  version: string;
  home: string;
  dataDir: string;
  logDir: string;
  schemaVersion: number;
  debug: boolean;
  userFolders: UserFolders;
}

export type Theme = 'system' | 'light' | 'dark';
export type PrivacyMode = 'offline_only' | 'metadata_ai' | 'enhanced_ai';
export type AiProvider = 'velmor' | 'anthropic';

export interface NotificationSettings {
  enabled: boolean;
  scanCompleted: boolean;
  securityAlerts: boolean;
  passwordAlerts: boolean;
  reclaimableThresholdGb: number;
}
export interface VaultSettings {
  autoLockMinutes: number;
  clipboardClearSeconds: number;
  lockOnSleep: boolean;
}
export interface ScanSettings {
  includeHiddenFiles: boolean;
  largeFileMinMb: number;
  oldFileDays: number;
  largeFileRoots: string[];
  developerProjectRoots: string[];
}
export interface SecuritySettings {
  scanDownloadsOnLaunch: boolean;
  checkDefinitionsAutomatically: boolean;
}
export interface Settings {
  theme: Theme;
  privacyMode: PrivacyMode;
  aiProvider: AiProvider;
  aiModel: string;
  onboardingCompleted: boolean;
  notifications: NotificationSettings;
  vault: VaultSettings;
  scanning: ScanSettings;
  security: SecuritySettings;
  automaticSafeCleanup: boolean;
  breachCheckEnabled: boolean;
}

export interface HomeHighlight {
  id: string;
  title: string;
  detail: string;
  sizeBytes: number;
  risk: Extract<SafetyLevel, 'safe' | 'review'>;
  route: string;
}
// The stored scan summaries pass through unchanged; these are the keys the front end reads.
export interface DuplicatesSummary {
  groups?: number;
  reclaimableBytes?: number;
  [key: string]: unknown;
}
export interface ApplicationsSummary {
  count?: number;
  unusedCount?: number;
  unusedBytes?: number;
  largest?: unknown[];
  [key: string]: unknown;
}
export interface HomeSummary {
  volume: VolumeUsage;
  smartClean: SmartCleanTotals | null;
  duplicates: DuplicatesSummary | null;
  applications: ApplicationsSummary | null;
  security: SecurityStatus;
  vault: VaultStatus;
  recommendations: HomeHighlight[];
}

export interface HealthFix {
  label: string;
  route: string;
}
export interface HealthCategory {
  id: 'storage' | 'security' | 'passwords' | 'privacy' | 'performance' | 'organization';
  label: string;
  score?: number | null;
  status: string;
  reasons: string[];
  fixes: HealthFix[];
}
export interface HealthReport {
  overall?: number | null;
  overallStatus: string;
  categories: HealthCategory[];
  generatedAt: string;
}

export type PermissionState = 'granted' | 'denied' | 'unknown' | 'not_applicable' | 'not_yet_available';
export interface PermissionStatus {
  id: string;
  name: string;
  state: PermissionState;
  required: boolean;
  why: string;
  accesses: string;
  improves: string;
  settingsPane: string | null;
}

export interface PrivacyEvent {
  id: string;
  kind: string;
  destination: string;
  fields: string[];
  byteCount: number;
  purpose: string;
  createdAt: string;
}
export interface PrivacyReport {
  privacyMode: PrivacyMode;
  aiRequests30d: number;
  bytesSent30d: number;
  breachChecks30d: number;
  events: PrivacyEvent[];
  filesAnalyzedLocally: number;
  vault: VaultStatus;
  security: SecurityStatus;
}

export const appApi = {
  info: () => invokeCommand<AppInfo>('get_app_info', {}),
  home: () => invokeCommand<HomeSummary>('get_home_summary', {}),
  health: () => invokeCommand<HealthReport>('get_health_report', {}),
  permissions: () => invokeCommand<PermissionStatus[]>('get_permissions_status', {}),
  openPrivacySettings: (pane: string) => invokeCommand<null>('open_privacy_settings', { pane }),
  privacyReport: () => invokeCommand<PrivacyReport>('get_privacy_report', {}),
  completeOnboarding: () => invokeCommand<null>('complete_onboarding', {}),
  settings: () => invokeCommand<Settings>('get_settings', {}),
  updateSettings: (settings: Settings) => invokeCommand<Settings>('update_settings', { settings }),
} as const;
