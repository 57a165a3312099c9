import { describe, expect, it } from 'vitest';
import type { AiAction, AiStatus } from '../../api/ai';
import {
  aiActionTarget,
  buildChatMessages,
  chatDestination,
  cutToCodePoints,
  describeAiAction,
  discardedActionsSentence,
  gatewayHost,
  localId,
  readAiHistory,
  readChatReply,
  recentQuestions,
  sanitizeAiActions,
  toAiStatusView,
  type ConversationMessage,
} from './ai-model';

const label = 'Do it';
const status = (extra: Partial<AiStatus> = {}): AiStatus => ({
  privacyMode: 'metadata_ai', reachable: true, available: true, gateway: 'https://api.velmor.one', provider: 'velmor',
  hasProviderKey: false, model: null, reason: null, organizerPlanReason: null, ...extra,
});

// A lone surrogate left at the end of a cut is what the back end refuses.
const endsOnHalfPair = (text: string) => /[\uD800-\uDBFF]$/.test(text);

describe('sanitizeAiActions', () => {
  it.each<[string, unknown, boolean]>([
    ['a page route', { type: 'navigate', route: '/clean/smart', label }, true],
    ['a route with ".."', { type: 'navigate', route: '/clean/../vault', label }, false],
    ['a route with "//"', { type: 'navigate', route: '//evil.example', label }, false],
    ['a route without a leading "/"', { type: 'navigate', route: 'clean/smart', label }, false],
    ['a label of 80 characters', { type: 'navigate', route: '/', label: 'x'.repeat(80) }, true],
    ['a label of 81 characters', { type: 'navigate', route: '/', label: 'x'.repeat(81) }, false],
    ['a blank label', { type: 'navigate', route: '/', label: '   ' }, false],
    ['a known scan', { type: 'start_scan', scan: 'security_full', label }, true],
    ['an unknown scan', { type: 'start_scan', scan: 'rm_rf', label }, false],
    ['rule ids with "_" and "."', { type: 'review_cleanup', ruleIds: ['user_caches', 'logs.system'], label }, true],
    ['a rule id with "-"', { type: 'review_cleanup', ruleIds: ['user_caches', 'bad-id'], label }, false],
    ['a rule id of 64 characters', { type: 'review_cleanup', ruleIds: ['a'.repeat(64)], label }, true],
    ['a rule id of 65 characters', { type: 'review_cleanup', ruleIds: ['a'.repeat(65)], label }, false],
    ['no rule ids', { type: 'review_cleanup', ruleIds: [], label }, false],
    ['rule_ids as sent by the service', { type: 'review_cleanup', rule_ids: ['user_caches'], label }, false],
    ['each folder: pictures', { type: 'organize_folder', folder: 'pictures', instruction: 'by year', label }, true],
    ['an unknown folder', { type: 'organize_folder', folder: 'root', instruction: 'by year', label }, false],
    ['an instruction of 500 characters', { type: 'organize_folder', folder: 'desktop', instruction: 'x'.repeat(500), label }, true],
    ['an instruction of 501 characters', { type: 'organize_folder', folder: 'desktop', instruction: 'x'.repeat(501), label }, false],
    ['an unknown type', { type: 'delete_everything', label }, false],
    ['a text instead of an object', 'navigate', false],
  ])('%s', (_name, action, kept) => {
    expect(sanitizeAiActions([action])).toHaveLength(kept ? 1 : 0);
  });

  it('copies only the known fields, keeps the label untrimmed and reads only lists', () => {
    const [kept] = sanitizeAiActions([{ type: 'navigate', route: '/vault', label: ' Open ', extra: '<script>' }]);
    expect(kept).toEqual({ type: 'navigate', route: '/vault', label: ' Open ' });
    expect(sanitizeAiActions({ type: 'navigate', route: '/', label })).toEqual([]);
    expect(sanitizeAiActions(null)).toEqual([]);
  });
});

