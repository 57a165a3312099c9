// The small vocabulary every vault screen shares: item kinds, the quick
// strength estimate, the master password rules and website helpers.
import type { LucideIcon } from 'lucide-react';
import { CreditCard, IdCard, KeyRound, NotebookPen, Wifi } from 'lucide-react';
import type { ItemKind } from '../../api/vault';
import { VelmorError } from '../../lib/bridge';
import { describeError, readableMessage } from '../../lib/errors';
import type { Tone } from '../../components/ui/tone';

export const MIN_MASTER_PASSWORD_LENGTH = 10;

export interface KindMeta {
  label: string;
  plural: string;
  icon: LucideIcon;
  tone: Tone;
}

export const ITEM_KINDS: readonly ItemKind[] = ['login', 'credit_card', 'secure_note', 'identity', 'wifi'];

export const ItemKindMeta: Record<ItemKind, KindMeta> = {
  login: { label: 'Login', plural: 'Logins', icon: KeyRound, tone: 'accent' },
  credit_card: { label: 'Credit Card', plural: 'Credit Cards', icon: CreditCard, tone: 'violet' },
  secure_note: { label: 'Secure Note', plural: 'Secure Notes', icon: NotebookPen, tone: 'warning' },
  identity: { label: 'Identity', plural: 'Identities', icon: IdCard, tone: 'success' },
  wifi: { label: 'Wi-Fi', plural: 'Wi-Fi', icon: Wifi, tone: 'neutral' },
};

export const STRENGTH_LABELS = ['Very weak', 'Weak', 'Fair', 'Strong', 'Very strong'] as const;

export function strengthTone(score: number): Tone {
  if (score <= 1) return 'danger';
  if (score === 2) return 'warning';
  return 'success';
}

const CLASS_PATTERNS = [/[a-z]/, /[A-Z]/, /[0-9]/, /[^a-zA-Z0-9]/];

// A quick local guess; the back end's score is the authority.
export function estimatePasswordStrength(text: string): number {
  if (text.length === 0) return 0;
  const classes = CLASS_PATTERNS.filter((pattern) => pattern.test(text)).length;
  let score = 0;
  if (text.length >= 8) score += 1;
  if (text.length >= 12) score += 1;
  if (text.length >= 16) score += 1;
  if (classes >= 3) score += 1;
  if (new Set(text).size < Math.min(6, text.length)) score -= 1;
  if (text.length < 8) score = Math.min(score, 1);
  return Math.max(0, Math.min(4, score));
}

export function masterPasswordError(password: string): string | null {
  if (password.length === 0) return 'Choose a master password.';
  const missing = MIN_MASTER_PASSWORD_LENGTH - password.length;
  if (missing <= 0) return null;
  return `Add ${missing} more character${missing === 1 ? '' : 's'}.`;
}

export function confirmationError(password: string, confirmation: string): string | null {
  if (confirmation.length === 0) return 'Type your master password again.';
  return confirmation === password ? null : "Passwords don't match.";
}

export function websiteHref(entry: string): string {
  return entry.includes('://') ? entry : `https://${entry}`;
}

export function websiteHost(entry: string): string {
  try {
    const { host } = new URL(websiteHref(entry));
    return host === '' ? entry : host.replace(/^www\./, '');
  } catch {
    return entry;
  }
}

// Only web addresses are handed to the desktop's browser: a stored entry such
// as "file:///etc" or "javascript:…" is refused before the shell is asked.
export function isOpenableWebsite(href: string): boolean {
  try {
    const { protocol } = new URL(href);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

// The back end's own message for its rules; the shared text for the rest.
export function actionErrorText(error: unknown): string {
  const converted = VelmorError.from(error);
  if (converted.kind === 'InvalidArgument') return readableMessage(converted.message);
  return describeError(converted).description;
}

export function unlockErrorText(error: unknown): string {
  if (VelmorError.from(error).kind === 'DecryptionFailed') return 'Incorrect master password';
  return actionErrorText(error);
}
