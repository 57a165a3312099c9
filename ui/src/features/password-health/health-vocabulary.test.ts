import { describe, expect, it } from 'vitest';
import type { BreachCheckReport, PasswordHealthItem, PasswordHealthReport } from '../../api/vault';
import {
  avatarLetter,
  breachFootnote,
  breachHeadline,
  HEALTH_TILES,
  healthAgeLabel,
  healthHeadline,
  healthSummaryLine,
  issueBadge,
  matchesHealthFilter,
  tileTone,
  type HealthFilter,
} from './health-vocabulary';

const login = (id: string, extra: Partial<PasswordHealthItem> = {}): PasswordHealthItem => ({
  id,
  title: id,
  domain: null,
  strengthScore: 3,
  reuseCount: 0,
  ageDays: 10,
  hasUsername: true,
  hasTotp: true,
  issues: [],
  ...extra,
});

const report = (items: PasswordHealthItem[], extra: Partial<PasswordHealthReport> = {}): PasswordHealthReport => ({
  score: 90,
  totalLogins: items.length,
  weak: 0,
  reused: 0,
  old: 0,
  missingUsername: 0,
  withoutMfa: 0,
  items,
  analyzedAt: '2026-01-01T00:00:00Z',
  ...extra,
});

describe('healthHeadline', () => {
  it.each([
    [100, 'Your passwords are in good shape'],
    [80, 'Your passwords are in good shape'],
    [79, 'A few passwords need attention'],
    [60, 'A few passwords need attention'],
    [59, 'Several passwords are at risk'],
    [0, 'Several passwords are at risk'],
  ])('reads %i as %j', (score, headline) => expect(healthHeadline(score)).toBe(headline));
});

describe('healthAgeLabel', () => {
  it.each([
    [0, 'less than a day'],
    [1, '1 day'],
    [2, '2 days'],
    [59, '59 days'],
    [60, '2 months'],
    [729, '24 months'],
    [730, '2 years'],
    [1100, '3 years'],
  ])('reads %i days as %j', (days, label) => expect(healthAgeLabel(days)).toBe(label));
});

describe('matchesHealthFilter', () => {
  // In the report's order: most important first.
  const items = [
    login('weak-reused', { issues: ['weak', 'reused'], reuseCount: 1, hasTotp: false }),
    login('clean-no-code', { hasTotp: false }),
    login('old', { issues: ['old'] }),
    login('clean'),
    login('nameless', { issues: ['missing_username'], hasUsername: false, hasTotp: false }),
  ];
  it.each<[HealthFilter, string[]]>([
    ['all', ['weak-reused', 'old', 'nameless']],
    ['weak', ['weak-reused']],
    ['reused', ['weak-reused']],
    ['old', ['old']],
    ['missing_username', ['nameless']],
    // A login without a one-time code is listed even when it has no issue.
    ['no_2fa', ['weak-reused', 'clean-no-code', 'nameless']],
  ])('keeps, for %s, the matching logins in the report order', (filter, expected) => {
    expect(items.filter((item) => matchesHealthFilter(item, filter)).map((item) => item.id)).toEqual(expected);
  });
});

describe('healthSummaryLine', () => {
  it.each([
    ['one login with one issue', report([login('a', { issues: ['weak'] })]), '1 login analyzed · 1 with issues'],
    ['two clean logins', report([login('a'), login('b')]), '2 logins analyzed · no issues found'],
    [
      'issues counted per login, not per issue',
      report([login('a', { issues: ['weak', 'old'] }), login('b', { issues: ['reused'] }), login('c')]),
      '3 logins analyzed · 2 with issues',
    ],
    // The tiles' counts never stand in for the items: no issue listed, none claimed.
    ['counts without items', report([login('a')], { weak: 4 }), '1 login analyzed · no issues found'],
  ])('words %s', (_, value, line) => expect(healthSummaryLine(value)).toBe(line));
});

describe('tiles and badges', () => {
  it('keeps the five tiles in order, each in its tone while it counts something and success at zero', () => {
    expect(HEALTH_TILES.map((tile) => tile.label)).toEqual(['Weak', 'Reused', 'Old', 'Missing username', 'Without 2FA']);
    const counted = report([], { weak: 1, reused: 2, old: 3, missingUsername: 4, withoutMfa: 5 });
    expect(HEALTH_TILES.map((tile) => tileTone(tile, counted))).toEqual(['danger', 'warning', 'warning', 'neutral', 'violet']);
    expect(HEALTH_TILES.map((tile) => tileTone(tile, report([])))).toEqual(Array(5).fill('success'));
  });

  it.each([
    ['weak', 'Weak', 'danger'],
    ['reused', 'Reused', 'warning'],
    ['old', 'Old', 'warning'],
    ['missing_username', 'No username', 'neutral'],
    ['compromised', 'compromised', 'neutral'],
  ])('shows the issue %s as %j in %s', (issue, label, tone) => expect(issueBadge(issue)).toEqual({ label, tone }));

  it.each([
    ['  github', 'G'],
    ['école', 'É'],
    ['   ', '?'],
    ['', '?'],
  ])('gives %j the avatar letter %j', (title, letter) => expect(avatarLetter(title)).toBe(letter));
});

describe('breach report texts', () => {
  const breach = (extra: Partial<BreachCheckReport>): BreachCheckReport => ({
    checked: 4,
    breached: [],
    prefixesSent: 4,
    destination: 'api.pwnedpasswords.com',
    dataSent: 'The first 5 characters of each password hash.',
    ...extra,
  });
  it.each([
    ['nothing breached', breach({}), 'None of 4 passwords appear in known breaches'],
    ['one breached', breach({ breached: [{ itemId: 'a', title: 'A', breachCount: 12 }] }), '1 of 4 passwords appear in known breaches'],
  ])('heads %s', (_, value, text) => expect(breachHeadline(value)).toBe(text));

  it.each([
    [1, 'Sent 1 hash prefix to api.pwnedpasswords.com. The first 5 characters of each password hash.'],
    [0, 'Sent 0 hash prefixes to api.pwnedpasswords.com. The first 5 characters of each password hash.'],
    [3, 'Sent 3 hash prefixes to api.pwnedpasswords.com. The first 5 characters of each password hash.'],
  ])('words %i prefixes in the footnote', (prefixesSent, text) => expect(breachFootnote(breach({ prefixesSent }))).toBe(text));
});