describe('aiActionTarget and describeAiAction', () => {
  it.each<[AiAction, object, string]>([
    [{ type: 'navigate', route: '/protect/startup', label }, { route: '/protect/startup' }, 'Opens the page — nothing changes on your computer.'],
    [{ type: 'start_scan', scan: 'security_quick', label }, { route: '/protect/scan', state: { autostart: 'security_quick' } }, 'Opens the page and starts a read-only scan.'],
    [{ type: 'start_scan', scan: 'password_health', label }, { route: '/vault/health', state: { autostart: 'password_health' } }, 'Opens the page and starts a read-only scan.'],
    [{ type: 'review_cleanup', ruleIds: ['a'], label }, { route: '/clean/smart', state: { ruleIds: ['a'] } }, 'Shows 1 cleanup category for your review. Nothing is removed until you confirm.'],
    [{ type: 'review_cleanup', ruleIds: ['a', 'b'], label }, { route: '/clean/smart', state: { ruleIds: ['a', 'b'] } }, 'Shows 2 cleanup categories for your review. Nothing is removed until you confirm.'],
    [{ type: 'organize_folder', folder: 'downloads', instruction: 'i', label }, { route: '/organize/downloads', state: { instruction: 'i', folder: 'downloads' } }, 'Prepares a plan for ~/Downloads. Nothing moves until you confirm.'],
    [{ type: 'organize_folder', folder: 'desktop', instruction: 'i', label }, { route: '/organize/files', state: { instruction: 'i', folder: 'desktop' } }, 'Prepares a plan for ~/Desktop. Nothing moves until you confirm.'],
    [{ type: 'organize_folder', folder: 'documents', instruction: 'i', label }, { route: '/organize/documents', state: { instruction: 'i', folder: 'documents' } }, 'Prepares a plan for ~/Documents. Nothing moves until you confirm.'],
    [{ type: 'organize_folder', folder: 'pictures', instruction: 'i', label }, { route: '/organize/photos', state: { instruction: 'i', folder: 'pictures' } }, 'Prepares a plan for ~/Pictures. Nothing moves until you confirm.'],
  ])('%j', (action, target, description) => {
    expect(aiActionTarget(action)).toEqual(target);
    expect(describeAiAction(action)).toBe(description);
  });

  it.each([
    [1, '1 suggested action was hidden because it failed safety validation.'],
    [2, '2 suggested actions were hidden because they failed safety validation.'],
  ])('the discarded sentence for %i', (count, sentence) => {
    expect(discardedActionsSentence(count)).toBe(sentence);
  });
});

describe('toAiStatusView and hosts', () => {
  it.each<[string, Partial<AiStatus>, string, string]>([
    ['offline only wins over reachable', { privacyMode: 'offline_only', reachable: true }, 'offline_only', 'Offline Only'],
    ['reachable', {}, 'online', 'Online'],
    ['unreachable with a reason', { reachable: false, available: false, reason: 'Add your API key in Settings → AI' }, 'offline', 'Offline Mode'],
  ])('%s', (_name, extra, kind, shown) => {
    const view = toAiStatusView(status(extra));
    expect(view.kind).toBe(kind);
    expect(view.label).toBe(shown);
    if (extra.reason) expect(view.description).toBe(extra.reason);
  });

  it('says it may be offline when the status gives no reason', () => {
    expect(toAiStatusView(status({ reachable: false, available: false })).description).toBe(
      "Velmor AI can't be reached right now — you may be offline.",
    );
  });

  it('names the provider API host for an own key and the vendor gateway otherwise', () => {
    const ownKey = status({ provider: 'anthropic', gateway: 'https://api.anthropic.com/v1/messages' });
    expect(chatDestination(ownKey)).toBe('api.anthropic.com');
    expect(chatDestination(status({ gateway: 'https://127.0.0.1:8443' }))).toBe('127.0.0.1:8443');
    expect(chatDestination(null)).toBe('api.velmor.one');
    expect(gatewayHost(status({ gateway: 'https://gw.example' }))).toBe('gw.example');
    expect(gatewayHost(ownKey)).toBe('api.velmor.one');
    expect(gatewayHost(null)).toBe('api.velmor.one');
  });
});

const user = (content: string): ConversationMessage => ({ id: localId('user'), role: 'user', content });
const assistant = (content: string): ConversationMessage => ({
  id: content, role: 'assistant', content, actions: [], dataSent: [], provider: null, discardedActions: 0, sentTo: 'api.velmor.one',
});

