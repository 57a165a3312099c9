// Installed applications: listing, icons, opening and uninstalling.
import { invokeCommand } from '../lib/bridge';
import type { SafetyLevel } from './scans';

export interface ApplicationEntry {
  path: string;
  name: string;
  bundleId: string | null;
  version: string | null;
  sizeBytes: number;
  lastOpened: string | null;
  isSystem: boolean;
  isAppStore: boolean;
  executable: string | null;
  protected: boolean;
}
export interface UninstallItem {
  path: string;
  kind: string;
  sizeBytes: number;
  level: SafetyLevel;
  reasons: string[];
  selectedByDefault: boolean;
}
export interface UninstallPreview {
  app: ApplicationEntry;
  isRunning: boolean;
  items: UninstallItem[];
  totalBytes: number;
  blockedReason: string | null;
}

export const applicationsApi = {
  startList: () => invokeCommand<string>('start_list_applications', {}),
  icon: (path: string) => invokeCommand<string | null>('get_app_icon', { path }),
  open: (path: string) => invokeCommand<null>('open_application', { path }),
  uninstallPreview: (path: string) => invokeCommand<UninstallPreview>('uninstall_preview', { path }),
  // The confirmation is the uninstall dialog that precedes this call.
  uninstall: (appPath: string, paths: string[]) =>
    invokeCommand<string>('uninstall_application', { appPath, paths, confirmed: true }),
} as const;
