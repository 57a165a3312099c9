import { describe, expect, it } from 'vitest';
import type { FileEntry, Finding, FindingAction, SafetyLevel } from '../../api/scans';
import { finding } from '../../test/findings';
import {
  actionLabel,
  checkState,
  countBy,
  defaultSafeSelection,
  developerToolLabels,
  developerToolOf,
  groupByTool,
  groupFindingsByRule,
  headerSelection,
  isActionable,
  isSelectable,
  markFindingProtected,
  markProtected,
  protectedReasonText,
  riskTotals,
  selectionTotals,
  toggledSelection,
  withGroupSelection,
  worstLevel,
  type FindingGroup,
} from './selection';

// Four rules in this order of first appearance: "Logs" is small but seen
// first, "Caches" is the largest, "Mail" asks nothing of any finding, and
// "Downloads" mixes a review item with one the rule leaves alone.
const fixture: Finding[] = [
  finding('/h/logs/a.log', 'Logs', 10, 'safe', 'move_to_trash', { confidence: 0.9 }),
  finding('/h/cache/big', 'Caches', 500, 'safe', 'move_to_trash', { confidence: 0.7 }),
  finding('/h/mail/box', 'Mail', 300, 'safe', 'none'),
  finding('/h/logs/b.log', 'Logs', 40, 'review', 'move_to_trash'),
  finding('/h/cache/locked', 'Caches', 200, 'protected', 'move_to_trash', { confidence: 0.99 }),
  finding('/h/dl/setup.deb', 'Downloads', 90, 'review', 'review'),
  finding('/h/dl/kept', 'Downloads', 120, 'safe', 'none'),
  finding('/h/cache/safe-review', 'Caches', 60, 'safe', 'review'),
  finding('/h/mail/old', 'Mail', 700, 'blocked', 'none'),
];

describe('safety levels', () => {
  it.each<[SafetyLevel, boolean]>([
    ['safe', true],
    ['review', true],
    ['protected', false],
    ['blocked', false],
  ])('%s selectable: %s', (level, selectable) => {
    expect(isSelectable(level)).toBe(selectable);
  });

  it.each<[SafetyLevel[], SafetyLevel]>([
    [[], 'safe'],
    [['review', 'safe'], 'review'],
    [['protected', 'blocked', 'review'], 'blocked'],
  ])('worst of %j is %s', (levels, worst) => {
    expect(worstLevel(levels)).toBe(worst);
  });

  it.each<[SafetyLevel, FindingAction, boolean]>([
    ['safe', 'move_to_trash', true],
    ['review', 'review', true],
    ['safe', 'none', false],
    ['protected', 'move_to_trash', false],
    ['blocked', 'review', false],
  ])('a %s finding with action %s is actionable: %s', (risk, action, actionable) => {
    expect(isActionable({ risk, action })).toBe(actionable);
  });

  it.each([
    ['blocked', [], 'Velmor never removes items in this location.'],
    ['protected', [], "This item is protected and can't be removed."],
    ['safe', [], "This item is protected and can't be removed."],
    ['blocked', ['System folder', 'In use'], 'System folder · In use'],
  ] as const)('the reason text of %s with %j', (level, reasons, text) => {
    expect(protectedReasonText(level, reasons)).toBe(text);
  });

  it.each([
    ['move_to_trash', 'Move to Trash'],
    ['review', 'Review first'],
    ['none', 'Leave as is'],
    ['mystery', 'Leave as is'],
  ])('action %s reads %s', (action, label) => {
    expect(actionLabel(action)).toBe(label);
  });

  it('protecting puts the own reason first, once, and takes the item out of every action', () => {
    const marked = markFindingProtected(finding('/p', 'R', 1, 'safe', 'move_to_trash', { safetyReasons: ['Other'] }));
    expect(marked).toMatchObject({ risk: 'protected', action: 'none', safetyReasons: ['You protected this item', 'Other'] });
    expect(markFindingProtected(marked).safetyReasons).toEqual(['You protected this item', 'Other']);
    const file = { path: '/f', safety: 'review', safetyReasons: [] } as unknown as FileEntry;
    expect(markProtected(file)).toMatchObject({ safety: 'protected', safetyReasons: ['You protected this item'] });
  });
});

