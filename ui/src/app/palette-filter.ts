// The command palette's fuzzy match. An entry matches when every typed
// character occurs in its match text in the same order, case ignored; among
// the matches, runs of consecutive characters and characters at the start of
// a word rank higher.

// Per matched character, plus the bonuses below. A consecutive run is worth
// more than a word start, so "dup" in "duplicate" (word start, then a run)
// ranks above "dup" in "redup" (a run only), which ranks above the scattered
// "d… u… p…" even when each of those sits at a word start.
const MATCHED = 1;
const WORD_START = 3;
const CONSECUTIVE = 5;

const letterOrDigit = /[\p{L}\p{N}]/u;

function characters(text: string): string[] {
  return Array.from(text, (character) => character.toLowerCase());
}

// Null when the query does not match; 0 for an empty query, which matches
// everything. Otherwise the score of the best placement of the query's
// characters in the text.
export function matchScore(query: string, text: string): number | null {
  const wanted = characters(query);
  if (wanted.length === 0) return 0;
  const haystack = characters(text);
  const wordStart = haystack.map((_, index) => index === 0 || !letterOrDigit.test(haystack[index - 1] ?? ''));

  // placed[j]: the best score with the previous query character at j.
  let placed: number[] = new Array<number>(haystack.length).fill(-Infinity);
  for (let i = 0; i < wanted.length; i += 1) {
    const next = new Array<number>(haystack.length).fill(-Infinity);
    // The best score with the previous character anywhere before j - 1.
    let bestEarlier = i === 0 ? 0 : -Infinity;
    for (let j = 0; j < haystack.length; j += 1) {
      if (i > 0 && j >= 2) bestEarlier = Math.max(bestEarlier, placed[j - 2] ?? -Infinity);
      if (haystack[j] !== wanted[i]) continue;
      const afterRun = i > 0 && j >= 1 ? (placed[j - 1] ?? -Infinity) + CONSECUTIVE : -Infinity;
      const before = Math.max(bestEarlier, afterRun);
      if (before === -Infinity) continue;
      next[j] = before + MATCHED + (wordStart[j] ? WORD_START : 0);
    }
    placed = next;
  }
  const best = Math.max(...placed);
  return best === -Infinity ? null : best;
}

// The entries that match, best first; equal scores keep their given order.
export function rankByMatch<T>(entries: readonly T[], query: string, matchText: (entry: T) => string): T[] {
  return entries
    .map((entry) => ({ entry, score: matchScore(query, matchText(entry)) }))
    .filter((scored): scored is { entry: T; score: number } => scored.score !== null)
    .sort((a, b) => b.score - a.score)
    .map((scored) => scored.entry);
}
