// What the command palette lists for a typed text: its groups in a fixed
// order, each holding the entries that match, best match first.
import { LockKeyhole, Sparkles, type LucideIcon } from 'lucide-react';
import type { ItemSummary, VaultStatus } from '../api/vault';
import type { EditionFeatures } from '../lib/edition';
import { navGroupsFor, paletteActionsFor, type NavigationState } from './navigation';
import { rankByMatch } from './palette-filter';

export interface PaletteEntry {
  // Unique among all entries of the palette.
  id: string;
  label: string;
  hint: string | null;
  icon: LucideIcon;
  matchText: string;
  route: string;
  state: NavigationState | null;
}

export interface PaletteGroup {
  heading: string;
  entries: PaletteEntry[];
}

// The Vault group shows no more than this many items.
export const VAULT_ITEM_LIMIT = 50;

// The items the palette may list: none unless the vault exists and is unlocked.
export function paletteVaultItems(
  status: VaultStatus | undefined,
  items: readonly ItemSummary[] | undefined,
): readonly ItemSummary[] | null {
  if (status === undefined || !status.initialized || status.locked) return null;
  return items ?? null;
}

function askEntry(prompt: string): PaletteEntry {
  return {
    id: 'ai:ask',
    label: `Ask Velmor AI: “${prompt}”`,
    hint: '↵',
    icon: Sparkles,
    matchText: `ask ${prompt}`,
    route: '/assistant',
    state: { prompt },
  };
}

function vaultEntry(item: ItemSummary): PaletteEntry {
  return {
    id: `vault:${item.id}`,
    label: item.title,
    hint: item.subtitle === '' ? null : item.subtitle,
    icon: LockKeyhole,
    matchText: `vault ${item.title} ${item.subtitle}`,
    route: '/vault',
    state: { itemId: item.id },
  };
}

export type PaletteInput = {
  text: string;
  features: EditionFeatures;
  // The vault's items while it is unlocked (see paletteVaultItems), else null.
  vaultItems: readonly ItemSummary[] | null;
};

export function buildPaletteGroups({ text, features, vaultItems }: PaletteInput): PaletteGroup[] {
  const ranked = (entries: PaletteEntry[]) => rankByMatch(entries, text, (entry) => entry.matchText);
  const prompt = text.trim();
  const groups: PaletteGroup[] = [];

  // Asking always matches: whatever was typed can be a question.
  if (features.ai && prompt.length > 2) groups.push({ heading: 'Velmor AI', entries: [askEntry(prompt)] });

  groups.push({
    heading: 'Actions',
    entries: ranked(
      paletteActionsFor(features).map((action) => ({
        id: `action:${action.label}`,
        label: action.label,
        hint: null,
        icon: action.icon,
        matchText: action.matchText,
        route: action.route,
        state: action.state,
      })),
    ),
  });

  if (features.vault && vaultItems !== null) {
    groups.push({ heading: 'Vault', entries: ranked(vaultItems.slice(0, VAULT_ITEM_LIMIT).map(vaultEntry)) });
  }

  groups.push({
    heading: 'Go to',
    entries: ranked(
      navGroupsFor(features).flatMap((group) =>
        group.entries.map((entry) => ({
          id: `go:${entry.route}`,
          label: entry.label,
          hint: null,
          icon: entry.icon,
          matchText: [entry.label, ...entry.keywords].join(' '),
          route: entry.route,
          state: null,
        })),
      ),
    ),
  });

  return groups.filter((group) => group.entries.length > 0);
}
