// What the Privacy Center and the Permissions page say about their data: the
// ledger's kind names, the vault and permission states.
import type { PermissionState, PermissionStatus } from '../../api/app';
import type { VaultStatus } from '../../api/vault';
import type { Tone } from '../../components/ui/tone';
import { formatRelativeTime } from '../../lib/format';
import { humanizeKey } from '../security/security-meta';

const kindNames: Readonly<Record<string, string>> = { ai_request: 'AI request', breach_check: 'Password breach check' };

export function eventKindName(kind: string): string {
  return Object.hasOwn(kindNames, kind) ? (kindNames[kind] as string) : humanizeKey(kind);
}

export type StateText = { tone: Tone; label: string; text: string };

export function vaultStateText(vault: Pick<VaultStatus, 'initialized' | 'locked'>): StateText {
  if (!vault.initialized) return { tone: 'neutral', label: 'Not set up', text: 'No vault has been created on this computer.' };
  if (vault.locked) return { tone: 'success', label: 'Locked', text: 'Encrypted at rest. Nothing can be read until you unlock it.' };
  return { tone: 'warning', label: 'Unlocked', text: 'Unlocked on this computer. It locks automatically after inactivity.' };
}

export function shieldLine(headline: string, lastScanAt: string | null, now: number = Date.now()): string {
  const when = lastScanAt === null ? 'never' : formatRelativeTime(lastScanAt, now).toLowerCase();
  return `${headline} · Last scan ${when}. Malware scanning runs locally; real-time protection is not yet available.`;
}

const PROMPT_SENTENCE = ' Checking never triggers a system prompt.';

// Only a granted or denied permission was actually checked.
export function permissionsSummary(permissions: readonly Pick<PermissionStatus, 'state'>[]): string {
  const checkable = permissions.filter((entry) => entry.state === 'granted' || entry.state === 'denied').length;
  if (checkable === 0) return `No permissions could be checked automatically.${PROMPT_SENTENCE}`;
  const granted = permissions.filter((entry) => entry.state === 'granted').length;
  return `${granted} of ${checkable} checkable permission${checkable === 1 ? '' : 's'} granted.${PROMPT_SENTENCE}`;
}

export const PermissionStateMeta: Record<PermissionState, { badge: string; tone: Tone; note: string | null }> = {
  granted: { badge: 'Granted', tone: 'success', note: null },
  denied: {
    badge: 'Not granted',
    tone: 'warning',
    note: 'After granting access in Settings, return here and choose Check again. Some permissions take effect after Velmor is reopened.',
  },
  unknown: {
    badge: 'Not checked',
    tone: 'neutral',
    note: "The system doesn't reveal this permission without asking you, so Velmor hasn't checked it.",
  },
  not_applicable: { badge: 'Not applicable', tone: 'neutral', note: null },
  not_yet_available: { badge: 'Not yet available', tone: 'neutral', note: null },
};

export function permissionTileTone(state: PermissionState): Tone {
  if (state === 'granted') return 'success';
  return state === 'not_applicable' || state === 'not_yet_available' ? 'neutral' : 'accent';
}
