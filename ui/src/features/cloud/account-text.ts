// The Account page's rules and sentences: the form rules of the sign-in
// panel, the messages of the account service, the sync outcome and the
// device list. Kept apart from the components so each is tested as a table.
import type { CloudSession, SyncReport } from '../../api/cloud';
import { VelmorError } from '../../lib/bridge';

export const MIN_ACCOUNT_PASSWORD_LENGTH = 10;

// Neither a blank nor an at sign, then "@", then such characters with a dot
// somewhere after the at sign that leaves characters on both of its sides.
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isEmail(text: string): boolean {
  return EMAIL_PATTERN.test(text.trim());
}

// A field's rule: the message when it fails, null when it holds.
export type FieldRule = (value: string) => string | null;

function emailRule(emptyMessage: string): FieldRule {
  return (value) => {
    if (value.trim().length === 0) return emptyMessage;
    return isEmail(value) ? null : "That doesn't look like an email address.";
  };
}

function requiredRule(emptyMessage: string): FieldRule {
  return (value) => (value.trim().length === 0 ? emptyMessage : null);
}

function newPasswordRule(emptyMessage: string): FieldRule {
  return (value) => {
    if (value.length === 0) return emptyMessage;
    const missing = MIN_ACCOUNT_PASSWORD_LENGTH - value.length;
    if (missing <= 0) return null;
    return `Add ${missing} more character${missing === 1 ? '' : 's'}.`;
  };
}

// The rules of each form of the sign-in panel, by field.
export const accountFormRules = {
  signin: {
    email: emailRule('Enter your account email.'),
    password: (value: string) => (value.length === 0 ? 'Enter your account password.' : null),
  },
  signup: {
    email: emailRule("Enter the email you'll sign in with."),
    password: newPasswordRule('Choose an account password.'),
  },
  verify: { code: requiredRule('Paste the code from the email.') },
  forgot: { email: emailRule('Enter your account email.') },
  reset: {
    code: requiredRule('Paste the reset code from the email.'),
    password: newPasswordRule('Choose a new account password.'),
  },
} as const satisfies Record<string, Record<string, FieldRule>>;

const SERVICE_PREFIXES = /^(?:invalid request:|velmor cloud is unavailable:)\s*/i;

// The service's message as the user reads it: without the prefixes the back
// end puts before it, first letter in upper case.
export function cleanCloudMessage(error: unknown): string {
  const bare = VelmorError.from(error).message.replace(SERVICE_PREFIXES, '');
  return bare.charAt(0).toUpperCase() + bare.slice(1);
}

export function plural(count: number, singular: string, pluralText: string): string {
  return `${count} ${count === 1 ? singular : pluralText}`;
}

export function conflictSentence(count: number): string {
  return `${plural(count, 'local version was', 'local versions were')} kept after a conflict.`;
}

function syncedParts(report: SyncReport): string {
  const removed = report.deletedLocal + report.deletedRemote;
  const parts = [
    report.uploaded > 0 ? `${report.uploaded} uploaded` : null,
    report.downloaded > 0 ? `${report.downloaded} downloaded` : null,
    removed > 0 ? `${removed} removed` : null,
  ].filter((part) => part !== null);
  return parts.length === 0 ? 'Vault synced — everything is up to date.' : `Vault synced — ${parts.join(', ')}.`;
}

function actionSentence(report: SyncReport): string {
  switch (report.action) {
    case 'nothing_to_sync':
      return 'Everything is up to date.';
    case 'uploaded_vault':
      return `Vault backed up — ${plural(report.uploaded, 'item', 'items')} uploaded.`;
    case 'restored_vault':
      return `Vault restored — ${plural(report.downloaded, 'item', 'items')} downloaded. Unlock it with your master password.`;
    case 'updated_master_password':
      return 'Vault synced — your new master password now protects the backup.';
    case 'adopted_new_master_password':
      return 'Vault synced — your master password was changed on another computer. Unlock with the new master password.';
    default:
      return syncedParts(report);
  }
}

// One sentence for the toast and the notice after a sync.
export function syncOutcomeText(report: SyncReport): string {
  const sentence = actionSentence(report);
  return report.conflicts > 0 ? `${sentence} ${conflictSentence(report.conflicts)}` : sentence;
}

export function rollbackText(count: number): string {
  return `${plural(count, 'older version was', 'older versions were')} refused. The server offered data older than what this computer already has, so your vault was left unchanged. If this keeps happening, contact velmor support.`;
}

export function integrityTitle(count: number): string {
  return `${plural(count, 'vault item', 'vault items')} failed an integrity check`;
}

const PLATFORM_NAMES: Readonly<Record<string, string>> = {
  macos: 'macOS',
  mac: 'macOS',
  ios: 'iOS',
  windows: 'Windows',
  linux: 'Linux',
  android: 'Android',
};

export function platformName(platform: string): string {
  if (platform.length === 0) return 'Unknown';
  return PLATFORM_NAMES[platform.toLowerCase()] ?? platform;
}

export type PlatformShape = 'phone' | 'laptop' | 'monitor';

export function platformShape(platform: string): PlatformShape {
  const name = platform.toLowerCase();
  if (name === 'ios' || name === 'android') return 'phone';
  return name === 'macos' || name === 'mac' ? 'laptop' : 'monitor';
}

// This device first; the others keep the service's order.
export function orderSessions(sessions: readonly CloudSession[]): CloudSession[] {
  return [...sessions.filter((session) => session.current), ...sessions.filter((session) => !session.current)];
}
