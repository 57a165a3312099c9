import { describe, expect, it } from 'vitest';
import { buildEdition, editionNamed, editions, isFeatureEnabled } from '../lib/edition';
import { isRouteHidden, isRouteHiddenIn } from './routes';
import { globalShortcutsFor, isNavEntryActive, navGroupsFor, paletteActionsFor } from './navigation';

describe('editions', () => {
  it('selects the full edition only for the literal "full"', () => {
    expect([editionNamed('full'), editionNamed('focused'), editionNamed('Full'), editionNamed('')]).toEqual([
      'full',
      'focused',
      'focused',
      'focused',
    ]);
  });

  it('builds the focused edition unless told otherwise', () => {
    expect(buildEdition).toBe('focused');
    expect(isFeatureEnabled('clean')).toBe(true);
    expect(isFeatureEnabled('vault')).toBe(false);
    expect(isRouteHidden('/assistant')).toBe(true);
  });

  it.each([
    ['/vault', true, false],
    ['/vault/health', true, false],
    ['vault', true, false],
    ['/vaults', false, false],
    ['/assistant', true, false],
    ['/account', true, false],
    ['/account/devices', true, false],
    ['/', false, false],
    ['/clean/smart', false, false],
    ['/settings', false, false],
    ['//vault', false, false],
  ])('hides %s in the focused edition: %s, in the full one: %s', (path, focused, full) => {
    expect(isRouteHiddenIn(editions.focused, path)).toBe(focused);
    expect(isRouteHiddenIn(editions.full, path)).toBe(full);
  });
});

describe('navigation tables per edition', () => {
  it('leaves the focused sidebar with Home, Clean, Organize, Protect, Privacy and Settings', () => {
    const groups = navGroupsFor(editions.focused);
    expect(groups.map((g) => [g.title, g.entries.map((e) => e.label)])).toEqual([
      [null, ['Home']],
      ['Clean', ['Smart Clean', 'Large Files', 'Duplicates', 'Old Files', 'Developer Clean', 'Applications', 'Cleanup History']],
      ['Organize', ['Files', 'Downloads', 'Photos', 'Documents']],
      ['Protect', ['Security Center', 'Startup Items', 'Network Activity', 'Malware Scan', 'Quarantine', 'Threat History']],
      ['Privacy', ['Privacy Center', 'Permissions']],
      [null, ['Settings']],
    ]);
  });

  it('keeps every group and entry in the full edition', () => {
    const groups = navGroupsFor(editions.full);
    expect(groups.map((g) => g.title)).toEqual([null, 'Clean', 'Organize', 'Protect', 'Manage', 'Privacy', null]);
    expect(groups.flatMap((g) => g.entries).length).toBe(28);
  });

  it('drops the vault shortcut and the password-health action when the vault is off', () => {
    expect(globalShortcutsFor(editions.focused).map((s) => s.code)).toEqual(['Digit1', 'Digit2']);
    expect(globalShortcutsFor(editions.full).map((s) => s.code)).toEqual(['Digit1', 'Digit2', 'Digit3']);
    expect(paletteActionsFor(editions.focused).map((a) => a.label)).not.toContain('Check password health');
    expect(paletteActionsFor(editions.full).at(-1)?.label).toBe('Check password health');
  });

  it.each([
    ['/', '/', true],
    ['/', '/clean/smart', false],
    ['/privacy', '/privacy/permissions', false],
    ['/privacy/permissions', '/privacy/permissions', true],
    ['/vault', '/vault/health', false],
    ['/clean/history', '/clean/history', true],
    ['/clean/smart', '/clean/smart/details', true],
    ['/clean/smart', '/clean/smartly', false],
  ])('entry %s is current on %s: %s', (route, pathname, active) => {
    expect(isNavEntryActive(route, pathname)).toBe(active);
  });
});
