import { describe, expect, it } from 'vitest';
import type { PlannedOperation } from '../../api/organizer';
import { folderPaths, organizerFolderMeta, pageDescription, rulesText } from './organizer-folders';
import {
  confidenceTone,
  cutInstruction,
  defaultPlanSelection,
  groupPlanByDestination,
  hasPlanChanges,
  isMovable,
  NO_PLAN_CHANGES,
  parentFolder,
  planGroupState,
  planSelectionTotals,
  reconcileSelection,
  setPlanOperations,
  togglePlanOperation,
} from './plan-model';

const H = '/home/you/Downloads';
function op(index: number, name: string, extra: Partial<PlannedOperation> = {}): PlannedOperation {
  return {
    index,
    source: `${H}/${name}`,
    destination: `${H}/Documents/${name}`,
    reason: null,
    confidence: 0.9,
    sizeBytes: 1000,
    safety: 'safe',
    valid: true,
    rejection: null,
    renamed: false,
    ...extra,
  };
}
const rejected = (index: number, name: string) => op(index, name, { valid: false, rejection: 'inside a protected folder' });
const flagged = (index: number, name: string) => op(index, name, { valid: true, rejection: 'would leave the home folder' });

describe('picking moves', () => {
  it.each([
    ['valid without rejection', op(0, 'a'), true],
    ['not valid', rejected(0, 'a'), false],
    ['valid with a rejection text', flagged(0, 'a'), false],
  ])('isMovable: %s → %s', (_, operation, expected) => {
    expect(isMovable(operation)).toBe(expected);
  });

  it('picks at first only movable moves of confidence 0.8 or more', () => {
    const operations = [op(0, 'a', { confidence: 0.79 }), op(1, 'b', { confidence: 0.8 }), op(2, 'c', { confidence: null }), flagged(3, 'd')];
    expect([...defaultPlanSelection(operations)]).toEqual([1]);
  });

  it('toggles movable moves and only ever removes the others', () => {
    const blocked = flagged(1, 'b');
    expect([...togglePlanOperation(new Set(), op(0, 'a'))]).toEqual([0]);
    expect([...togglePlanOperation(new Set([0]), op(0, 'a'))]).toEqual([]);
    expect([...togglePlanOperation(new Set(), blocked)]).toEqual([]);
    expect([...togglePlanOperation(new Set([1]), blocked)]).toEqual([]);
  });

  it('sets many: adds the movable ones, removes every one', () => {
    const operations = [op(0, 'a'), rejected(1, 'b'), op(2, 'c')];
    expect([...setPlanOperations(new Set([7]), operations, true)].sort()).toEqual([0, 2, 7]);
    expect([...setPlanOperations(new Set([0, 1, 2, 7]), operations, false)]).toEqual([7]);
  });

  it.each([
    ['no movable move', [rejected(0, 'a')], [0], false],
    ['none picked', [op(0, 'a'), op(1, 'b')], [], false],
    ['some picked', [op(0, 'a'), op(1, 'b'), rejected(2, 'c')], [0], 'indeterminate'],
    ['all movable picked', [op(0, 'a'), op(1, 'b'), rejected(2, 'c')], [0, 1], true],
  ] as const)('planGroupState with %s', (_, operations, picked, expected) => {
    expect(planGroupState(new Set(picked), operations)).toBe(expected);
  });

  it('totals count distinct folders and ignore picked moves that are not movable', () => {
    const operations = [
      op(0, 'a.pdf'),
      op(1, 'b.pdf', { sizeBytes: 500 }),
      op(2, 'c.png', { destination: `${H}/Images/c.png`, sizeBytes: 2 }),
      flagged(3, 'd'),
      op(4, 'e.pdf'),
    ];
    expect(planSelectionTotals(operations, new Set([0, 1, 2, 3]))).toEqual({ count: 3, bytes: 1502, folders: 2 });
    expect(planSelectionTotals(operations, new Set())).toEqual({ count: 0, bytes: 0, folders: 0 });
  });
});

describe('grouping', () => {
  it.each([
    ['/', '/'],
    ['/a', '/'],
    ['a', '/'],
    ['/a/b/', '/a'],
    ['/a/b//', '/a'],
    ['/a/b/c.txt', '/a/b'],
  ])('parentFolder(%j) is %j', (path, expected) => {
    expect(parentFolder(path)).toBe(expected);
  });

  it('groups movable moves by folder in locale order and keeps the rejected in plan order', () => {
    const operations = [
      op(0, 'z.png', { destination: `${H}/images/z.png` }),
      rejected(1, 'x'),
      op(2, 'a.pdf', { destination: `${H}/Documents/a.pdf`, sizeBytes: 10 }),
      flagged(3, 'w'),
      op(4, 'b.png', { destination: `${H}/images/b.png` }),
      op(5, 'c.pdf', { destination: `${H}/Documents/c.pdf`, sizeBytes: 5 }),
    ];
    const { groups, rejected: left } = groupPlanByDestination(operations);
    // Locale order puts "Documents" before "images" regardless of case.
    expect(groups.map((group) => [group.folder, group.operations.map((entry) => entry.index), group.bytes])).toEqual([
      [`${H}/Documents`, [2, 5], 15],
      [`${H}/images`, [0, 4], 2000],
    ]);
    expect(left.map((entry) => entry.index)).toEqual([1, 3]);
  });
});

