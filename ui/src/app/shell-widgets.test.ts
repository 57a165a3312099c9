import { describe, expect, it } from 'vitest';
import type { CleanupOperation } from '../api/cleanup';
import type { SecurityEvent } from '../api/security';
import { buildActivityRows, hasSevereEvent } from './header';
import { storageBarTone } from './sidebar';

const cleanup = (id: string, createdAt: string): CleanupOperation => ({
  id, source: 'smart_clean', kind: 'trash', status: 'done', createdAt, undoneAt: null,
  totalBytes: 1500, itemCount: 1, reversible: true, summary: `cleanup ${id}`, items: [],
});
const event = (id: string, createdAt: string, severity: SecurityEvent['severity'] = 'info', detail: string | null = null): SecurityEvent => ({
  id, kind: 'scan', severity, title: `event ${id}`, detail, path: null, createdAt,
});

describe('the activity list', () => {
  it('merges 5 cleanups and 5 security events into the 8 newest', () => {
    const cleanups = [1, 3, 5, 7, 9].map((day) => cleanup(`c${day}`, `2024-05-${String(day).padStart(2, '0')}T10:00:00Z`));
    const events = [2, 4, 6, 8, 10].map((day) => event(`e${day}`, `2024-05-${String(day).padStart(2, '0')}T10:00:00Z`));
    const rows = buildActivityRows(cleanups, events);
    expect(rows.map((row) => row.title)).toEqual([
      'event e10', 'cleanup c9', 'event e8', 'cleanup c7', 'event e6', 'cleanup c5', 'event e4', 'cleanup c3',
    ]);
    expect(rows[1]).toMatchObject({ detail: '1.5 KB', route: '/clean/history' });
    expect(rows[0]).toMatchObject({ detail: '', route: '/protect/history' });
  });

  it('marks the bell only for high or critical events', () => {
    expect(hasSevereEvent([event('a', 'x', 'medium'), event('b', 'x', 'low')])).toBe(false);
    expect(hasSevereEvent([event('a', 'x', 'info'), event('b', 'x', 'high')])).toBe(true);
    expect(hasSevereEvent([event('a', 'x', 'critical')])).toBe(true);
  });
});

describe('the storage bar', () => {
  it.each([
    [9, 100, 'danger'],
    [10, 100, 'accent'],
    [99, 1000, 'danger'],
    [50, 100, 'accent'],
    [0, 0, 'accent'],
  ] as const)('%d of %d bytes free: %s', (availableBytes, totalBytes, tone) => {
    expect(storageBarTone({ availableBytes, totalBytes })).toBe(tone);
  });
});
