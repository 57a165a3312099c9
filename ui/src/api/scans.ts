// File scanning: storage, and the scans that run as jobs.
import { invokeCommand } from '../lib/bridge';

export type SafetyLevel = 'safe' | 'review' | 'protected' | 'blocked';

export interface VolumeUsage {
  mountPoint: string;
  totalBytes: number;
  freeBytes: number;
  availableBytes: number;
  usedBytes: number;
}
export interface RiskTotals {
  bytes: number;
  count: number;
}
export interface SmartCleanTotals {
  scannedAt: string;
  safe: RiskTotals;
  review: RiskTotals;
  protected: RiskTotals;
}
export interface StorageCategory {
  id: string;
  label: string;
  bytes: number;
  locations: string[];
}
export interface StorageBreakdown {
  measuredAt: string;
  notes: string[];
  categories: StorageCategory[];
}
export interface StorageSummary {
  volume: VolumeUsage;
  breakdown: StorageBreakdown | null;
  smartClean: SmartCleanTotals | null;
}

export interface LargeFileOptions {
  roots: string[];
  limit?: number | null;
  minSizeBytes: number;
  includeHidden: boolean;
}
export interface OldFileOptions {
  roots: string[];
  olderThanDays: number;
  minSizeBytes?: number | null;
  includeHidden: boolean;
  limit?: number | null;
}
export interface DuplicateOptions {
  roots: string[];
  minSizeBytes?: number | null;
  includeSimilarImages?: boolean | null;
  similarityThreshold?: number | null;
  includeHidden?: boolean | null;
}

export type FileKind = string;
export interface FileEntry {
  path: string;
  name: string;
  parent: string;
  kind: FileKind;
  sizeBytes: number;
  modifiedAt: number;
  accessedAt: number;
  createdAt: number;
  safety: SafetyLevel;
  safetyReasons: string[];
}
export interface DuplicateFile {
  path: string;
  sizeBytes: number;
  modifiedAt: number;
  safety: SafetyLevel;
  recommendedKeep: boolean;
}
export interface DuplicateGroup {
  id: string;
  kind: 'exact' | 'similar_image';
  fileKind: FileKind;
  hash: string;
  sizeBytes: number;
  reclaimableBytes: number;
  recommendedOriginal: string;
  recommendationReason: string;
  verified: boolean;
  files: DuplicateFile[];
}

export type FindingCategory =
  | 'browser'
  | 'system_junk'
  | 'logs'
  | 'installers'
  | 'downloads'
  | 'trash'
  | 'developer'
  | 'ai_models';
export type FindingAction = 'move_to_trash' | 'review' | 'none';
export interface Finding {
  id: string;
  ruleId: string;
  ruleName: string;
  name: string;
  path: string;
  sizeBytes: number;
  itemCount: number;
  reason: string;
  impact: string;
  recovery: string;
  risk: SafetyLevel;
  safetyReasons: string[];
  category: FindingCategory;
  modifiedAt: number | null;
  confidence: number | null;
  action: FindingAction;
}
// The result of a Smart Clean or developer scan job.
export interface CleanupScanResult {
  scanId: string;
  kind: string;
  startedAt: string;
  finishedAt: string;
  safe: RiskTotals;
  review: RiskTotals;
  protected: RiskTotals;
  errors: number;
  findings: Finding[];
}

export const scansApi = {
  storageSummary: () => invokeCommand<StorageSummary>('get_storage_summary', {}),
  startStorageBreakdown: () => invokeCommand<string>('start_storage_breakdown', {}),
  startSmartScan: () => invokeCommand<string>('start_smart_scan', {}),
  startDeveloperScan: (projectRoots: string[]) => invokeCommand<string>('start_developer_scan', { projectRoots }),
  startLargeFiles: (options: LargeFileOptions) => invokeCommand<string>('start_large_files_scan', { options }),
  startOldFiles: (options: OldFileOptions) => invokeCommand<string>('start_old_files_scan', { options }),
  startDuplicates: (options: DuplicateOptions) => invokeCommand<string>('start_duplicates_scan', { options }),
  reveal: (path: string) => invokeCommand<null>('reveal_in_finder', { path }),
} as const;
