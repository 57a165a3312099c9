import { describe, expect, it } from 'vitest';
import { baseName, formatBytes, formatDate, formatDuration, formatNumber, formatRelativeTime, greeting, plural, pluralizeCounts, shortenPath } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [0.5, '0.5 B'],
    [999, '999 B'],
    [1000, '1.0 KB'],
    [1500, '1.5 KB'],
    [99_949, '99.9 KB'],
    [100_000, '100 KB'],
    [999_999, '1000 KB'],
    [123_456_789, '123 MB'],
    [2.5e9, '2.5 GB'],
    [5e15, '5000 TB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('takes the number of decimals', () => {
    expect(formatBytes(1_234_567, 2)).toBe('1.23 MB');
    expect(formatBytes(1_234_567, 0)).toBe('1 MB');
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [59_400, '59s'],
    [59_600, '1m 0s'],
    [245_000, '4m 5s'],
    [3_599_000, '59m 59s'],
    [3_600_000, '1h 0m'],
    [7_380_000, '2h 3m'],
  ])('%d ms read %s', (milliseconds, text) => {
    expect(formatDuration(milliseconds)).toBe(text);
  });
});

describe('formatRelativeTime', () => {
  const now = Date.parse('2025-06-15T12:00:00Z');
  const secondsAgo = (seconds: number) => (now - seconds * 1000) / 1000;
  it.each([
    ['nothing', null, 'Never'],
    ['undefined', undefined, 'Never'],
    ['an unreadable text', 'not a date', 'Unknown'],
    ['30 s ago', secondsAgo(30), 'Just now'],
    ['30 s ahead', secondsAgo(-30), 'Just now'],
    ['5 min ago', secondsAgo(300), '5 minutes ago'],
    ['2 h ahead', secondsAgo(-7200), 'in 2 hours'],
    ['one day ago', secondsAgo(86_400), 'yesterday'],
    ['40 days ago', secondsAgo(40 * 86_400), 'last month'],
    ['400 days ago', secondsAgo(400 * 86_400), 'last year'],
    ['a date text 3 h ago', '2025-06-15T09:00:00Z', '3 hours ago'],
  ])('%s reads %s', (_name, time, text) => {
    expect(formatRelativeTime(time, now)).toBe(text);
  });
});

describe('formatDate and formatNumber', () => {
  it('show the locale forms', () => {
    expect(formatDate(null)).toBe('—');
    expect(formatDate('garbage')).toBe('—');
    expect(formatDate('2025-03-04T12:00:00Z')).toBe('Mar 4, 2025');
    expect(formatDate(Date.parse('2025-03-04T12:00:00Z') / 1000)).toBe('Mar 4, 2025');
    expect(formatNumber(1234567)).toBe('1,234,567');
  });
});

describe('shortenPath', () => {
  it.each([
    ['/Users/you/Downloads/a.zip', undefined, '~/Downloads/a.zip'],
    ['/Users/you', undefined, '~'],
    ['/Applications/Foo.app', undefined, '/Applications/Foo.app'],
    ['/home/you/Downloads/a.zip', '/home/you', '~/Downloads/a.zip'],
    ['/home/you/Downloads', '/home/you/', '~/Downloads'],
    ['/home/you', '/home/you', '~'],
    // A longer name that merely starts with the home folder's is another folder.
    ['/home/yourself/a', '/home/you', '/home/yourself/a'],
    ['/etc/hosts', '/home/you', '/etc/hosts'],
  ])('%s with home %s reads %s', (path, home, text) => {
    expect(shortenPath(path, home)).toBe(text);
  });
});

describe('baseName and greeting', () => {
  it.each([
    ['/a/b/c.txt', 'c.txt'],
    ['/a/b/', 'b'],
    ['plain', 'plain'],
    ['/', '/'],
  ])('baseName of %s is %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    [0, 'Good evening'],
    [4, 'Good evening'],
    [5, 'Good morning'],
    [11, 'Good morning'],
    [12, 'Good afternoon'],
    [17, 'Good afternoon'],
    [18, 'Good evening'],
  ])('at %i o’clock says %s', (hour, text) => {
    expect(greeting(new Date(2025, 0, 1, hour, 30))).toBe(text);
  });
});

describe('counts as a person writes them', () => {
  it.each([
    [1, 'item', undefined, '1 item'],
    [0, 'item', undefined, '0 items'],
    [1204, 'item', undefined, '1,204 items'],
    [2, 'category', 'categories', '2 categories'],
  ])('plural(%s, %s)', (count, one, many, text) => {
    expect(plural(count, one, many)).toBe(text);
  });

  it.each([
    ['Update 1 weak or reused password(s)', 'Update 1 weak or reused password'],
    ['Update 3 weak or reused password(s)', 'Update 3 weak or reused passwords'],
    ['Review 1 detected threat(s)', 'Review 1 detected threat'],
    ['2 unused application(s)', '2 unused applications'],
    ['12 item(s) · Rebuildable cache', '12 items · Rebuildable cache'],
    ['No count here (s)', 'No count here (s)'],
  ])('pluralizeCounts(%s)', (text, expected) => {
    expect(pluralizeCounts(text)).toBe(expected);
  });
});