describe('buildChatMessages', () => {
  const turns = (count: number) => Array.from({ length: count }, (_, i) => (i % 2 === 0 ? user(`u${i}`) : assistant(`a${i}`)));

  it('never sends error turns', () => {
    const error: ConversationMessage = { id: 'error-1', role: 'error', error: Object.assign(new Error('x'), { kind: 'Internal', path: null }) };
    expect(buildChatMessages([user('hi'), error, user('again')])).toEqual([
      { role: 'user', content: 'hi' },
      { role: 'user', content: 'again' },
    ]);
  });

  it.each([
    ['45 turns: the 40th from the end is an assistant turn, so 39 are sent', turns(45), 39, 'u6'],
    ['a retried question left two user turns in a row: the 40th from the end is a user turn', [...turns(5), user('again'), ...turns(39).slice(1)], 40, 'u4'],
  ])('%s', (_name, conversation, sent, first) => {
    const messages = buildChatMessages(conversation);
    expect(messages).toHaveLength(sent);
    expect(messages[0]?.content).toBe(first);
    expect(messages.at(-1)?.role).toBe('user');
  });

  it('cuts each turn to 8000 code points without splitting a pair', () => {
    const letters = `${'a'.repeat(7999)}😀`;
    expect(buildChatMessages([user(letters)])[0]?.content).toBe(letters);
    const emoji = '😀'.repeat(8001);
    const [cut] = buildChatMessages([user(emoji)]);
    expect(Array.from(cut?.content ?? '')).toHaveLength(8000);
    expect(endsOnHalfPair(cut?.content ?? '')).toBe(false);
    expect(cutToCodePoints('a'.repeat(9000))).toHaveLength(8000);
  });
});

describe('readChatReply', () => {
  it('moves rule_ids to ruleIds, keeps text fields only and falls back on bad fields', () => {
    const message = readChatReply(
      {
        id: 'r1', reply: 'Line one\nLine two', provider: 7, discardedActions: 'two', dataSent: ['context.storage', 3],
        actions: [{ type: 'review_cleanup', rule_ids: ['user_caches'], label: 'Review caches' }, { type: 'navigate', route: '//x', label }],
      },
      'api.velmor.one',
    );
    expect(message).toEqual({
      id: 'r1', role: 'assistant', content: 'Line one\nLine two', provider: null, discardedActions: 0, dataSent: ['context.storage'],
      actions: [{ type: 'review_cleanup', ruleIds: ['user_caches'], label: 'Review caches' }], sentTo: 'api.velmor.one',
    });
  });
});

describe('history and ids', () => {
  const row = (id: string, prompt: string, createdAt: string, extra: object = {}) => ({ id, kind: 'chat', prompt, response: null, status: 'ok', errorKind: null, createdAt, ...extra });

  it('lists a question asked three times once, with the newest time, and keeps only chats with a prompt', () => {
    const rows = readAiHistory([
      row('3', 'Why is my storage full?', '2026-01-03T00:00:00Z'),
      row('p', 'plan', '2026-01-03T00:00:00Z', { kind: 'organize_plan' }),
      row('b', '   ', '2026-01-03T00:00:00Z'),
      { id: 4, kind: 'chat', prompt: 'no id' },
      row('2', ' why is my STORAGE full? ', '2026-01-02T00:00:00Z', { status: 'error' }),
      { id: '1', kind: 'chat', prompt: 'Why is my storage full?' },
    ]);
    expect(rows.map((r) => r.id)).toEqual(['3', '2', '1']);
    expect(rows[2]).toEqual({ id: '1', prompt: 'Why is my storage full?', status: 'ok', createdAt: '' });
    expect(recentQuestions(rows)).toEqual([rows[0]]);
    expect(readAiHistory({ rows: [] })).toEqual([]);
  });

  it('shows at most ten questions', () => {
    const rows = readAiHistory(Array.from({ length: 12 }, (_, i) => row(String(i), `question ${i}`, '')));
    expect(recentQuestions(rows).map((r) => r.id)).toEqual(['0', '1', '2', '3', '4', '5', '6', '7', '8', '9']);
  });

  it('makes local ids of a prefix, the time in base 36 and a rising counter', () => {
    const first = localId('user', 1_700_000_000_000);
    const second = localId('error', 1_700_000_000_000);
    const [prefix, time, count] = first.split('-');
    expect(prefix).toBe('user');
    expect(time).toBe((1_700_000_000_000).toString(36));
    expect(second).toBe(`error-${time}-${Number(count) + 1}`);
  });
});
