// What the home page says about the summary, the health report and the disk:
// the meta line, the quick-action details, the status pills and the storage
// picture, kept apart from the page so each rule is one function.
import type { DuplicatesSummary, HealthReport, HomeSummary } from '../../api/app';
import type { StorageBreakdown, StorageCategory, VolumeUsage } from '../../api/scans';
import type { VaultStatus } from '../../api/vault';
import type { Segment } from '../../components/ui/progress';
import type { Tone } from '../../components/ui/tone';
import { formatBytes, formatNumber, formatRelativeTime } from '../../lib/format';
import { SecurityLevelMeta } from '../security/security-meta';
import { isLowOnSpace } from '../storage/disk-space';

export type PillTone = Extract<Tone, 'success' | 'warning' | 'danger' | 'neutral'>;
export type Pill = { tone: PillTone; label: string; tooltip?: string };

// The start-up volume's name on each system:
// | macOS                              | Linux                                                   |
// | "Macintosh HD", the boot volume    | the mount point of the volume that holds the home       |
// |                                    | folder; "/" is "File System", as the Files app names it |
export function volumeLabel(volume: Pick<VolumeUsage, 'mountPoint'>): string {
  return volume.mountPoint === '/' || volume.mountPoint === '' ? 'File System' : volume.mountPoint;
}

export function homeMetaLine(summary: HomeSummary | undefined, now: number = Date.now()): string {
  if (summary === undefined) return 'Reading your computer…';
  const { volume, smartClean, security } = summary;
  const parts = [
    `${formatBytes(volume.availableBytes)} free of ${formatBytes(volume.totalBytes)}`,
    smartClean === null ? 'not scanned yet' : `last scan ${formatRelativeTime(smartClean.scannedAt, now).toLowerCase()}`,
    `shield ${SecurityLevelMeta[security.level].label.toLowerCase()}`,
  ];
  return `${volumeLabel(volume)} · ${parts.join(' · ')}`;
}

export function vaultActionDetail(vault: VaultStatus | undefined): string {
  if (vault === undefined) return 'Zero-knowledge, on this computer';
  if (!vault.initialized) return 'Not set up yet · takes a minute';
  const items = `${formatNumber(vault.itemCount)} item${vault.itemCount === 1 ? '' : 's'}`;
  return `${vault.locked ? 'Locked' : 'Unlocked'} · ${items}`;
}

export function duplicatesActionDetail(duplicates: DuplicatesSummary | null | undefined): string {
  if (duplicates === null || duplicates === undefined) return 'Compares file contents, not just names';
  return `${formatBytes(duplicates.reclaimableBytes ?? 0)} in ${formatNumber(duplicates.groups ?? 0)} groups last time`;
}

// Null while no report has arrived: the row shows a placeholder pill.
export function healthPill(report: HealthReport | undefined): Pill | null {
  if (report === undefined) return null;
  const overall = report.overall ?? null;
  if (overall === null) return { tone: 'neutral', label: 'Not assessed' };
  const tone: PillTone = overall >= 75 ? 'success' : overall >= 55 ? 'warning' : 'danger';
  return { tone, label: `${overall} · ${report.overallStatus}` };
}

export function healthDialogTitle(report: HealthReport | undefined): string {
  const overall = report?.overall ?? null;
  return `Computer Health: ${overall === null ? 'Not assessed' : overall}`;
}

export function shieldPill(level: HomeSummary['security']['level']): Pill {
  const tone: PillTone = level === 'at_risk' ? 'danger' : level === 'protected' ? 'success' : 'warning';
  return { tone, label: SecurityLevelMeta[level].label };
}

export const REALTIME_PILL: Pill = {
  tone: 'neutral',
  label: 'Not included',
  tooltip: 'Velmor Shield is an on-demand hygiene check. It inspects files when you run a scan, and does not monitor your computer in the background. Keep a resident antivirus if you want that.',
};

export function fullDiskAccessPill(allowed: boolean): Pill {
  return allowed ? { tone: 'success', label: 'Allowed' } : { tone: 'warning', label: 'Not allowed' };
}

export function vaultPill(vault: VaultStatus): Pill {
  if (vault.integrityFailures > 0) return { tone: 'danger', label: 'Needs attention' };
  if (!vault.initialized) return { tone: 'neutral', label: 'Not set up' };
  return { tone: 'success', label: vault.locked ? 'Locked' : 'Unlocked' };
}

export function storagePill(volume: VolumeUsage): Pill {
  return { tone: isLowOnSpace(volume) ? 'warning' : 'neutral', label: `${formatBytes(volume.availableBytes)} free` };
}

export const StorageCategoryColors: Readonly<Record<string, string>> = {
  applications: '#0070ab',
  documents: '#e69f00',
  photos: '#009e73',
  videos: '#e7a3c8',
  music: '#cc79a7',
  system: '#6e6e73',
  downloads: '#56b4e9',
  developer: '#bfa26a',
  caches: '#999933',
  mail: '#882255',
  icloud: '#edc948',
  other: '#c8c8c3',
};
export const FALLBACK_CATEGORY_COLOR = '#c8c8c3';

export function categoryColor(id: string): string {
  return Object.hasOwn(StorageCategoryColors, id) ? (StorageCategoryColors[id] as string) : FALLBACK_CATEGORY_COLOR;
}

// One segment per category that holds data, in the breakdown's order; with no
// breakdown one accent segment for everything used.
export function storageSegments(breakdown: StorageBreakdown | null, volume: VolumeUsage, accent: string): Segment[] {
  if (breakdown === null) {
    return [{ id: 'used', label: `Used: ${formatBytes(volume.usedBytes)}`, value: volume.usedBytes, color: accent }];
  }
  return breakdown.categories
    .filter((category) => category.bytes > 0)
    .map((category) => ({
      id: category.id,
      label: `${category.label}: ${formatBytes(category.bytes)}`,
      value: category.bytes,
      color: categoryColor(category.id),
    }));
}

// The ten largest categories, largest first; a stable sort keeps the
// breakdown's order among equal sizes, so empty ones fill up in order.
export function legendCategories(categories: readonly StorageCategory[]): StorageCategory[] {
  return [...categories].sort((a, b) => b.bytes - a.bytes).slice(0, 10);
}

// The "Velmor AI" row: null while the status is first read.
export function aiPill(query: { status: { available: boolean; reason: string | null } | null; isError: boolean }): Pill | null {
  if (query.status === null) return query.isError ? { tone: 'neutral', label: 'Unknown' } : null;
  if (query.status.available) return { tone: 'success', label: 'Available' };
  return query.status.reason === null ? { tone: 'warning', label: 'Unavailable' } : { tone: 'warning', label: 'Unavailable', tooltip: query.status.reason };
}
