import { describe, expect, it } from 'vitest';
import type { DuplicateFile, DuplicateGroup, SafetyLevel } from '../../api/scans';
import { isSelectable } from '../findings/selection';
import {
  defaultDuplicateSelection,
  dropRemovedFromGroups,
  duplicateSelectionTotals,
  normalizeDuplicateSelection,
  recommendedKeepPath,
  removableCount,
  setKeep,
  setRemoveAll,
  toggleRemove,
  type DuplicateSelection,
} from './duplicate-selection';

function file(path: string, safety: SafetyLevel = 'safe', recommendedKeep = false, sizeBytes = 100): DuplicateFile {
  return { path, sizeBytes, modifiedAt: 0, safety, recommendedKeep };
}
function group(id: string, files: DuplicateFile[], kind: DuplicateGroup['kind'] = 'exact', recommendedOriginal = ''): DuplicateGroup {
  return { id, kind, fileKind: 'document', hash: '', sizeBytes: 100, reclaimableBytes: 0, recommendedOriginal, recommendationReason: '', verified: true, files };
}

const exact = group('e', [file('/a'), file('/b', 'safe', true), file('/c')]);
const similar = group('s', [file('/x', 'safe', true), file('/y'), file('/z')], 'similar_image');
const guarded = group('g', [file('/k', 'safe', true), file('/p', 'protected'), file('/r', 'review')]);
const allProtected = group('p', [file('/1', 'safe', true), file('/2', 'protected'), file('/3', 'blocked')]);

