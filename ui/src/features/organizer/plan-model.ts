// The picks of an organization plan: which proposed moves can be chosen,
// which are chosen at first, how they group on screen, and what a fresh
// validation of the plan changed.
import type { PlannedOperation } from '../../api/organizer';
import type { Tone } from '../../components/ui/tone';
import { cutToCodePoints } from '../assistant/ai-model';

// Moves at or above this confidence are picked for the user.
export const DEFAULT_PICK_CONFIDENCE = 0.8;

export type PlanSelection = ReadonlySet<number>;

// A move the safety checks allowed: valid and without a rejection text.
export function isMovable(operation: PlannedOperation): boolean {
  return operation.valid && operation.rejection === null;
}

export function defaultPlanSelection(operations: readonly PlannedOperation[]): Set<number> {
  return new Set(
    operations
      .filter((operation) => isMovable(operation) && (operation.confidence ?? 0) >= DEFAULT_PICK_CONFIDENCE)
      .map((operation) => operation.index),
  );
}

// A move that cannot be made is only ever taken out of the picks.
export function togglePlanOperation(selected: PlanSelection, operation: PlannedOperation): Set<number> {
  const next = new Set(selected);
  if (next.has(operation.index) || !isMovable(operation)) next.delete(operation.index);
  else next.add(operation.index);
  return next;
}

export function setPlanOperations(selected: PlanSelection, operations: readonly PlannedOperation[], on: boolean): Set<number> {
  const next = new Set(selected);
  for (const operation of operations) {
    if (!on) next.delete(operation.index);
    else if (isMovable(operation)) next.add(operation.index);
  }
  return next;
}

export type PlanGroupState = boolean | 'indeterminate';

export function planGroupState(selected: PlanSelection, operations: readonly PlannedOperation[]): PlanGroupState {
  let movable = 0;
  let picked = 0;
  for (const operation of operations) {
    if (!isMovable(operation)) continue;
    movable += 1;
    if (selected.has(operation.index)) picked += 1;
  }
  if (picked === 0) return false;
  return picked === movable ? true : 'indeterminate';
}

export interface PlanTotals {
  count: number;
  bytes: number;
  folders: number;
}

export function planSelectionTotals(operations: readonly PlannedOperation[], selected: PlanSelection): PlanTotals {
  let count = 0;
  let bytes = 0;
  const folders = new Set<string>();
  for (const operation of operations) {
    if (!selected.has(operation.index) || !isMovable(operation)) continue;
    count += 1;
    bytes += operation.sizeBytes;
    folders.add(parentFolder(operation.destination));
  }
  return { count, bytes, folders: folders.size };
}

// The path without trailing slashes, cut at its last "/"; "/" when that is
// the first character or there is none.
export function parentFolder(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut <= 0 ? '/' : trimmed.slice(0, cut);
}

export interface PlanGroup {
  folder: string;
  operations: PlannedOperation[];
  bytes: number;
}
export interface GroupedPlan {
  groups: PlanGroup[];
  rejected: PlannedOperation[];
}

// Movable moves by destination folder (folders in locale order, moves in
// plan order); the others, in plan order, as the rejected list.
export function groupPlanByDestination(operations: readonly PlannedOperation[]): GroupedPlan {
  const byFolder = new Map<string, PlanGroup>();
  const rejected: PlannedOperation[] = [];
  for (const operation of operations) {
    if (!isMovable(operation)) {
      rejected.push(operation);
      continue;
    }
    const folder = parentFolder(operation.destination);
    let group = byFolder.get(folder);
    if (group === undefined) {
      group = { folder, operations: [], bytes: 0 };
      byFolder.set(folder, group);
    }
    group.operations.push(operation);
    group.bytes += operation.sizeBytes;
  }
  const groups = [...byFolder.values()].sort((left, right) => left.folder.localeCompare(right.folder));
  return { groups, rejected };
}

export interface PlanChanges {
  // Picked moves the new plan no longer allows (as the new plan has them).
  noLongerValid: PlannedOperation[];
  // Picked moves that now go somewhere else.
  destinationChanged: { before: PlannedOperation; after: PlannedOperation }[];
  // Picked moves whose file the new plan no longer has.
  missing: PlannedOperation[];
}

export const NO_PLAN_CHANGES: PlanChanges = { noLongerValid: [], destinationChanged: [], missing: [] };

// Carries the picks over to a freshly validated plan, matching moves by
// their source file (indexes may change between validations).
export function reconcileSelection(
  selected: PlanSelection,
  before: readonly PlannedOperation[],
  after: readonly PlannedOperation[],
): { selected: Set<number>; changes: PlanChanges } {
  const bySource = new Map(after.map((operation) => [operation.source, operation]));
  const next = new Set<number>();
  const changes: PlanChanges = { noLongerValid: [], destinationChanged: [], missing: [] };
  for (const previous of before) {
    if (!selected.has(previous.index)) continue;
    const current = bySource.get(previous.source);
    if (current === undefined) {
      changes.missing.push(previous);
    } else if (!isMovable(current)) {
      changes.noLongerValid.push(current);
    } else {
      next.add(current.index);
      if (current.destination !== previous.destination) changes.destinationChanged.push({ before: previous, after: current });
    }
  }
  return { selected: next, changes };
}

export function hasPlanChanges(changes: PlanChanges): boolean {
  return changes.noLongerValid.length > 0 || changes.destinationChanged.length > 0 || changes.missing.length > 0;
}

export function confidenceTone(confidence: number): Extract<Tone, 'success' | 'warning' | 'danger'> {
  if (confidence >= 0.8) return 'success';
  if (confidence >= 0.5) return 'warning';
  return 'danger';
}

export const MAX_INSTRUCTION_CHARS = 500;

// Trimmed and cut to 500 characters as the back end counts them (code
// points, never half a surrogate pair).
export function cutInstruction(text: string): string {
  return cutToCodePoints(text.trim(), MAX_INSTRUCTION_CHARS);
}
