import { describe, expect, it } from 'vitest';
import type { HealthReport, HomeSummary } from '../../api/app';
import type { StorageCategory, VolumeUsage } from '../../api/scans';
import type { VaultStatus } from '../../api/vault';
import {
  aiPill,
  duplicatesActionDetail,
  healthDialogTitle,
  healthPill,
  homeMetaLine,
  legendCategories,
  storagePill,
  storageSegments,
  vaultActionDetail,
  vaultPill,
} from './home-model';
import { storageBarTone } from '../storage/disk-space';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const volume = (availableBytes: number, totalBytes = 1000e9, mountPoint = '/'): VolumeUsage => ({
  mountPoint,
  totalBytes,
  freeBytes: availableBytes,
  availableBytes,
  usedBytes: totalBytes - availableBytes,
});
const vault = (extra: Partial<VaultStatus> = {}): VaultStatus => ({
  initialized: true,
  locked: true,
  itemCount: 0,
  retryAfterSeconds: 0,
  integrityFailures: 0,
  ...extra,
});
const summary = (extra: Partial<HomeSummary> = {}): HomeSummary =>
  ({
    volume: volume(120e9, 500e9),
    smartClean: null,
    duplicates: null,
    applications: null,
    security: { level: 'scan_recommended', fullDiskAccess: false },
    vault: vault(),
    recommendations: [],
    ...extra,
  }) as HomeSummary;

describe('homeMetaLine', () => {
  it.each([
    ['before the summary', undefined, 'Reading your computer…'],
    ['never scanned', summary(), 'File System · 120 GB free of 500 GB · not scanned yet · shield scan recommended'],
    [
      'scanned two hours ago, protected, on /home',
      summary({
        volume: volume(50e9, 200e9, '/home'),
        smartClean: { scannedAt: '2026-12-16T10:00:00Z' } as HomeSummary['smartClean'],
        security: { level: 'protected' } as HomeSummary['security'],
      }),
      '/home · 50.0 GB free of 200 GB · last scan 2 hours ago · shield protected',
    ],
    ['at risk', summary({ security: { level: 'at_risk' } as HomeSummary['security'] }), 'File System · 120 GB free of 500 GB · not scanned yet · shield at risk'],
  ])('%s', (_name, value, line) => {
    expect(homeMetaLine(value, NOW)).toBe(line);
  });
});

describe('quick-action details', () => {
  it.each([
    ['no summary', undefined, 'Zero-knowledge, on this computer'],
    ['no vault', vault({ initialized: false }), 'Not set up yet · takes a minute'],
    ['locked with one item', vault({ itemCount: 1 }), 'Locked · 1 item'],
    ['locked with 1,234 items', vault({ itemCount: 1234 }), 'Locked · 1,234 items'],
    ['unlocked and empty', vault({ locked: false }), 'Unlocked · 0 items'],
  ])('vault: %s', (_name, value, detail) => {
    expect(vaultActionDetail(value)).toBe(detail);
  });

  it('duplicates: the last scan, or what the scan does', () => {
    expect(duplicatesActionDetail({ reclaimableBytes: 2.5e9, groups: 12 })).toBe('2.5 GB in 12 groups last time');
    expect(duplicatesActionDetail(null)).toBe('Compares file contents, not just names');
  });
});

describe('status pills', () => {
  const report = (overall: number | null): HealthReport => ({ overall, overallStatus: 'Fair', categories: [], generatedAt: '' });
  it.each([
    [75, 'success'],
    [74, 'warning'],
    [55, 'warning'],
    [54, 'danger'],
  ])('health %i is %s', (overall, tone) => {
    expect(healthPill(report(overall))).toEqual({ tone, label: `${overall} · Fair` });
  });

  it('health without a report is a placeholder, without a score "Not assessed"', () => {
    expect(healthPill(undefined)).toBeNull();
    expect(healthPill(report(null))).toEqual({ tone: 'neutral', label: 'Not assessed' });
    expect(healthDialogTitle(undefined)).toBe('Computer Health: Not assessed');
    expect(healthDialogTitle(report(0))).toBe('Computer Health: 0');
  });

  it.each([
    ['9.9 % free', 99e9, 'warning', 'danger'],
    ['exactly 10 % free', 100e9, 'neutral', 'accent'],
    ['plenty free', 600e9, 'neutral', 'accent'],
  ])('storage with %s', (_name, available, pillTone, barTone) => {
    const disk = volume(available);
    expect(storagePill(disk).tone).toBe(pillTone);
    expect(storageBarTone(disk)).toBe(barTone);
  });

  it.each([
    ['integrity failures first', vault({ integrityFailures: 2, locked: false }), { tone: 'danger', label: 'Needs attention' }],
    ['locked', vault(), { tone: 'success', label: 'Locked' }],
    ['unlocked', vault({ locked: false }), { tone: 'success', label: 'Unlocked' }],
    ['not set up', vault({ initialized: false }), { tone: 'neutral', label: 'Not set up' }],
  ])('vault %s', (_name, value, pill) => {
    expect(vaultPill(value)).toEqual(pill);
  });
});

describe('the storage picture', () => {
  const category = (id: string, bytes: number): StorageCategory => ({ id, label: id, bytes, locations: [] });

  it('legend: the ten largest, largest first; empty categories fill up in their order', () => {
    const categories = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'].map((id) => category(id, 0));
    expect(legendCategories(categories).map((entry) => entry.id)).toEqual(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j']);
    const mixed = [category('small', 1), category('none', 0), category('big', 9), category('mid', 5)];
    expect(legendCategories(mixed).map((entry) => entry.id)).toEqual(['big', 'mid', 'small', 'none']);
  });

  it('segments: only categories with data, in order, coloured by id; without a breakdown one used segment', () => {
    const breakdown = { measuredAt: '', notes: [], categories: [category('photos', 2e9), category('mail', 0), category('nix', 1e9)] };
    expect(storageSegments(breakdown, volume(10e9), 'A')).toEqual([
      { id: 'photos', label: 'photos: 2.0 GB', value: 2e9, color: '#009e73' },
      { id: 'nix', label: 'nix: 1.0 GB', value: 1e9, color: '#c8c8c3' },
    ]);
    expect(storageSegments({ ...breakdown, categories: [category('mail', 0)] }, volume(10e9), 'A')).toEqual([]);
    expect(storageSegments(null, volume(400e9), 'A')).toEqual([{ id: 'used', label: 'Used: 600 GB', value: 600e9, color: 'A' }]);
  });
});

describe('aiPill', () => {
  it.each([
    ['available', { status: { available: true, reason: null }, isError: false }, { tone: 'success', label: 'Available' }],
    ['unavailable, with the reason as tooltip', { status: { available: false, reason: 'Offline Only privacy mode' }, isError: false }, { tone: 'warning', label: 'Unavailable', tooltip: 'Offline Only privacy mode' }],
    ['a failed read', { status: null, isError: true }, { tone: 'neutral', label: 'Unknown' }],
    ['not read yet', { status: null, isError: false }, null],
  ])('%s', (_name, query, pill) => {
    expect(aiPill(query)).toEqual(pill);
  });
});