describe('grouping by rule', () => {
  const { groups, informational } = groupFindingsByRule(fixture);

  it('sorts groups and their findings largest first and keeps all-none rules informational', () => {
    expect(groups.map((group) => [group.ruleName, group.totalBytes])).toEqual([
      ['Caches', 760],
      ['Downloads', 210],
      ['Logs', 50],
    ]);
    expect(groups[0]?.findings.map((f) => f.path)).toEqual(['/h/cache/big', '/h/cache/locked', '/h/cache/safe-review']);
    expect(informational.map((f) => f.path)).toEqual(['/h/mail/old', '/h/mail/box']);
  });

  it('takes texts from the largest finding and risk only from actionable findings', () => {
    const [caches, downloads, logs] = groups;
    expect(caches).toMatchObject({ reason: 'Caches reason for /h/cache/big', impact: 'Caches impact for /h/cache/big', confidence: 0.99 });
    // The protected cache is not actionable, so the group's risk stays safe.
    expect(caches?.risk).toBe('safe');
    expect(caches?.selectablePaths).toEqual(['/h/cache/big', '/h/cache/safe-review']);
    expect(downloads).toMatchObject({ risk: 'review', selectablePaths: ['/h/dl/setup.deb'], reason: 'Downloads reason for /h/dl/kept' });
    expect(logs?.risk).toBe('review');
  });

  it('keeps first-appearance order between groups of the same size', () => {
    const tied = groupFindingsByRule([finding('/b', 'B', 5, 'safe', 'review'), finding('/a', 'A', 5, 'safe', 'review')]);
    expect(tied.groups.map((group) => group.ruleName)).toEqual(['B', 'A']);
  });
});

describe('totals and selection', () => {
  it('puts every finding in one risk bucket', () => {
    expect(riskTotals(fixture)).toEqual({
      safe: { bytes: 570, count: 3 },
      review: { bytes: 130, count: 2 },
      protected: { bytes: 1320, count: 4 },
    });
  });

  it('preselects only safe findings that simply go to the Trash', () => {
    expect([...defaultSafeSelection(fixture)].sort()).toEqual(['/h/cache/big', '/h/logs/a.log']);
  });

  it('sums the selected findings in list order and ignores paths not among them', () => {
    const selected = new Set(['/h/cache/safe-review', '/h/logs/a.log', '/elsewhere']);
    expect(selectionTotals(fixture, selected)).toEqual({ count: 2, bytes: 70, paths: ['/h/logs/a.log', '/h/cache/safe-review'] });
  });

  it("counts only a group's actionable paths as selected", () => {
    const caches = groupFindingsByRule(fixture).groups[0];
    const actionable = caches?.findings.filter(isActionable) ?? [];
    const selected = new Set(['/h/cache/locked', '/h/cache/big']);
    expect(selectionTotals(actionable, selected).bytes).toBe(500);
    expect(checkState(caches?.selectablePaths ?? [], selected)).toBe('indeterminate');
  });

  it('counts per key in first-appearance order', () => {
    expect([...countBy(fixture, (f) => f.risk)]).toEqual([
      ['safe', 5],
      ['review', 2],
      ['protected', 1],
      ['blocked', 1],
    ]);
  });

  it.each([
    ['dev.xcode.derived_data', 'xcode'],
    ['dev.simulator.caches', 'xcode'],
    ['dev.project.next', 'node'],
    ['dev.cargo.registry', 'rust'],
    ['dev.project.cargo_target', 'rust'],
    ['dev.project.pycache', 'python'],
    ['dev.project.gradle_cache', 'java'],
    ['dev.android.avd', 'android'],
    ['dev.jetbrains', 'jetbrains'],
    ['dev.homebrew', 'homebrew'],
    ['dev.cocoapods', 'cocoapods'],
    ['dev.docker.images', 'docker'],
    ['dev.playwright', 'other'],
    ['ai.huggingface.hub', 'other'],
    ['dev.npmish', 'other'],
  ])('rule %s belongs to the tool %s', (ruleId, tool) => {
    expect(developerToolOf(ruleId)).toBe(tool);
  });
});

