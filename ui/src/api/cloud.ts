// The cloud account and vault sync. Operations that carry a password are
// called directly (see useSensitiveAction), never through a cached mutation.
import { invokeCommand } from '../lib/bridge';
import type { ItemDetail, ItemKind } from './vault';

export interface AccountSummary {
  id: string;
  email: string | null;
  emailVerified: boolean;
}
export interface CloudStatus {
  signedIn: boolean;
  account: AccountSummary | null;
  baseUrl: string;
  googleAvailable: boolean;
  appleAvailable: boolean;
  sync: {
    pendingChanges: number;
    conflicts: number;
    lastSyncAt: string | null;
    linkedAccountId: string | null;
  };
}
// As the service sends it: an older device may have registered no name.
export interface CloudSession {
  id: string;
  deviceName?: string;
  platform: string;
  lastUsedAt: string;
  current: boolean;
}
export type SyncAction =
  | 'synced'
  | 'updated_master_password'
  | 'nothing_to_sync'
  | 'uploaded_vault'
  | 'restored_vault'
  | 'adopted_new_master_password';
export interface SyncReport {
  action: SyncAction;
  uploaded: number;
  deletedRemote: number;
  downloaded: number;
  deletedLocal: number;
  conflicts: number;
  rollbacksRejected: number;
  revision: number;
  finishedAt: string;
}
// The payload of the vault-synced event, sent after each successful sync.
export type VaultSyncedPayload = SyncReport;
export interface ConflictSummary {
  id: number;
  itemId: string;
  // Null when the copy failed its integrity check (`readable` false).
  title: string | null;
  kind: ItemKind | null;
  createdAt: string;
  readable: boolean;
}

export const cloudApi = {
  status: () => invokeCommand<CloudStatus>('cloud_status', {}),
  signup: (email: string, password: string) => invokeCommand<unknown>('cloud_signup', { email, password }),
  verifyEmail: (token: string) => invokeCommand<unknown>('cloud_verify_email', { token }),
  resendVerification: (email: string) => invokeCommand<unknown>('cloud_resend_verification', { email }),
  login: (email: string, password: string) => invokeCommand<AccountSummary>('cloud_login', { email, password }),
  signInGoogle: () => invokeCommand<AccountSummary>('cloud_sign_in_google', {}),
  signInApple: () => invokeCommand<AccountSummary>('cloud_sign_in_apple', {}),
  logout: () => invokeCommand<unknown>('cloud_logout', {}),
  forgotPassword: (email: string) => invokeCommand<unknown>('cloud_forgot_password', { email }),
  resetPassword: (token: string, newPassword: string) =>
    invokeCommand<unknown>('cloud_reset_password', { token, newPassword }),
  sessions: () => invokeCommand<CloudSession[]>('cloud_sessions', {}),
  revokeSession: (id: string) => invokeCommand<unknown>('cloud_revoke_session', { id }),
  deleteAccount: (password: string | null) => invokeCommand<unknown>('cloud_delete_account', { password }),
  // Runs one whole sync; the back end also emits "velmor://vault-synced".
  syncVault: () => invokeCommand<SyncReport>('cloud_sync_vault', {}),
  // Ends a Google sign-in that waits for the browser; the waiting call then fails.
  cancelGoogle: () => invokeCommand<null>('cloud_cancel_google_sign_in', {}),
  listConflicts: () => invokeCommand<ConflictSummary[]>('vault_list_conflicts', {}),
  restoreConflict: (id: number) => invokeCommand<ItemDetail>('vault_restore_conflict', { id }),
  discardConflict: (id: number) => invokeCommand<null>('vault_discard_conflict', { id }),
} as const;
