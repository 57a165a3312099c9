// The words and rules of the Password Health page: its filter tiles, issue
// badges and the sentences built from a report. Nothing here holds a secret:
// the reports name logins by title and domain only.
import type { BreachCheckReport, PasswordHealthItem, PasswordHealthReport } from '../../api/vault';
import type { Tone } from '../../components/ui/tone';
import { formatNumber } from '../../lib/format';

export type HealthTileId = 'weak' | 'reused' | 'old' | 'missing_username' | 'no_2fa';
export type HealthFilter = 'all' | HealthTileId;

type CountField = 'weak' | 'reused' | 'old' | 'missingUsername' | 'withoutMfa';

export interface HealthTile {
  id: HealthTileId;
  label: string;
  count: CountField;
  tone: Tone;
  detail: string;
}

export const HEALTH_TILES: readonly HealthTile[] = [
  { id: 'weak', label: 'Weak', count: 'weak', tone: 'danger', detail: 'Easy to guess' },
  { id: 'reused', label: 'Reused', count: 'reused', tone: 'warning', detail: 'Used on multiple sites' },
  { id: 'old', label: 'Old', count: 'old', tone: 'warning', detail: 'Not changed in over a year' },
  { id: 'missing_username', label: 'Missing username', count: 'missingUsername', tone: 'neutral', detail: "Can't be matched to an account" },
  { id: 'no_2fa', label: 'Without 2FA', count: 'withoutMfa', tone: 'violet', detail: 'No one-time code saved' },
];

// The tile's own tone while it counts something; success once it counts nothing.
export function tileTone(tile: HealthTile, report: PasswordHealthReport): Tone {
  return report[tile.count] > 0 ? tile.tone : 'success';
}

const ISSUE_BADGES: Record<string, [label: string, tone: Tone]> = {
  weak: ['Weak', 'danger'],
  reused: ['Reused', 'warning'],
  old: ['Old', 'warning'],
  missing_username: ['No username', 'neutral'],
};

// A word the back end may add later is shown as it came, in neutral.
export function issueBadge(issue: string): { label: string; tone: Tone } {
  const known = ISSUE_BADGES[issue];
  return known === undefined ? { label: issue, tone: 'neutral' } : { label: known[0], tone: known[1] };
}

export function matchesHealthFilter(item: PasswordHealthItem, filter: HealthFilter): boolean {
  if (filter === 'all') return item.issues.length > 0;
  if (filter === 'no_2fa') return !item.hasTotp;
  return (item.issues as readonly string[]).includes(filter);
}

export function healthHeadline(score: number): string {
  if (score >= 80) return 'Your passwords are in good shape';
  if (score >= 60) return 'A few passwords need attention';
  return 'Several passwords are at risk';
}

// "3 logins analyzed · 2 with issues"; "no issues found" is read from the
// items themselves, never from the score.
export function healthSummaryLine(report: PasswordHealthReport): string {
  const withIssues = report.items.filter((item) => item.issues.length > 0).length;
  const logins = `${formatNumber(report.totalLogins)}${report.totalLogins === 1 ? ' login' : ' logins'}`;
  return `${logins} analyzed · ${withIssues === 0 ? 'no issues found' : `${formatNumber(withIssues)} with issues`}`;
}

// How long ago the password was set. Under a day has no number to show.
export function healthAgeLabel(ageDays: number): string {
  if (ageDays < 1) return 'less than a day';
  if (ageDays < 60) return `${ageDays}${ageDays === 1 ? ' day' : ' days'}`;
  if (ageDays < 730) return `${Math.round(ageDays / 30)} months`;
  return `${Math.round(ageDays / 365)} years`;
}

export function avatarLetter(title: string): string {
  const first = [...title.trim()][0];
  return first === undefined ? '?' : first.toUpperCase();
}

export function breachHeadline(report: BreachCheckReport): string {
  const checked = formatNumber(report.checked);
  if (report.breached.length === 0) return `None of ${checked} passwords appear in known breaches`;
  return `${formatNumber(report.breached.length)} of ${checked} passwords appear in known breaches`;
}

export function breachFootnote(report: BreachCheckReport): string {
  const prefixes = `${formatNumber(report.prefixesSent)} hash prefix${report.prefixesSent === 1 ? '' : 'es'}`;
  return `Sent ${prefixes} to ${report.destination}. ${report.dataSent}`;
}
