// Sizes, counts, durations, times and paths as the user reads them. Locale:
// the user's system locale (undefined lets Intl pick it).

// Making an Intl formatter costs about a millisecond in Chromium (it loads
// locale data), using one a few microseconds: a list that formats a date per
// row made them by the thousand. Each shape of formatter is made once.
const dateFormats = new Map<string, Intl.DateTimeFormat>();

export function dateTimeFormat(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify(options);
  let format = dateFormats.get(key);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(undefined, options);
    dateFormats.set(key, format);
  }
  return format;
}

let numberFormat: Intl.NumberFormat | undefined;
let relativeFormat: Intl.RelativeTimeFormat | undefined;
let shortDateFormat: Intl.DateTimeFormat | undefined;

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

// Decimal units: 1 KB = 1000 bytes.
export function formatBytes(bytes: number, digits = 1): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const index = Math.max(0, Math.min(Math.floor(Math.log10(bytes) / 3), BYTE_UNITS.length - 1));
  const unit = BYTE_UNITS[index] ?? 'B';
  if (index === 0) return `${bytes} ${unit}`;
  const scaled = bytes / 1000 ** index;
  return `${scaled >= 100 ? scaled.toFixed(0) : scaled.toFixed(digits)} ${unit}`;
}

export function formatNumber(count: number): string {
  numberFormat ??= new Intl.NumberFormat(undefined, { useGrouping: true });
  return numberFormat.format(count);
}

// A count as a person writes it: "1 item", "2 items", "1,204 items". The
// plural is the singular with an "s" unless given.
export function plural(count: number, one: string, many: string = `${one}s`): string {
  return `${formatNumber(count)} ${count === 1 ? one : many}`;
}

// The back end writes counted nouns as "3 item(s)": the number decides, so
// "1 item(s)" reads "1 item" and "3 item(s)" "3 items".
export function pluralizeCounts(text: string): string {
  return text.replace(/\b(\d[\d,.]*) ((?:[A-Za-z-]+ )*?)([A-Za-z-]+)\(s\)/g, (_match, digits: string, between: string, noun: string) =>
    `${digits} ${between}${digits === '1' ? noun : `${noun}s`}`,
  );
}

export function formatDuration(milliseconds: number): string {
  const seconds = Math.round(milliseconds / 1000);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${seconds % 60}s`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export type TimeValue = number | string | null | undefined;

// Milliseconds since the epoch, or NaN for an unreadable date text.
function toMillis(time: number | string): number {
  return typeof time === 'number' ? time * 1000 : Date.parse(time);
}

const RELATIVE_STEPS: readonly [limit: number, size: number, unit: Intl.RelativeTimeFormatUnit][] = [
  [3600, 60, 'minute'],
  [86_400, 3600, 'hour'],
  [2_592_000, 86_400, 'day'],
  [31_536_000, 2_592_000, 'month'],
];

export function formatRelativeTime(time: TimeValue, now: number = Date.now()): string {
  if (time === null || time === undefined) return 'Never';
  const millis = toMillis(time);
  if (Number.isNaN(millis)) return 'Unknown';
  const secondsAgo = (now - millis) / 1000;
  const magnitude = Math.abs(secondsAgo);
  if (magnitude < 60) return 'Just now';
  const phrase = (relativeFormat ??= new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' }));
  const step = RELATIVE_STEPS.find(([limit]) => magnitude < limit);
  const [size, unit] = step === undefined ? [31_536_000, 'year' as const] : [step[1], step[2]];
  // Past times are negative for Intl ("yesterday", "2 hours ago"); +0 avoids "-0".
  return phrase.format(-Math.round(secondsAgo / size) + 0, unit);
}

export function formatDate(time: TimeValue): string {
  if (time === null || time === undefined) return '—';
  const millis = toMillis(time);
  if (Number.isNaN(millis)) return '—';
  shortDateFormat ??= dateTimeFormat({ year: 'numeric', month: 'short', day: 'numeric' });
  return shortDateFormat.format(millis);
}

const MAC_HOME = /^\/Users\/[^/]+(?=\/|$)/;

export function shortenPath(path: string, home?: string | null): string {
  if (home) {
    const base = home.endsWith('/') && home.length > 1 ? home.slice(0, -1) : home;
    if (path === base || path.startsWith(`${base}/`)) return `~${path.slice(base.length)}`;
  }
  return path.replace(MAC_HOME, '~');
}

export function baseName(path: string): string {
  const parts = path.split('/').filter((part) => part !== '');
  return parts.at(-1) ?? path;
}

export function greeting(moment: Date = new Date()): string {
  const hour = moment.getHours();
  if (hour < 5) return 'Good evening';
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}