describe('reconciling the picks with a validated plan', () => {
  it('drops missing and no-longer-valid picks, keeps the rest under their new index and lists changed destinations', () => {
    const before = [op(0, 'gone.pdf'), op(1, 'blocked.pdf'), op(2, 'moved.pdf'), op(3, 'same.pdf'), op(4, 'unpicked.pdf')];
    const after = [
      flagged(0, 'blocked.pdf'),
      op(1, 'same.pdf'),
      op(2, 'moved.pdf', { destination: `${H}/Documents/moved 2.pdf` }),
      op(3, 'unpicked.pdf'),
      op(4, 'new.pdf'),
    ];
    const { selected, changes } = reconcileSelection(new Set([0, 1, 2, 3]), before, after);
    expect([...selected].sort()).toEqual([1, 2]);
    expect(changes.missing.map((entry) => entry.source)).toEqual([`${H}/gone.pdf`]);
    expect(changes.noLongerValid.map((entry) => [entry.index, entry.rejection])).toEqual([[0, 'would leave the home folder']]);
    expect(changes.destinationChanged.map(({ before: old, after: fresh }) => [old.index, fresh.index, fresh.destination])).toEqual([
      [2, 2, `${H}/Documents/moved 2.pdf`],
    ]);
    expect(hasPlanChanges(changes)).toBe(true);
  });

  it('reports no change when the plan is the same', () => {
    const operations = [op(0, 'a'), op(1, 'b')];
    const { selected, changes } = reconcileSelection(new Set([1]), operations, operations);
    expect([...selected]).toEqual([1]);
    expect(hasPlanChanges(changes)).toBe(false);
    expect(hasPlanChanges(NO_PLAN_CHANGES)).toBe(false);
  });
});

describe('texts', () => {
  it.each([
    [0.8, 'success'],
    [0.7999, 'warning'],
    [0.5, 'warning'],
    [0.4999, 'danger'],
  ] as const)('confidence %s is tinted %s', (confidence, tone) => {
    expect(confidenceTone(confidence)).toBe(tone);
  });

  it.each([
    ['trims', '  Put invoices into Finance \n', 'Put invoices into Finance'],
    ['keeps 500', 'a'.repeat(500), 'a'.repeat(500)],
    ['cuts to 500', 'b'.repeat(501), 'b'.repeat(500)],
    // 499 letters and two emoji: code points, not UTF-16 units, are counted.
    ['never splits a pair', `${'c'.repeat(499)}😀😀`, `${'c'.repeat(499)}😀`],
    ['blank', ' \t ', ''],
  ])('the instruction cut %s', (_, text, expected) => {
    expect(cutInstruction(text)).toBe(expected);
  });

  it('gives the Downloads row for any value that is not a folder', () => {
    for (const value of ['trash', '', undefined, 3]) expect(organizerFolderMeta(value).folder).toBe('downloads');
    expect(organizerFolderMeta('pictures').route).toBe('/organize/photos');
  });

  it('names the folders by their paths on this computer', () => {
    const home = '/home/you';
    const reported = [
      { folder: 'downloads', path: '/home/you/Téléchargements' },
      { folder: 'desktop', path: '/home/you/Desktop' },
      { folder: 'documents', path: '/srv/papers' },
      { folder: 'pictures', path: '/home/you/Images' },
    ] as const;
    const paths = folderPaths(reported, home);
    expect(paths).toEqual({ downloads: '~/Téléchargements', desktop: '~/Desktop', documents: '/srv/papers', pictures: '~/Images' });
    expect(pageDescription('downloads', paths)).toBe(
      'Tidy loose files in ~/Téléchargements into clear folders. Every move is previewed first and can be undone.',
    );
    expect(rulesText('desktop', paths)).toBe('Files screenshots into ~/Images/Screenshots by month and groups other files by type.');
    // While the folders or the home are unknown the standard texts stand in.
    const standard = folderPaths(undefined, home);
    expect(rulesText('pictures', standard)).toBe(
      'Files screenshots by month into ~/Pictures/Screenshots and photos and videos by year.',
    );
    expect(pageDescription('documents', folderPaths(reported, undefined))).toBe(
      'File loose documents at the top of ~/Documents. Your existing subfolders are left exactly as they are.',
    );
  });
});
