// The values the choice lists of Settings offer, and how each is shown.

export const largeFileSizesMb = [100, 250, 500, 1000, 2000, 5000] as const;
export const oldFileAgesDays = [90, 180, 365, 730] as const;
export const reclaimableThresholdsGb = [5, 10, 25, 50, 100] as const;
export const autoLockMinutes = [1, 5, 15, 30, 60] as const;
export const clipboardClearSeconds = [15, 30, 60, 90] as const;

// 100 … 500 in megabytes, 1000 and up as whole gigabytes.
export function formatMegabytes(megabytes: number): string {
  return megabytes < 1000 ? `${megabytes} MB` : `${tenths(megabytes / 1000)} GB`;
}

// A stored value between the offered ones shows at most one decimal.
const tenths = (value: number): number => Math.round(value * 10) / 10;

// Below a year in months of 30 days, from a year on in years.
export function formatAgeDays(days: number): string {
  if (days < 365) return `${tenths(days / 30)} months`;
  return `${tenths(days / 365)} year${days > 365 ? 's' : ''}`;
}

export const formatGigabytes = (gigabytes: number): string => `${gigabytes} GB`;
export const formatMinutes = (minutes: number): string => (minutes === 1 ? '1 minute' : `${minutes} minutes`);
export const formatSeconds = (seconds: number): string => `${seconds} seconds`;

// The offered values, and the stored one at the end when it is none of them,
// so the list can still show what is stored.
export function choiceValues<T extends string | number>(offered: readonly T[], stored: T): T[] {
  return offered.includes(stored) ? [...offered] : [...offered, stored];
}