// A small seeded generator (mulberry32), so a failure can be replayed.
function random(seed: number) {
  let state = seed;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('selection controls', () => {
  it('no sequence of row, group, header and "Select all safe" actions selects what cannot be removed', () => {
    const next = random(20261216);
    const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)] as T;
    const levels: SafetyLevel[] = ['safe', 'review', 'protected', 'blocked'];
    const actions: FindingAction[] = ['move_to_trash', 'review', 'none'];
    for (let round = 0; round < 200; round += 1) {
      const findings = Array.from({ length: 1 + Math.floor(next() * 12) }, (_, index) =>
        finding(`/r${round}/f${index}`, pick(['A', 'B', 'C']), 1 + Math.floor(next() * 100), pick(levels), pick(actions)),
      );
      const files = findings.map((f) => ({ path: f.path, safety: f.action === 'none' ? 'protected' : f.risk }));
      const { groups } = groupFindingsByRule(findings);
      const actionable = findings.filter(isActionable);
      let selected: Set<string> = defaultSafeSelection(actionable);
      for (let step = 0; step < 30; step += 1) {
        const target = pick(findings);
        const choice = Math.floor(next() * 4);
        if (choice === 0) selected = toggledSelection(selected, target.path, isActionable(target));
        else if (choice === 1 && groups.length > 0) selected = withGroupSelection(selected, pick(groups), next() < 0.7);
        else if (choice === 2) selected = headerSelection(files.filter(() => next() < 0.6), next() < 0.7);
        else selected = defaultSafeSelection(actionable);
        for (const path of selected) {
          const chosen = findings.find((f) => f.path === path);
          expect(chosen && isActionable(chosen), `round ${round} step ${step}: ${path}`).toBe(true);
        }
      }
    }
  });

  it('the header box selects only the displayed selectable rows and clears hidden ones too', () => {
    const displayed = [
      { path: '/a', safety: 'safe' as const },
      { path: '/b', safety: 'blocked' as const },
    ];
    expect([...headerSelection(displayed, true)]).toEqual(['/a']);
    expect(headerSelection(displayed, false).size).toBe(0);
  });
});

describe('groupByTool', () => {
  const group = (ruleId: string, totalBytes: number) => {
    const { groups } = groupFindingsByRule([finding(`/h/${ruleId}`, ruleId, totalBytes, 'safe', 'move_to_trash', { ruleId, category: 'developer' })]);
    return groups[0] as FindingGroup;
  };

  it('follows the tools table, keeps each section in the given order and sums it', () => {
    const groups = [group('ai.huggingface.hub', 900), group('dev.project.cargo_target', 800), group('dev.npm', 500), group('dev.project.next', 300), group('dev.xcode.derived', 100)];
    const sections = groupByTool(groups);
    expect(sections.map((section) => [section.tool, section.groups.map((g) => g.ruleId), section.totalBytes])).toEqual([
      ['xcode', ['dev.xcode.derived'], 100],
      ['node', ['dev.npm', 'dev.project.next'], 800],
      ['rust', ['dev.project.cargo_target'], 800],
      ['other', ['ai.huggingface.hub'], 900],
    ]);
    expect(sections.map((section) => developerToolLabels[section.tool])).toEqual(['Xcode & Simulators', 'Node.js', 'Rust', 'Other tools']);
  });

  it('has no section without a group', () => {
    expect(groupByTool([])).toEqual([]);
  });
});
