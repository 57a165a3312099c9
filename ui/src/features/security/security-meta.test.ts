import { describe, expect, it } from 'vitest';
import type { Detection, SecurityEvent, SecurityScanResult } from '../../api/security';
import { VelmorError } from '../../lib/bridge';
import { scanSummaryLine, splitDetections, threatHeading } from './malware-scan-result';
import {
  canQuarantine,
  dayHeading,
  dayKey,
  engineInfo,
  engineStateBadge,
  eventGroup,
  formatDateTime,
  formatTime,
  groupEventsByDay,
  humanizeKey,
  isStillMatchesError,
  shortHash,
} from './security-meta';
import { filterEvents, historyCountLine, noFilters } from './threat-history-page';

describe('shortHash', () => {
  const hex = (length: number) => 'abcdef0123456789'.repeat(8).slice(0, length);
  it.each([
    [64, `${hex(64).slice(0, 12)}…${hex(64).slice(-6)}`],
    [25, `${hex(25).slice(0, 12)}…${hex(25).slice(-6)}`],
    [24, hex(24)],
    [0, ''],
  ])('a hash of %i characters', (length, shown) => {
    expect(shortHash(hex(length))).toBe(shown);
  });
});

describe('security tables', () => {
  it.each([
    ['definitions_rejected', 'Definitions rejected'],
    ['  not--yet__available ', 'Not yet available'],
    ['yara', 'Yara'],
    ['', ''],
  ])('humanizeKey(%j)', (key, text) => expect(humanizeKey(key)).toBe(text));

  it.each([
    ['detection', 'detections'],
    ['quarantined', 'quarantine'],
    ['restored', 'quarantine'],
    ['deleted', 'quarantine'],
    ['scan_started', 'scans'],
    ['scan_cancelled', 'scans'],
    ['definitions_rejected', 'definitions'],
    ['app_updated', 'other'],
    ['toString', 'other'],
  ])('eventGroup(%j)', (kind, group) => expect(eventGroup(kind)).toBe(group));

  it.each([
    ['active', 'Active', 'success'],
    ['not_yet_available', 'Not yet available', 'neutral'],
    ['needs_update', 'Needs update', 'neutral'],
  ])('engineStateBadge(%j)', (state, label, tone) => expect(engineStateBadge(state)).toEqual({ label, tone }));

  it('labels unknown engines from their word and never offers codesign or a package-owned file for quarantine', () => {
    expect(engineInfo('signature').label).toBe('Signature match');
    expect(engineInfo('yara_rule')).toEqual({ label: 'Yara rule', explanation: "Detected by Velmor Shield's on-demand engine." });
    expect(engineInfo('constructor').label).toBe('Constructor');
    expect(canQuarantine({ engine: 'codesign' })).toBe(false);
    expect(canQuarantine({ engine: 'heuristic' })).toBe(true);
    expect(canQuarantine({ engine: 'heuristic', package: null })).toBe(true);
    expect(canQuarantine({ engine: 'persistence', package: 'cron-daemon-common' })).toBe(false);
  });

  it.each([
    [new VelmorError('QuarantineFailed', 'The file Still Matches EICAR-Test-File'), true],
    [{ kind: 'QuarantineFailed', message: 'still matches a definition' }, true],
    [new VelmorError('QuarantineFailed', 'A file already exists at the original location'), false],
    [new VelmorError('InvalidArgument', 'still matches'), false],
    [new Error('still matches'), false],
  ])('isStillMatchesError(%o)', (error, expected) => expect(isStillMatchesError(error)).toBe(expected));
});

describe('days and times', () => {
  const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
  const event = (id: string, createdAt: string) => ({ id, createdAt });

  it('groups in list order, repeats an interrupted day and files bad times under unknown', () => {
    const events = [
      event('a', at(2026, 12, 16, 23, 59)),
      event('b', at(2026, 12, 16, 0, 0)),
      event('c', at(2026, 12, 15)),
      event('d', at(2026, 12, 16)),
      event('e', 'not a time'),
      event('f', ''),
    ];
    expect(groupEventsByDay(events).map((group) => [group.key, group.events.map((item) => item.id).join('')])).toEqual([
      ['2026-12-16', 'ab'],
      ['2026-12-15', 'c'],
      ['2026-12-16', 'd'],
      ['unknown', 'ef'],
    ]);
  });

  it('heads today, yesterday across midnight and a month boundary, and older days by their date', () => {
    const now = new Date(2026, 11, 1, 0, 0, 5);
    expect(dayHeading('2026-12-01', now)).toBe('Today');
    expect(dayHeading('2026-11-30', now)).toBe('Yesterday');
    const older = dayHeading('2026-11-29', now);
    expect(older).toContain('2026');
    expect(older).toContain('29');
    expect(older).not.toBe('Yesterday');
    expect(dayKey(new Date(2026, 0, 5, 0, 0))).toBe('2026-01-05');
  });

  it('shows a dash or nothing for a time that does not parse', () => {
    expect(formatDateTime(null)).toBe('—');
    expect(formatDateTime('garbage')).toBe('—');
    expect(formatTime('garbage')).toBe('');
    expect(formatTime(at(2026, 12, 16, 9, 5))).toMatch(/9.05/);
  });
});