describe('duplicate selection', () => {
  it.each([
    ['flagged copy first', exact, '/b'],
    ['no flag: the recommended original', group('o', [file('/a'), file('/b')], 'exact', '/b'), '/b'],
    ['no flag, unknown original: the first file', group('o', [file('/a'), file('/b')], 'exact', '/gone'), '/a'],
  ])('recommends the copy to keep: %s', (_, g, keep) => {
    expect(recommendedKeepPath(g)).toBe(keep);
  });

  it.each<[string, DuplicateGroup, DuplicateSelection]>([
    ['exact: every other selectable copy', exact, { keep: '/b', remove: ['/a', '/c'] }],
    ['similar images: nothing', similar, { keep: '/x', remove: [] }],
    ['protected and blocked copies stay out', guarded, { keep: '/k', remove: ['/r'] }],
    ['everything else protected', allProtected, { keep: '/1', remove: [] }],
  ])('default selection: %s', (_, g, expected) => {
    expect(defaultDuplicateSelection(g)).toEqual(expected);
  });

  it.each<[string, DuplicateGroup, DuplicateSelection, DuplicateSelection]>([
    ['unknown keep falls back to the recommendation', exact, { keep: '/nope', remove: ['/a'] }, { keep: '/b', remove: ['/a'] }],
    ['kept, foreign and repeated paths leave', exact, { keep: '/a', remove: ['/a', '/c', '/c', '/q'] }, { keep: '/a', remove: ['/c'] }],
    ['a choice whose copy became protected drops it', guarded, { keep: '/k', remove: ['/p', '/r'] }, { keep: '/k', remove: ['/r'] }],
    ['file order, not choice order', exact, { keep: '/b', remove: ['/c', '/a'] }, { keep: '/b', remove: ['/a', '/c'] }],
  ])('normalise: %s', (_, g, input, expected) => {
    expect(normalizeDuplicateSelection(g, input)).toEqual(expected);
  });

  it('setKeep moves the old kept copy into the removal set only when selectable, and only in exact groups', () => {
    const start = defaultDuplicateSelection(exact);
    expect(setKeep(exact, start, '/a')).toEqual({ keep: '/a', remove: ['/b', '/c'] });
    expect(setKeep(exact, start, '/elsewhere')).toEqual(start);
    expect(setKeep(similar, defaultDuplicateSelection(similar), '/y')).toEqual({ keep: '/y', remove: [] });
    const keptProtected = { keep: '/p', remove: ['/r'] };
    expect(setKeep(guarded, keptProtected, '/k')).toEqual({ keep: '/k', remove: ['/r'] });
  });

  it('toggleRemove, setRemoveAll and removableCount keep the kept and unselectable copies', () => {
    const start = defaultDuplicateSelection(guarded);
    expect(toggleRemove(guarded, start, '/k', true)).toEqual(start);
    expect(toggleRemove(guarded, start, '/p', true)).toEqual(start);
    expect(toggleRemove(guarded, start, '/r', false)).toEqual({ keep: '/k', remove: [] });
    expect(setRemoveAll(exact, { keep: '/c', remove: [] }, true)).toEqual({ keep: '/c', remove: ['/a', '/b'] });
    expect(setRemoveAll(exact, start, false).remove).toEqual([]);
    expect(removableCount(guarded, start)).toBe(1);
    expect(removableCount(allProtected, defaultDuplicateSelection(allProtected))).toBe(0);
  });

  it('totals add marked copies in file order and skip groups with nothing marked', () => {
    const groups = [exact, similar, allProtected, guarded];
    const chosen = new Map<string, DuplicateSelection>([['s', { keep: '/x', remove: ['/z'] }]]);
    const totals = duplicateSelectionTotals(groups, (g) => chosen.get(g.id) ?? defaultDuplicateSelection(g));
    expect(totals).toEqual({ paths: ['/a', '/c', '/z', '/r'], count: 4, bytes: 400 });
  });

  it('dropRemovedFromGroups drops vanished groups and recomputes the reclaimable size around the new kept copy', () => {
    const sized = group('d', [file('/orig', 'safe', true, 10), file('/c1', 'safe', false, 10), file('/c2', 'safe', false, 10), file('/c3', 'review', false, 10)]);
    const pair = group('two', [file('/m'), file('/n')]);
    const groups = [sized, pair, exact];
    expect(dropRemovedFromGroups(groups, new Set())).toBe(groups);
    const after = dropRemovedFromGroups(groups, new Set(['/orig', '/n']));
    expect(after.map((g) => g.id)).toEqual(['d', 'e']);
    // The flagged original left: /c1 is now kept, so only /c2 and /c3 can go.
    expect(after[0]?.reclaimableBytes).toBe(20);
    expect(after[1]).toBe(exact);
  });

  it('no sequence of changes ever marks the kept copy, an unselectable copy or a whole group', () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
      return seed % n;
    };
    const levels: SafetyLevel[] = ['safe', 'review', 'protected', 'blocked'];
    for (let round = 0; round < 300; round += 1) {
      const count = 2 + random(4);
      const files = Array.from({ length: count }, (_, i) => file(`/f${i}`, levels[random(4)], random(3) === 0));
      const g = group(`r${round}`, files, random(2) === 0 ? 'exact' : 'similar_image', `/f${random(count + 1)}`);
      let selection = defaultDuplicateSelection(g);
      for (let step = 0; step < 12; step += 1) {
        const path = `/f${random(count + 1)}`;
        const op = random(4);
        if (op === 0) selection = setKeep(g, selection, path);
        else if (op === 1) selection = toggleRemove(g, selection, path, random(2) === 0);
        else if (op === 2) selection = setRemoveAll(g, selection, random(2) === 0);
        else selection = normalizeDuplicateSelection(g, { keep: path, remove: files.map((f) => f.path) });
        const byPath = new Map(files.map((f) => [f.path, f]));
        expect(selection.remove).not.toContain(selection.keep);
        expect(selection.remove.length).toBeLessThan(count);
        for (const removed of selection.remove) expect(isSelectable(byPath.get(removed)?.safety ?? 'blocked')).toBe(true);
        const totals = duplicateSelectionTotals([g], () => selection);
        expect(totals.count).toBeLessThan(count);
      }
    }
  });
});
