import { describe, expect, it } from 'vitest';
import type { ItemSummary, VaultStatus } from '../api/vault';
import { editions } from '../lib/edition';
import { buildPaletteGroups, paletteVaultItems, type PaletteGroup } from './palette-groups';

function item(n: number, subtitle = `user${n}@example.com`): ItemSummary {
  return {
    id: `item-${n}`,
    kind: 'login',
    title: `Login ${n}`,
    subtitle,
    favorite: false,
    tags: [],
    urls: [],
    updatedAt: '2025-01-01T00:00:00Z',
    hasTotp: false,
  };
}

const headings = (groups: PaletteGroup[]) => groups.map((group) => group.heading);
const labels = (groups: PaletteGroup[], heading: string) =>
  groups.find((group) => group.heading === heading)?.entries.map((entry) => entry.label) ?? [];

describe('buildPaletteGroups', () => {
  it('focused edition: no Velmor AI, no vault action or pages, no Vault group even when items are given', () => {
    const groups = buildPaletteGroups({ text: 'password', features: editions.focused, vaultItems: [item(1)] });
    expect(headings(groups)).not.toContain('Velmor AI');
    expect(headings(groups)).not.toContain('Vault');
    const all = groups.flatMap((group) => group.entries);
    expect(all.map((entry) => entry.label)).not.toContain('Check password health');
    expect(all.filter((entry) => entry.route.startsWith('/vault') || entry.route === '/assistant')).toEqual([]);
  });

  it('full edition with the vault unlocked: every group, in order', () => {
    const groups = buildPaletteGroups({ text: '', features: editions.full, vaultItems: [item(1)] });
    expect(headings(groups)).toEqual(['Actions', 'Vault', 'Go to']);
    expect(labels(groups, 'Actions')).toContain('Check password health');
    expect(labels(groups, 'Go to')).toEqual(expect.arrayContaining(['AI Assistant', 'Password Vault', 'Account']));
  });

  it.each([
    ['', false],
    ['ab', false],
    ['  ab  ', false],
    ['abc', true],
    ['  why is my disk full?  ', true],
  ])('the AI entry for %j: %s', (text, shown) => {
    const groups = buildPaletteGroups({ text, features: editions.full, vaultItems: null });
    expect(headings(groups).includes('Velmor AI')).toBe(shown);
  });

  it('the AI entry asks the trimmed text, comes first and matches what nothing else does', () => {
    const [first, ...rest] = buildPaletteGroups({ text: ' qqqzz ', features: editions.full, vaultItems: null });
    expect(rest).toEqual([]);
    expect(first?.heading).toBe('Velmor AI');
    expect(first?.entries).toEqual([
      expect.objectContaining({ label: 'Ask Velmor AI: “qqqzz”', hint: '↵', route: '/assistant', state: { prompt: 'qqqzz' } }),
    ]);
  });

  it('the Vault group lists the first 50 items with their subtitles and leads to the item', () => {
    const items = Array.from({ length: 60 }, (_, n) => item(n));
    const vault = buildPaletteGroups({ text: '', features: editions.full, vaultItems: items }).find((g) => g.heading === 'Vault');
    expect(vault?.entries).toHaveLength(50);
    expect(vault?.entries.at(-1)?.label).toBe('Login 49');
    expect(vault?.entries[0]).toEqual(
      expect.objectContaining({ hint: 'user0@example.com', route: '/vault', state: { itemId: 'item-0' } }),
    );
    // Items past the first 50 are not searched either.
    const late = buildPaletteGroups({ text: 'login 55', features: editions.full, vaultItems: items });
    expect(labels(late, 'Vault')).not.toContain('Login 55');
  });

  it('vault entries match on "vault", title and subtitle; an empty subtitle gives no hint', () => {
    const items = [item(1, ''), item(2, 'bank')];
    const groups = (text: string) => buildPaletteGroups({ text, features: editions.full, vaultItems: items });
    expect(labels(groups('bank'), 'Vault')).toEqual(['Login 2']);
    expect(labels(groups('vault'), 'Vault')).toEqual(['Login 1', 'Login 2']);
    expect(groups('').find((g) => g.heading === 'Vault')?.entries[0]?.hint).toBeNull();
  });

  it('filters and ranks within each group, leaving out groups with no match', () => {
    const groups = buildPaletteGroups({ text: 'dup', features: editions.focused, vaultItems: null });
    expect(headings(groups)).toEqual(['Actions', 'Go to']);
    expect(labels(groups, 'Actions')).toEqual(['Find duplicate files']);
    expect(labels(groups, 'Go to')).toEqual(['Duplicates']);

    // "Go to" matches the keywords too: "Startup Items" is found by "login items".
    expect(labels(buildPaletteGroups({ text: 'login items', features: editions.focused, vaultItems: null }), 'Go to')).toContain(
      'Startup Items',
    );
    expect(buildPaletteGroups({ text: 'zzzq', features: editions.focused, vaultItems: null })).toEqual([]);
  });

  it('an empty text lists every action and page in table order', () => {
    const groups = buildPaletteGroups({ text: '', features: editions.focused, vaultItems: null });
    expect(labels(groups, 'Actions')).toEqual([
      'Scan My Computer (Smart Clean)',
      'Find duplicate files',
      'Show large files',
      'Organize Downloads',
      'Run Quick Security Scan',
      'Uninstall an application',
    ]);
    expect(labels(groups, 'Go to').slice(0, 3)).toEqual(['Home', 'Smart Clean', 'Large Files']);
    expect(labels(groups, 'Go to').at(-1)).toBe('Settings');
  });
});

describe('paletteVaultItems', () => {
  const status = (initialized: boolean, locked: boolean): VaultStatus => ({
    initialized,
    locked,
    itemCount: 1,
    retryAfterSeconds: 0,
    integrityFailures: 0,
  });
  const items = [item(1)];

  it.each([
    ['status not read yet', undefined, items, null],
    ['no vault yet', status(false, true), items, null],
    ['locked, with a stale item list', status(true, true), items, null],
    ['unlocked, items not read yet', status(true, false), undefined, null],
    ['unlocked', status(true, false), items, items],
  ])('%s', (_, vaultStatus, listed, expected) => {
    expect(paletteVaultItems(vaultStatus, listed)).toEqual(expected);
  });
});
