// The assistant's rules that do not draw anything: what an AI status means to
// the user, which suggested actions are safe to offer and where they lead,
// how a reply and the history are read, and what a chat request carries.
// The organizer pages, Home, Settings and onboarding take them from here.
import type { AiAction, AiHistoryEntry, AiScan, AiStatus, ChatMessage } from '../../api/ai';
import { VelmorError } from '../../lib/bridge';

// The back end refuses a chat turn of more than this many characters
// (Unicode scalar values, so every cut below counts code points).
export const MAX_CHAT_CHARS = 8000;
// And a conversation of more than this many turns.
const MAX_CHAT_TURNS = 40;

// The vendor's service, as the back end's VELMOR_SERVICE_BASE_URL build
// setting has it by default.
export const vendorServiceUrl = 'https://api.velmor.one';

// The first `max` code points of `text`. A UTF-16 slice could end on half a
// surrogate pair, which the back end's JSON reader refuses.
export function cutToCodePoints(text: string, max: number = MAX_CHAT_CHARS): string {
  if (text.length <= max) return text;
  let units = 0;
  let points = 0;
  while (units < text.length && points < max) {
    const code = text.codePointAt(units) ?? 0;
    units += code > 0xffff ? 2 : 1;
    points += 1;
  }
  return text.slice(0, units);
}

// The text the user typed or picked, ready to send: trimmed and cut.
export function chatText(text: string): string {
  return cutToCodePoints(text.trim());
}

export const SuggestedPrompts: readonly string[] = [
  'What can I safely delete?',
  'Why is my storage full?',
  'Find duplicate photos',
  'Organize my Downloads folder',
  'Clean developer files',
  "Show files I haven't opened in a year",
  'Are my passwords secure?',
  'Is my computer protected?',
  'Make my computer healthier',
];

export const HomePrompts: readonly string[] = [0, 1, 3, 6, 7].map((index) => SuggestedPrompts[index] ?? '');

// ---- Status ------------------------------------------------------------------

export type AiStatusKind = 'offline_only' | 'online' | 'offline';
export interface AiStatusView {
  kind: AiStatusKind;
  label: string;
  tone: 'neutral' | 'success' | 'warning';
  title: string;
  description: string;
}

export function toAiStatusView(status: AiStatus): AiStatusView {
  if (status.privacyMode === 'offline_only') {
    return {
      kind: 'offline_only',
      label: 'Offline Only',
      tone: 'neutral',
      title: 'Velmor AI is off',
      description:
        'Your privacy mode is Offline Only, so nothing is ever sent to Velmor AI. Change your privacy mode in Settings to use the assistant.',
    };
  }
  if (status.reachable) {
    return {
      kind: 'online',
      label: 'Online',
      tone: 'success',
      title: 'Velmor AI is ready',
      description: 'Only app metadata is shared. Your files stay on your computer.',
    };
  }
  return {
    kind: 'offline',
    label: 'Offline Mode',
    tone: 'warning',
    title: 'Offline Mode',
    description: status.reason ?? "Velmor AI can't be reached right now — you may be offline.",
  };
}

export const privacyModeNames = {
  offline_only: 'Offline Only',
  metadata_ai: 'Metadata AI',
  enhanced_ai: 'Enhanced AI',
} as const;

// "api.velmor.one" of "https://api.velmor.one/v1"; the text itself when it is
// no address.
export function hostOf(address: string): string {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}

// Where a chat request goes while this status is in force: the provider's API
// host with the user's own key, else the vendor's gateway.
export function chatDestination(status: AiStatus | null): string {
  return hostOf(status?.gateway ?? vendorServiceUrl);
}

