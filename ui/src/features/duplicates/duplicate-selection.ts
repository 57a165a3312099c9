// Which copy of a duplicate group stays and which go to the Trash. Every
// function here keeps one rule: a removal set never holds the kept copy, a
// copy that may not be selected, or every file of its group.
import type { DuplicateGroup } from '../../api/scans';
import { isSelectable } from '../findings/selection';

export interface DuplicateSelection {
  keep: string;
  remove: readonly string[];
}

type Group = Pick<DuplicateGroup, 'kind' | 'files' | 'recommendedOriginal'>;

export function recommendedKeepPath(group: Group): string {
  const flagged = group.files.find((file) => file.recommendedKeep);
  if (flagged !== undefined) return flagged.path;
  if (group.files.some((file) => file.path === group.recommendedOriginal)) return group.recommendedOriginal;
  return group.files[0]?.path ?? group.recommendedOriginal;
}

export function defaultDuplicateSelection(group: Group): DuplicateSelection {
  const keep = recommendedKeepPath(group);
  const remove = group.kind === 'exact' ? group.files.filter((file) => file.path !== keep && isSelectable(file.safety)).map((file) => file.path) : [];
  // Already normal: the kept copy is one of the files (or there are none),
  // the others are in file order, each once, and only selectable ones.
  return { keep, remove: remove.length >= group.files.length ? [] : remove };
}

export function normalizeDuplicateSelection(group: Group, selection: DuplicateSelection): DuplicateSelection {
  const keep = group.files.some((file) => file.path === selection.keep) ? selection.keep : recommendedKeepPath(group);
  // A group has a handful of copies: searching the short list beats building
  // a set for each of ten thousand groups on every render.
  const wanted = selection.remove.length > 16 ? new Set(selection.remove) : null;
  const isWanted = (path: string) => (wanted === null ? selection.remove.includes(path) : wanted.has(path));
  // In file order, each path once.
  const remove = group.files.filter((file) => file.path !== keep && isSelectable(file.safety) && isWanted(file.path)).map((file) => file.path);
  return { keep, remove: remove.length >= group.files.length ? [] : remove };
}

export function setKeep(group: Group, selection: DuplicateSelection, path: string): DuplicateSelection {
  const current = normalizeDuplicateSelection(group, selection);
  if (current.keep === path || !group.files.some((file) => file.path === path)) return current;
  const remove = current.remove.filter((entry) => entry !== path);
  const previous = group.files.find((file) => file.path === current.keep);
  if (group.kind === 'exact' && previous !== undefined && isSelectable(previous.safety)) remove.push(previous.path);
  return normalizeDuplicateSelection(group, { keep: path, remove });
}

export function toggleRemove(group: Group, selection: DuplicateSelection, path: string, on: boolean): DuplicateSelection {
  const current = normalizeDuplicateSelection(group, selection);
  if (path === current.keep) return current;
  const remove = on ? [...current.remove, path] : current.remove.filter((entry) => entry !== path);
  return normalizeDuplicateSelection(group, { keep: current.keep, remove });
}

export function setRemoveAll(group: Group, selection: DuplicateSelection, on: boolean): DuplicateSelection {
  const current = normalizeDuplicateSelection(group, selection);
  return normalizeDuplicateSelection(group, { keep: current.keep, remove: on ? group.files.map((file) => file.path) : [] });
}

export function removableCount(group: Group, selection: DuplicateSelection): number {
  const { keep } = normalizeDuplicateSelection(group, selection);
  return group.files.filter((file) => file.path !== keep && isSelectable(file.safety)).length;
}

export interface DuplicateTotals {
  paths: string[];
  count: number;
  bytes: number;
}

export function duplicateSelectionTotals<G extends Group & Pick<DuplicateGroup, 'id'>>(
  groups: readonly G[],
  selectionOf: (group: G) => DuplicateSelection,
): DuplicateTotals {
  const paths: string[] = [];
  let bytes = 0;
  for (const group of groups) {
    const { remove } = normalizeDuplicateSelection(group, selectionOf(group));
    if (remove.length === 0 || remove.length >= group.files.length) continue;
    // The normal removal list is in file order: walk both together.
    let next = 0;
    for (const file of group.files) {
      if (file.path !== remove[next]) continue;
      next += 1;
      paths.push(file.path);
      bytes += file.sizeBytes;
    }
  }
  return { paths, count: paths.length, bytes };
}

// Groups as they stand after the given paths left them. A reduced group's
// reclaimable size is what could still go while the copy that would now be
// recommended stays.
export function dropRemovedFromGroups(groups: readonly DuplicateGroup[], removed: ReadonlySet<string>): readonly DuplicateGroup[] {
  if (removed.size === 0) return groups;
  const result: DuplicateGroup[] = [];
  for (const group of groups) {
    const files = group.files.filter((file) => !removed.has(file.path));
    if (files.length === group.files.length) {
      result.push(group);
      continue;
    }
    if (files.length < 2) continue;
    const reduced = { ...group, files };
    const keep = recommendedKeepPath(reduced);
    const reclaimableBytes = files.filter((file) => file.path !== keep && isSelectable(file.safety)).reduce((sum, file) => sum + file.sizeBytes, 0);
    result.push({ ...reduced, reclaimableBytes });
  }
  return result;
}
