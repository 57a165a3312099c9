// The safety rules every Clean page selects by, and the sums and groupings
// its lists are drawn from. Pure functions over the back end's records.
import type { FileEntry, Finding, FindingAction, FindingCategory, SafetyLevel } from '../../api/scans';

const LEVEL_ORDER: Readonly<Record<SafetyLevel, number>> = { safe: 0, review: 1, protected: 2, blocked: 3 };

export const PROTECTED_BY_USER = 'You protected this item';
export const NOT_RECOMMENDED = "Velmor doesn't recommend removing this item";

export function levelRank(level: SafetyLevel): number {
  return LEVEL_ORDER[level];
}

export function worstLevel(levels: Iterable<SafetyLevel>): SafetyLevel {
  let worst: SafetyLevel = 'safe';
  for (const level of levels) if (LEVEL_ORDER[level] > LEVEL_ORDER[worst]) worst = level;
  return worst;
}

// Only these two levels can ever be part of a selection.
export function isSelectable(level: SafetyLevel): boolean {
  return level === 'safe' || level === 'review';
}

export function isActionable(finding: Pick<Finding, 'action' | 'risk'>): boolean {
  return finding.action !== 'none' && isSelectable(finding.risk);
}

function withOwnReasonFirst(reasons: readonly string[]): string[] {
  return [PROTECTED_BY_USER, ...reasons.filter((reason) => reason !== PROTECTED_BY_USER)];
}

export function markProtected(file: FileEntry): FileEntry {
  return { ...file, safety: 'protected', safetyReasons: withOwnReasonFirst(file.safetyReasons) };
}

export function markFindingProtected(finding: Finding): Finding {
  return { ...finding, risk: 'protected', action: 'none', safetyReasons: withOwnReasonFirst(finding.safetyReasons) };
}

export function protectedReasonText(level: SafetyLevel, reasons: readonly string[]): string {
  if (reasons.length > 0) return reasons.join(' · ');
  return level === 'blocked' ? 'Velmor never removes items in this location.' : "This item is protected and can't be removed.";
}

export function actionLabel(action: FindingAction | string): string {
  if (action === 'move_to_trash') return 'Move to Trash';
  if (action === 'review') return 'Review first';
  return 'Leave as is';
}

export interface FindingGroup {
  key: string;
  ruleName: string;
  ruleId: string;
  category: FindingCategory;
  reason: string;
  impact: string;
  recovery: string;
  findings: Finding[];
  totalBytes: number;
  risk: SafetyLevel;
  confidence: number;
  selectablePaths: string[];
}

export interface GroupedFindings {
  groups: FindingGroup[];
  informational: Finding[];
}

const bySizeDescending = (a: { sizeBytes: number }, b: { sizeBytes: number }) => b.sizeBytes - a.sizeBytes;

function buildGroup(ruleName: string, members: Finding[]): FindingGroup {
  const findings = [...members].sort(bySizeDescending);
  // The list is never empty: a group exists because a finding named its rule.
  const largest = findings[0] as Finding;
  const actionable = findings.filter(isActionable);
  return {
    key: ruleName,
    ruleName,
    ruleId: largest.ruleId,
    category: largest.category,
    reason: largest.reason,
    impact: largest.impact,
    recovery: largest.recovery,
    findings,
    totalBytes: findings.reduce((sum, finding) => sum + finding.sizeBytes, 0),
    risk: worstLevel(actionable.map((finding) => finding.risk)),
    confidence: findings.reduce((best, finding) => Math.max(best, finding.confidence ?? 0), 0),
    selectablePaths: actionable.map((finding) => finding.path),
  };
}

// One group per rule name (first-appearance order, then largest first); a
// rule that asks nothing of any of its findings is only informational.
export function groupFindingsByRule(findings: readonly Finding[]): GroupedFindings {
  const byRule = new Map<string, Finding[]>();
  for (const finding of findings) {
    const members = byRule.get(finding.ruleName);
    if (members === undefined) byRule.set(finding.ruleName, [finding]);
    else members.push(finding);
  }
  const groups: FindingGroup[] = [];
  const informational: Finding[] = [];
  for (const [ruleName, members] of byRule) {
    if (members.every((finding) => finding.action === 'none')) informational.push(...members);
    else groups.push(buildGroup(ruleName, members));
  }
  // Array.prototype.sort is stable, so equal sizes keep their first-appearance order.
  groups.sort((a, b) => b.totalBytes - a.totalBytes);
  informational.sort(bySizeDescending);
  return { groups, informational };
}

export interface Bucket {
  bytes: number;
  count: number;
}
export interface RiskTotals {
  safe: Bucket;
  review: Bucket;
  protected: Bucket;
}

export function riskBucket(finding: Pick<Finding, 'action' | 'risk'>): keyof RiskTotals {
  if (finding.action === 'none' || finding.risk === 'protected' || finding.risk === 'blocked') return 'protected';
  return finding.risk === 'review' ? 'review' : 'safe';
}

export function riskTotals(findings: readonly Finding[]): RiskTotals {
  const totals: RiskTotals = { safe: { bytes: 0, count: 0 }, review: { bytes: 0, count: 0 }, protected: { bytes: 0, count: 0 } };
  for (const finding of findings) {
    const bucket = totals[riskBucket(finding)];
    bucket.bytes += finding.sizeBytes;
    bucket.count += 1;
  }
  return totals;
}

// Only what is safe and simply goes to the Trash is chosen for the user.
export function defaultSafeSelection(findings: readonly Finding[]): Set<string> {
  return new Set(findings.filter((f) => f.risk === 'safe' && f.action === 'move_to_trash').map((f) => f.path));
}

export interface SelectionTotals {
  count: number;
  bytes: number;
  paths: string[];
}

