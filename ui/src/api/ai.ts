// The AI assistant. setProviderKey carries a secret: call it directly (see
// useSensitiveAction), never through a cached mutation.
import { invokeCommand } from '../lib/bridge';
import type { AiProvider, PrivacyMode } from './app';
import type { OrganizationPlan, OrganizerFolder } from './organizer';

export interface AiStatus {
  privacyMode: PrivacyMode;
  reachable: boolean;
  available: boolean;
  gateway: string;
  provider: AiProvider;
  hasProviderKey: boolean;
  model: string | null;
  reason: string | null;
  // Why the organizer's AI plans cannot be asked for now; null when they can.
  organizerPlanReason: string | null;
}

export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
}
export type AiScan =
  | 'smart_clean'
  | 'large_files'
  | 'duplicates'
  | 'old_files'
  | 'developer'
  | 'applications'
  | 'security_quick'
  | 'security_full'
  | 'password_health';
export type AiAction =
  | { type: 'navigate'; route: string; label: string }
  | { type: 'review_cleanup'; ruleIds: string[]; label: string }
  | { type: 'organize_folder'; folder: string; instruction: string; label: string }
  | { type: 'start_scan'; scan: AiScan; label: string };
export interface ChatReply {
  id: string;
  reply: string;
  actions: AiAction[];
  discardedActions: number;
  provider: string | null;
  dataSent: string[];
}
export interface AiHistoryEntry {
  id: string;
  kind: string;
  prompt: string;
  response: unknown;
  status: 'ok' | 'error';
  errorKind: string | null;
  createdAt: string;
}
// The metadata-only context of the next request, shown as it is.
export type AiContext = Record<string, unknown>;

export const aiApi = {
  status: () => invokeCommand<AiStatus>('ai_status', {}),
  chat: (messages: ChatMessage[]) => invokeCommand<ChatReply>('ai_chat', { messages }),
  previewContext: () => invokeCommand<AiContext>('ai_preview_context', {}),
  history: (limit = 100) => invokeCommand<AiHistoryEntry[]>('ai_history', { limit }),
  createOrganizationPlan: (folder: OrganizerFolder, instruction: string) =>
    invokeCommand<OrganizationPlan>('create_ai_organization_plan', { folder, instruction }),
  resetInstallId: () => invokeCommand<null>('ai_reset_install_id', {}),
  setProviderKey: (key: string) => invokeCommand<null>('ai_set_provider_key', { key }),
  clearProviderKey: () => invokeCommand<null>('ai_clear_provider_key', {}),
} as const;