// The gateway named by the access block: the status's address without its
// scheme, and the vendor's own while the status is unknown or names the
// provider's API (the block is about the included service).
export function gatewayHost(status: AiStatus | null): string {
  const address = status !== null && status.provider === 'velmor' ? status.gateway : vendorServiceUrl;
  return address.replace(/^https:\/\//, '');
}

// ---- Suggested actions -------------------------------------------------------

export type AiFolder = 'downloads' | 'desktop' | 'documents' | 'pictures';

export const scanRoutes: Readonly<Record<AiScan, string>> = {
  smart_clean: '/clean/smart',
  large_files: '/clean/large-files',
  duplicates: '/clean/duplicates',
  old_files: '/clean/old-files',
  developer: '/clean/developer',
  applications: '/clean/applications',
  security_quick: '/protect/scan',
  security_full: '/protect/scan',
  password_health: '/vault/health',
};

export const folderRoutes: Readonly<Record<AiFolder, { route: string; name: string }>> = {
  downloads: { route: '/organize/downloads', name: 'Downloads' },
  desktop: { route: '/organize/files', name: 'Desktop' },
  documents: { route: '/organize/documents', name: 'Documents' },
  pictures: { route: '/organize/photos', name: 'Pictures' },
};

const isScan = (value: unknown): value is AiScan => typeof value === 'string' && Object.hasOwn(scanRoutes, value);
export const isAiFolder = (value: unknown): value is AiFolder => typeof value === 'string' && Object.hasOwn(folderRoutes, value);
const RULE_ID = /^[\w.]{1,64}$/;
const MAX_LABEL_CHARS = 80;
const MAX_INSTRUCTION_CHARS = 500;

const codePointCount = (text: string) => Array.from(text).length;

function sanitizeOne(element: unknown): AiAction | null {
  if (typeof element !== 'object' || element === null || Array.isArray(element)) return null;
  const action = element as Record<string, unknown>;
  const label = action.label;
  if (typeof label !== 'string' || label.trim() === '' || codePointCount(label) > MAX_LABEL_CHARS) return null;
  switch (action.type) {
    case 'navigate': {
      const route = action.route;
      if (typeof route !== 'string' || !route.startsWith('/') || route.includes('..') || route.includes('//')) return null;
      return { type: 'navigate', route, label };
    }
    case 'start_scan':
      return isScan(action.scan) ? { type: 'start_scan', scan: action.scan, label } : null;
    case 'review_cleanup': {
      const ids = action.ruleIds;
      if (!Array.isArray(ids) || ids.length === 0) return null;
      if (!ids.every((id): id is string => typeof id === 'string' && RULE_ID.test(id))) return null;
      return { type: 'review_cleanup', ruleIds: [...ids], label };
    }
    case 'organize_folder': {
      const { folder, instruction } = action;
      if (!isAiFolder(folder) || typeof instruction !== 'string' || codePointCount(instruction) > MAX_INSTRUCTION_CHARS) return null;
      return { type: 'organize_folder', folder, instruction, label };
    }
    default:
      return null;
  }
}

// The actions that are safe to offer, with only their known fields. What is
// dropped here is not counted: the count the user reads is the back end's.
export function sanitizeAiActions(actions: unknown): AiAction[] {
  if (!Array.isArray(actions)) return [];
  return actions.map(sanitizeOne).filter((action): action is AiAction => action !== null);
}

export interface AiActionTarget {
  route: string;
  state?: { autostart?: string; ruleIds?: string[]; instruction?: string; folder?: AiFolder };
}

export function aiActionTarget(action: AiAction): AiActionTarget {
  switch (action.type) {
    case 'navigate':
      return { route: action.route };
    case 'start_scan':
      return { route: scanRoutes[action.scan], state: { autostart: action.scan } };
    case 'review_cleanup':
      return { route: '/clean/smart', state: { ruleIds: action.ruleIds } };
    case 'organize_folder': {
      const folder = action.folder as AiFolder;
      return { route: folderRoutes[folder].route, state: { instruction: action.instruction, folder } };
    }
  }
}

export function describeAiAction(action: AiAction): string {
  switch (action.type) {
    case 'navigate':
      return 'Opens the page — nothing changes on your computer.';
    case 'start_scan':
      return 'Opens the page and starts a read-only scan.';
    case 'review_cleanup': {
      const count = action.ruleIds.length;
      return `Shows ${count} cleanup ${count === 1 ? 'category' : 'categories'} for your review. Nothing is removed until you confirm.`;
    }
    case 'organize_folder':
      return `Prepares a plan for ~/${folderRoutes[action.folder as AiFolder].name}. Nothing moves until you confirm.`;
  }
}

export function discardedActionsSentence(count: number): string {
  const many = count > 1;
  return `${count} suggested ${many ? 'actions were' : 'action was'} hidden because ${many ? 'they' : 'it'} failed safety validation.`;
}

// ---- Conversation ------------------------------------------------------------

export type ConversationMessage =
  | { id: string; role: 'user'; content: string }
  | {
      id: string;
      role: 'assistant';
      content: string;
      actions: AiAction[];
      dataSent: string[];
      provider: string | null;
      discardedActions: number;
      // Where the request went: the host of the AI status's gateway when it was sent.
      sentTo: string;
    }
  | { id: string; role: 'error'; error: VelmorError };

let localIdCounter = 0;
export function localId(prefix: 'user' | 'error', now: number = Date.now()): string {
  localIdCounter += 1;
  return `${prefix}-${now.toString(36)}-${localIdCounter}`;
}

// The reply as an assistant message; anything malformed falls back to empty.
export function readChatReply(reply: unknown, sentTo: string): Extract<ConversationMessage, { role: 'assistant' }> {
  const record = (typeof reply === 'object' && reply !== null ? reply : {}) as Record<string, unknown>;
  const actions = Array.isArray(record.actions)
    ? record.actions.map((action: unknown) => {
        if (typeof action !== 'object' || action === null) return action;
        const fields = action as Record<string, unknown>;
        if (fields.type !== 'review_cleanup' || !('rule_ids' in fields) || 'ruleIds' in fields) return action;
        const { rule_ids: ruleIds, ...rest } = fields;
        return { ...rest, ruleIds };
      })
    : [];
  return {
    id: String(record.id ?? ''),
    role: 'assistant',
    content: typeof record.reply === 'string' ? record.reply : '',
    actions: sanitizeAiActions(actions),
    dataSent: Array.isArray(record.dataSent) ? record.dataSent.filter((field): field is string => typeof field === 'string') : [],
    provider: typeof record.provider === 'string' ? record.provider : null,
    discardedActions: typeof record.discardedActions === 'number' ? record.discardedActions : 0,
    sentTo,
  };
}

// What `ai_chat` gets: no error turns, each turn cut, the last 40, and never
// an assistant turn first (the back end wants the user to open).
export function buildChatMessages(conversation: readonly ConversationMessage[]): ChatMessage[] {
  const turns: ChatMessage[] = [];
  for (const message of conversation) {
    if (message.role === 'error') continue;
    turns.push({ role: message.role, content: cutToCodePoints(message.content) });
  }
  const kept = turns.slice(-MAX_CHAT_TURNS);
  while (kept.length > 1 && kept[0]?.role === 'assistant') kept.shift();
  return kept;
}

export type HistoryRow = Pick<AiHistoryEntry, 'id' | 'prompt' | 'createdAt'> & { status: string };

export function readAiHistory(rows: unknown): HistoryRow[] {
  if (!Array.isArray(rows)) return [];
  const kept: HistoryRow[] = [];
  for (const row of rows) {
    if (typeof row !== 'object' || row === null) continue;
    const { id, kind, prompt, status, createdAt } = row as Record<string, unknown>;
    if (typeof id !== 'string' || kind !== 'chat' || typeof prompt !== 'string' || prompt.trim() === '') continue;
    kept.push({
      id,
      prompt,
      status: typeof status === 'string' ? status : 'ok',
      createdAt: typeof createdAt === 'string' ? createdAt : '',
    });
  }
  return kept;
}

// The Recent list: each question once, the newest asking first, at most ten.
export function recentQuestions(rows: readonly HistoryRow[], limit = 10): HistoryRow[] {
  const seen = new Set<string>();
  const recent: HistoryRow[] = [];
  for (const row of rows) {
    const key = row.prompt.trim().toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    recent.push(row);
    if (recent.length === limit) break;
  }
  return recent;
}

// Failures after which the status is read again: the service or the mode may
// have changed.
export function isAvailabilityFailure(error: VelmorError): boolean {
  return error.kind === 'AIUnavailable' || error.kind === 'AIDisabledByPrivacy' || error.kind === 'NetworkUnavailable';
}
