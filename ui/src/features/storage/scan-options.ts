// The options of the Large Files and Old Files scans: what the settings seed,
// when a typed value counts, and what is sent to the back end.
import type { ScanSettings, UserFolders } from '../../api/app';
import { formatBytes } from '../../lib/format';

const GB = 1_000_000_000;
const MB = 1_000_000;

export type LargeSizeChoice = '1000' | '5000' | '10000' | 'custom';
export const largeSizeChoices: readonly { value: LargeSizeChoice; label: string }[] = [
  { value: '1000', label: '1 GB' },
  { value: '5000', label: '5 GB' },
  { value: '10000', label: '10 GB' },
  { value: 'custom', label: 'Custom' },
];

export type LargeSizeOption = { choice: LargeSizeChoice; custom: string };

export function initialLargeSize(scanning: Partial<ScanSettings> | undefined): LargeSizeOption {
  const megabytes = scanning?.largeFileMinMb ?? 1000;
  const preset = largeSizeChoices.find((option) => option.value !== 'custom' && Number(option.value) === megabytes);
  return { choice: preset?.value ?? 'custom', custom: String(megabytes) };
}

// Blank, "abc", "0" and "Infinity" are not sizes; "1.5" is.
export function isValidCustomMegabytes(text: string): boolean {
  if (text.trim() === '') return false;
  const value = Number(text);
  return Number.isFinite(value) && value >= 1;
}

export function isLargeSizeValid({ choice, custom }: LargeSizeOption): boolean {
  return choice !== 'custom' || isValidCustomMegabytes(custom);
}

export function largeMinSizeBytes({ choice, custom }: LargeSizeOption): number {
  if (choice !== 'custom') return (Number(choice) / 1000) * GB;
  return isValidCustomMegabytes(custom) ? Math.round(Number(custom) * MB) : MB;
}

export function largeFilesFooter(roots: readonly string[], minSizeBytes: number): string {
  if (roots.length === 0) return 'Add at least one folder to scan.';
  return `Files of ${formatBytes(minSizeBytes)} or more. Nothing is changed until you review and confirm.`;
}

// The Old Files page starts with the user's documents, download and desktop
// folders (user-dirs.dirs, so "~/Téléchargements" on a French home), in this
// order; a folder switched off is left out.
// Duplicates start with the user's documents, downloads, desktop and pictures,
// wherever user-dirs.dirs puts them (a localized home names them otherwise).
export function duplicatesDefaultRoots(folders: UserFolders | undefined): string[] {
  if (!folders) return [];
  return [folders.documents, folders.download, folders.desktop, folders.pictures].filter((folder): folder is string => folder !== null);
}

export function oldFilesDefaultRoots(folders: UserFolders | undefined): string[] {
  if (!folders) return [];
  return [folders.documents, folders.download, folders.desktop].filter((folder): folder is string => folder !== null);
}

export type AgeChoice = '30' | '90' | '180' | '365' | 'custom';
export const ageChoices: readonly { value: AgeChoice; label: string }[] = [
  { value: '30', label: '30 days' },
  { value: '90', label: '90 days' },
  { value: '180', label: '180 days' },
  { value: '365', label: '1 year' },
  { value: 'custom', label: 'Custom' },
];

export type AgeOption = { choice: AgeChoice; custom: string };

export const MAX_CUSTOM_DAYS = 36_500;

export function initialAge(scanning: Partial<ScanSettings> | undefined): AgeOption {
  const days = scanning?.oldFileDays ?? 180;
  const preset = ageChoices.find((option) => option.value !== 'custom' && Number(option.value) === days);
  return { choice: preset?.value ?? 'custom', custom: String(days) };
}

export function isValidCustomDays(text: string): boolean {
  if (!/^\s*\d+\s*$/.test(text)) return false;
  const days = Number(text);
  return days >= 1 && days <= MAX_CUSTOM_DAYS;
}

export function isAgeValid({ choice, custom }: AgeOption): boolean {
  return choice !== 'custom' || isValidCustomDays(custom);
}

export function olderThanDays({ choice, custom }: AgeOption): number {
  if (choice !== 'custom') return Number(choice);
  return isValidCustomDays(custom) ? Number(custom) : 1;
}

export type OldSizeChoice = '0' | '1' | '10' | '100';
export const oldSizeChoices: readonly { value: OldSizeChoice; label: string }[] = [
  { value: '0', label: 'Any' },
  { value: '1', label: '1 MB' },
  { value: '10', label: '10 MB' },
  { value: '100', label: '100 MB' },
];

export function oldMinSizeBytes(choice: OldSizeChoice): number {
  return Number(choice) * MB;
}

export function oldFilesFooter(roots: readonly string[], days: number, minSizeBytes: number): string {
  if (roots.length === 0) return 'Add at least one folder to scan.';
  const size = minSizeBytes > 0 ? `, ${formatBytes(minSizeBytes)} or larger` : '';
  return `Not opened or modified in ${days} ${days === 1 ? 'day' : 'days'}${size}.`;
}
