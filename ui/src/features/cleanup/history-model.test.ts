import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CleanupItemStatus } from '../../api/cleanup';
import { canUndoOperation, dayLabel, errorKindText, isRestorableItem, itemBadge, operationBadge, sourceLabel } from './history-model';

const item = (status: CleanupItemStatus) => ({ status });

describe('undo and restore', () => {
  it.each([
    ['completed', 'trash', true, ['done'], true],
    ['partial', 'move', true, ['failed', 'done'], true],
    ['completed', 'trash', false, ['done'], false],
    ['completed', 'trash', true, ['restored', 'failed'], false],
    ['partially_undone', 'trash', true, ['done', 'restored'], false],
    ['failed', 'trash', true, ['done'], false],
    ['undone', 'trash', true, ['restored'], false],
    ['completed', 'delete', true, ['done'], false],
  ] as const)('%s %s (reversible %s, items %j) can be undone: %s', (status, kind, reversible, items, expected) => {
    const operation = { status, kind: kind as 'trash', reversible, items: items.map(item) };
    expect(canUndoOperation(operation)).toBe(expected);
  });

  it.each([
    ['done', true],
    ['failed', false],
    ['skipped', false],
    ['restored', false],
    ['restore_failed', false],
  ] as const)('an item %s is restorable: %s', (status, expected) => {
    expect(isRestorableItem(item(status))).toBe(expected);
  });
});

describe('labels and badges', () => {
  it('names known sources, the organizer like Organize, and anything else by its own text', () => {
    expect(sourceLabel('duplicates')).toBe('Duplicates');
    expect(sourceLabel('organizer')).toBe('Organize');
    expect(sourceLabel('mystery')).toBe('mystery');
    expect(sourceLabel('toString')).toBe('toString');
  });

  it('gives statuses their words and tones, unknown ones as they are', () => {
    expect(operationBadge('partially_undone')).toEqual({ text: 'Partly restored', tone: 'violet' });
    expect(operationBadge('weird')).toEqual({ text: 'weird', tone: 'neutral' });
    expect(itemBadge('done', 'move').text).toBe('Moved');
    expect(itemBadge('done', 'trash').text).toBe('In Trash');
    expect(itemBadge('restore_failed', 'trash')).toEqual({ text: 'Restore failed', tone: 'danger' });
    expect(itemBadge('pending', 'trash')).toEqual({ text: 'Moving', tone: 'neutral' });
    expect(itemBadge('restoring', 'move')).toEqual({ text: 'Putting back', tone: 'neutral' });
    expect(errorKindText('NotReversible')).toBe('No longer in the Trash');
    expect(errorKindText('Odd')).toBe('Odd');
  });
});

describe('dayLabel', () => {
  const zone = process.env.TZ;
  beforeEach(() => {
    // A zone with a daylight-saving change on 29 March 2026.
    process.env.TZ = 'Europe/Berlin';
  });
  afterEach(() => {
    process.env.TZ = zone;
    vi.useRealTimers();
  });

  it.each([
    ['just after local midnight', '2026-03-10T23:00:30Z', new Date('2026-03-10T23:30:00Z'), 'Today'],
    ['just before local midnight', '2026-03-10T22:59:30Z', new Date('2026-03-10T23:30:00Z'), 'Yesterday'],
    ['across the clocks going forward', '2026-03-28T23:30:00Z', new Date('2026-03-29T22:30:00Z'), 'Yesterday'],
    ['a weekday within the week', '2026-03-26T10:00:00Z', new Date('2026-03-30T10:00:00Z'), 'Thursday, March 26'],
    ['a week back: no weekday', '2026-03-23T10:00:00Z', new Date('2026-03-30T10:00:00Z'), 'March 23'],
    ['another year', '2025-12-30T10:00:00Z', new Date('2026-01-02T10:00:00Z'), 'Tuesday, December 30, 2025'],
    ['a date that cannot be read', 'not a date', new Date('2026-03-30T10:00:00Z'), 'Unknown date'],
  ])('%s', (_, time, now, expected) => {
    expect(dayLabel(time, now)).toBe(expected);
  });
});