// What of `selected` is among `findings`, in the findings' order.
export function selectionTotals(findings: readonly Finding[], selected: ReadonlySet<string>): SelectionTotals {
  const paths: string[] = [];
  let bytes = 0;
  for (const finding of findings) {
    if (!selected.has(finding.path)) continue;
    paths.push(finding.path);
    bytes += finding.sizeBytes;
  }
  return { count: paths.length, bytes, paths };
}

export function countBy<T, K>(list: readonly T[], key: (entry: T) => K): Map<K, number> {
  const counts = new Map<K, number>();
  for (const entry of list) {
    const value = key(entry);
    counts.set(value, (counts.get(value) ?? 0) + 1);
  }
  return counts;
}

export const fileKindLabels: Readonly<Record<string, string>> = {
  document: 'Documents',
  image: 'Images',
  video: 'Videos',
  audio: 'Audio',
  archive: 'Archives',
  installer: 'Installers',
  code: 'Code',
  disk_image: 'Disk images',
  application: 'Apps',
  other: 'Other',
};

export function fileKindLabel(kind: string): string {
  return (Object.hasOwn(fileKindLabels, kind) ? fileKindLabels[kind] : undefined) ?? 'Other';
}

export type DeveloperTool =
  | 'xcode'
  | 'node'
  | 'rust'
  | 'python'
  | 'java'
  | 'android'
  | 'jetbrains'
  | 'homebrew'
  | 'cocoapods'
  | 'docker'
  | 'other';

// Tried in this order; the first row whose ids or prefixes match names the tool.
const DEVELOPER_TOOLS: readonly { tool: DeveloperTool; prefixes?: readonly string[]; ids?: readonly string[] }[] = [
  { tool: 'xcode', prefixes: ['dev.xcode', 'dev.simulator'] },
  { tool: 'node', ids: ['dev.npm', 'dev.pnpm', 'dev.yarn', 'dev.project.node_modules', 'dev.project.next'] },
  { tool: 'rust', prefixes: ['dev.cargo'], ids: ['dev.project.cargo_target'] },
  { tool: 'python', ids: ['dev.pip', 'dev.project.pycache'] },
  { tool: 'java', ids: ['dev.gradle', 'dev.maven', 'dev.project.gradle_build', 'dev.project.gradle_cache'] },
  { tool: 'android', prefixes: ['dev.android'] },
  { tool: 'jetbrains', prefixes: ['dev.jetbrains'] },
  { tool: 'homebrew', prefixes: ['dev.homebrew'] },
  { tool: 'cocoapods', prefixes: ['dev.cocoapods'] },
  { tool: 'docker', prefixes: ['dev.docker'] },
];

export function developerToolOf(ruleId: string): DeveloperTool {
  const row = DEVELOPER_TOOLS.find(
    ({ prefixes = [], ids = [] }) => ids.includes(ruleId) || prefixes.some((prefix) => ruleId.startsWith(prefix)),
  );
  return row?.tool ?? 'other';
}

export const developerToolLabels: Readonly<Record<DeveloperTool, string>> = {
  xcode: 'Xcode & Simulators',
  node: 'Node.js',
  rust: 'Rust',
  python: 'Python',
  java: 'Java & Gradle',
  android: 'Android',
  jetbrains: 'JetBrains',
  homebrew: 'Homebrew',
  cocoapods: 'CocoaPods',
  docker: 'Docker',
  other: 'Other tools',
};

export interface ToolSection {
  tool: DeveloperTool;
  groups: FindingGroup[];
  totalBytes: number;
}

// The rule groups per tool, in the tools' display order; each section keeps
// its groups' order (largest first), and tools without a group are left out.
export function groupByTool(groups: readonly FindingGroup[]): ToolSection[] {
  const byTool = new Map<DeveloperTool, FindingGroup[]>();
  for (const group of groups) {
    const tool = developerToolOf(group.ruleId);
    const members = byTool.get(tool);
    if (members === undefined) byTool.set(tool, [group]);
    else members.push(group);
  }
  const order = [...DEVELOPER_TOOLS.map((row) => row.tool), 'other' as const];
  return order.flatMap((tool) => {
    const members = byTool.get(tool);
    if (members === undefined) return [];
    return [{ tool, groups: members, totalBytes: members.reduce((sum, group) => sum + group.totalBytes, 0) }];
  });
}

// The selection changes the lists' controls make. Each leaves a path that
// cannot be selected out, whatever the control was asked to do.

export function toggledSelection(selected: ReadonlySet<string>, path: string, selectable: boolean): Set<string> {
  const next = new Set(selected);
  if (next.has(path)) next.delete(path);
  else if (selectable) next.add(path);
  return next;
}

export function withGroupSelection(selected: ReadonlySet<string>, group: Pick<FindingGroup, 'selectablePaths'>, checked: boolean): Set<string> {
  const next = new Set(selected);
  for (const path of group.selectablePaths) {
    if (checked) next.add(path);
    else next.delete(path);
  }
  return next;
}

// The file table's header box: checking replaces the whole selection by the
// selectable rows on display; clearing empties it, hidden rows included.
export function headerSelection(displayed: readonly Pick<FileEntry, 'path' | 'safety'>[], checked: boolean): Set<string> {
  if (!checked) return new Set();
  return new Set(displayed.filter((file) => isSelectable(file.safety)).map((file) => file.path));
}

// Checked, indeterminate or clear, from how many of `paths` are selected.
export function checkState(paths: readonly string[], selected: ReadonlySet<string>): boolean | 'indeterminate' {
  let count = 0;
  for (const path of paths) if (selected.has(path)) count += 1;
  if (count === 0) return false;
  return count === paths.length ? true : 'indeterminate';
}