describe('malware scan result', () => {
  const detection = (id: string, klass: string, severity: Detection['severity'], path: string): Detection =>
    ({ id, class: klass, severity, path, name: id, reason: '', engine: 'signature', sha256: '', sizeBytes: 0 }) as Detection;

  it('lists every threat by severity then path before any suspicious item', () => {
    const { threats, suspicious } = splitDetections([
      detection('s-low', 'suspicious', 'low', '/a'),
      detection('t-b', 'threat', 'high', '/home/u/b'),
      detection('s-crit', 'suspicious', 'critical', '/z'),
      detection('t-a', 'threat', 'high', '/home/u/a'),
      detection('t-crit', 'threat', 'critical', '/home/u/z'),
      detection('odd', 'adware', 'medium', '/m'),
    ]);
    expect(threats.map((item) => item.id)).toEqual(['t-crit', 't-a', 't-b']);
    expect(suspicious.map((item) => item.id)).toEqual(['s-crit', 'odd', 's-low']);
  });

  const result = (startedAt: string, finishedAt: string): SecurityScanResult => ({
    scanId: 's',
    scope: 'Quick',
    startedAt,
    finishedAt,
    filesScanned: 1200,
    skipped: 0,
    errors: 0,
    detections: [],
  });

  it.each([
    [0, 2, 'No threats found', /^Quick scan checked 1,200 files in 5s · 2 suspicious items to review\.$/],
    [1, 1, '1 threat found', /^Quick scan checked 1,200 files in 5s · 1 suspicious item to review\.$/],
    [3, 0, '3 threats found', /^Quick scan checked 1,200 files in 5s\.$/],
  ])('%i threats and %i suspicious items', (threats, suspiciousCount, heading, line) => {
    expect(threatHeading(threats)).toBe(heading);
    expect(scanSummaryLine(result('2026-12-16T10:00:00Z', '2026-12-16T10:00:05Z'), suspiciousCount)).toMatch(line);
  });

  it('leaves the duration out when the scan took no time', () => {
    expect(scanSummaryLine(result('2026-12-16T10:00:00Z', '2026-12-16T10:00:00Z'), 0)).toBe('Quick scan checked 1,200 files.');
  });
});

describe('threat history filter', () => {
  const event = (id: string, kind: string, severity: SecurityEvent['severity'], title: string, path: string | null = null) =>
    ({ id, kind, severity, title, detail: null, path, createdAt: '2026-12-16T10:00:00Z' }) as SecurityEvent;
  const events = [
    event('1', 'detection', 'high', 'EICAR-Test-File found', '/home/u/Downloads/Eicar.com'),
    event('2', 'quarantined', 'info', 'Quarantined EICAR-Test-File'),
    event('3', 'scan_completed', 'info', 'Quick scan completed'),
    event('4', 'app_updated', 'info', 'Something else'),
  ];
  const ids = (list: readonly SecurityEvent[]) => list.map((item) => item.id).join('');

  it.each([
    [noFilters, '1234'],
    [{ ...noFilters, type: 'scans' as const }, '3'],
    [{ ...noFilters, type: 'quarantine' as const, severity: 'info' as const }, '2'],
    [{ ...noFilters, severity: 'info' as const }, '234'],
    [{ ...noFilters, search: '  DOWNLOADS/EICAR ' }, '1'],
    [{ ...noFilters, search: 'eicar', severity: 'high' as const }, '1'],
    [{ ...noFilters, search: '   ' }, '1234'],
  ])('%o keeps %s', (filters, kept) => expect(ids(filterEvents(events, filters))).toBe(kept));

  it('names the limit at 500 events and the filtered count while a filter is active', () => {
    expect(historyCountLine(12, 12, false)).toBe('12 events');
    expect(historyCountLine(3, 12, true)).toBe('3 of 12 events');
    expect(historyCountLine(500, 500, true)).toBe('500 of 500 events · showing the most recent 500');
  });
});
