import { describe, expect, it } from 'vitest';
import type { ApplicationEntry } from '../../api/applications';
import { APPLE_APP_REASON, filterAndSortApps, isUnusedApp, PROTECTED_APP_REASON, SYSTEM_APP_REASON, uninstallBlockReason } from './app-rules';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const DAY = 86_400_000;
const daysAgo = (days: number) => new Date(NOW - days * DAY).toISOString();

function app(name: string, extra: Partial<ApplicationEntry> = {}): ApplicationEntry {
  return {
    path: `/home/you/.local/share/applications/${name}.desktop`,
    name,
    bundleId: name.toLowerCase(),
    version: null,
    sizeBytes: 1000,
    lastOpened: null,
    isSystem: false,
    isAppStore: false,
    executable: null,
    protected: false,
    ...extra,
  };
}

describe('isUnusedApp', () => {
  it.each([
    ['opened 91 days ago', app('A', { lastOpened: daysAgo(91) }), true],
    ['opened exactly 90 days ago', app('A', { lastOpened: daysAgo(90) }), false],
    ['opened a millisecond past 90 days', app('A', { lastOpened: new Date(NOW - 90 * DAY - 1).toISOString() }), true],
    ['opened yesterday', app('A', { lastOpened: daysAgo(1) }), false],
    ['never recorded', app('A'), false],
    ['an unreadable date', app('A', { lastOpened: 'not a date' }), false],
    ['a system application', app('A', { lastOpened: daysAgo(400), isSystem: true }), false],
    ['a protected application', app('A', { lastOpened: daysAgo(400), protected: true }), false],
  ])('%s → %s', (_name, entry, expected) => {
    expect(isUnusedApp(entry, NOW)).toBe(expected);
  });
});

describe('filterAndSortApps', () => {
  const names = (apps: ApplicationEntry[]) => apps.map((entry) => entry.name);

  it('orders names by locale, ignoring case and accents', () => {
    const apps = [app('zed'), app('Émile'), app('banana'), app('Apple'), app('eel')];
    expect(names(filterAndSortApps(apps, 'all', '', 'name', NOW))).toEqual(['Apple', 'banana', 'eel', 'Émile', 'zed']);
  });

  it('sorts by size largest first, and by last use oldest first with undated ones last by name', () => {
    const apps = [
      app('Newer', { lastOpened: daysAgo(2), sizeBytes: 10 }),
      app('zeta', { sizeBytes: 30 }),
      app('Older', { lastOpened: daysAgo(200), sizeBytes: 20 }),
      app('Alpha', { sizeBytes: 5 }),
    ];
    expect(names(filterAndSortApps(apps, 'all', '', 'size', NOW))).toEqual(['zeta', 'Older', 'Newer', 'Alpha']);
    expect(names(filterAndSortApps(apps, 'all', '', 'last_opened', NOW))).toEqual(['Older', 'Newer', 'Alpha', 'zeta']);
  });

  it('keeps what the tab and the trimmed, case-blind query match in name or bundle id', () => {
    const apps = [
      app('Editor', { bundleId: 'org.gnome.TextEditor', lastOpened: daysAgo(120) }),
      app('Files', { bundleId: 'org.gnome.Nautilus', isSystem: true, lastOpened: daysAgo(120) }),
      app('Chat', { bundleId: 'com.example.Chat', isAppStore: true }),
      app('Kept', { lastOpened: daysAgo(300), protected: true }),
    ];
    expect(names(filterAndSortApps(apps, 'unused', '', 'name', NOW))).toEqual(['Editor']);
    expect(names(filterAndSortApps(apps, 'app_store', '', 'name', NOW))).toEqual(['Chat']);
    expect(names(filterAndSortApps(apps, 'system', '', 'name', NOW))).toEqual(['Files']);
    expect(names(filterAndSortApps(apps, 'all', '  NAUTILUS ', 'name', NOW))).toEqual(['Files']);
    expect(names(filterAndSortApps(apps, 'all', 'gnome', 'name', NOW))).toEqual(['Editor', 'Files']);
    expect(names(filterAndSortApps(apps, 'all', 'chat', 'name', NOW))).toEqual(['Chat']);
    expect(names(filterAndSortApps(apps, 'all', '   ', 'name', NOW))).toHaveLength(4);
  });
});

describe('uninstallBlockReason', () => {
  it.each([
    ['a system application', app('A', { isSystem: true, protected: true }), false, SYSTEM_APP_REASON],
    ['an Apple bundle id not marked system', app('A', { bundleId: 'com.apple.Safari' }), false, APPLE_APP_REASON],
    ['protected by the back end', app('A', { protected: true }), false, PROTECTED_APP_REASON],
    ['protected on this page', app('A'), true, PROTECTED_APP_REASON],
    ['a user application', app('A'), false, null],
  ])('%s', (_name, entry, protectedHere, reason) => {
    expect(uninstallBlockReason(entry, protectedHere)).toBe(reason);
  });
});
