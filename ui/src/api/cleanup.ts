// Cleanup: preview, execution, history with undo, exclusions, safety.
import { invokeCommand } from '../lib/bridge';
import type { SafetyLevel } from './scans';

export interface CleanupPreviewItem {
  path: string;
  sizeBytes: number;
  level: SafetyLevel;
  reasons: string[];
  allowed: boolean;
  exists: boolean;
}
export interface CleanupPreview {
  totalBytes: number;
  itemCount: number;
  estimatedRisk: SafetyLevel;
  requiresReviewAcknowledgement: boolean;
  reversible: boolean;
  items: CleanupPreviewItem[];
  excludedCount: number;
  warnings: string[];
}

export type CleanupSource =
  | 'smart_clean'
  | 'large_files'
  | 'duplicates'
  | 'old_files'
  | 'developer'
  | 'uninstall'
  | 'ai'
  | 'downloads'
  | 'organizer';
export interface ExecuteRequest {
  source: Exclude<CleanupSource, 'organizer'>;
  paths: string[];
  confirmed: boolean;
  acknowledgeReview: boolean;
}

export type CleanupItemStatus = 'done' | 'failed' | 'skipped' | 'restored' | 'restore_failed' | 'pending' | 'restoring';
export interface CleanupItem {
  id: number;
  originalPath: string;
  currentPath: string | null;
  sizeBytes: number;
  status: CleanupItemStatus;
  errorKind: string | null;
}
export interface CleanupOperation {
  id: string;
  source: CleanupSource;
  kind: 'trash' | 'move';
  status: string;
  createdAt: string;
  undoneAt: string | null;
  totalBytes: number;
  itemCount: number;
  reversible: boolean;
  summary: string;
  items: CleanupItem[];
}

export type ExclusionKind = 'path' | 'extension' | 'application';
export interface Exclusion {
  id: string;
  kind: ExclusionKind;
  value: string;
  note: string | null;
  createdAt: string;
}
export interface PathSafety {
  path: string;
  level: SafetyLevel;
  reasons: string[];
}

export const cleanupApi = {
  preview: (paths: string[]) => invokeCommand<CleanupPreview>('preview_cleanup', { paths }),
  execute: (request: ExecuteRequest) => invokeCommand<string>('execute_cleanup', { request }),
  history: (limit = 50) => invokeCommand<CleanupOperation[]>('list_cleanup_history', { limit }),
  undo: (operationId: string) => invokeCommand<CleanupOperation>('undo_cleanup', { operationId }),
  restoreItem: (itemId: number) => invokeCommand<CleanupItem>('restore_cleanup_item', { itemId }),
  exclusions: () => invokeCommand<Exclusion[]>('list_exclusions', {}),
  addExclusion: (kind: ExclusionKind, value: string, note: string | null = null) =>
    invokeCommand<Exclusion>('add_exclusion', { kind, value, note }),
  removeExclusion: (id: string) => invokeCommand<null>('remove_exclusion', { id }),
  evaluate: (path: string) => invokeCommand<PathSafety>('evaluate_safety', { path }),
} as const;
