import { describe, expect, it } from 'vitest';
import { matchScore, rankByMatch } from './palette-filter';

describe('matchScore', () => {
  it.each([
    ['in order but not contiguous', 'dpf', 'find duplicate photos files', true],
    ['contiguous', 'dup', 'find duplicate photos files', true],
    ['out of order', 'pud', 'find duplicate photos files', false],
    ['a character missing', 'dupx', 'find duplicate photos files', false],
    ['a repeated character needs two occurrences', 'oo', 'show', false],
    ['upper-case query, lower-case text', 'DUP', 'duplicates', true],
    ['lower-case query, mixed-case text', 'smart', 'Scan My Computer (Smart Clean)', true],
    ['spaces are characters like any other', 'show large', 'show large files', true],
    ['longer than the text', 'duplicates!', 'duplicates', false],
    ['empty query', '', 'anything', true],
    ['empty query, empty text', '', '', true],
    ['query against empty text', 'a', '', false],
  ])('%s: %j in %j matches: %s', (_, query, text, matches) => {
    expect(matchScore(query, text) !== null).toBe(matches);
  });

  it.each([
    ['a word start beats mid-word', 'dup', 'duplicates', 'redup'],
    ['a contiguous run beats scattered characters', 'dup', 'xdupx', 'xdxuxpx'],
    ['a contiguous run beats scattered word starts', 'dup', 'duplicates', 'd u p'],
    ['scattered word starts beat scattered mid-word characters', 'sc', 'smart clean', 'isxcx'],
    // The first placement of "files" below is scattered over the first three
    // words; only a search for the best one finds the whole word at the end.
    ['the best placement counts, not the first one', 'files', 'find duplicate photos files', 'find duplicate photos'],
  ])('%s', (_, query, better, worse) => {
    const high = matchScore(query, better);
    const low = matchScore(query, worse);
    expect(high).not.toBeNull();
    expect(low).not.toBeNull();
    expect(high!).toBeGreaterThan(low!);
  });

  it('scores case-insensitively', () => {
    expect(matchScore('DuP', 'Duplicates')).toBe(matchScore('dup', 'duplicates'));
  });
});

describe('rankByMatch', () => {
  const texts = ['redup', 'duplicates', 'nothing here', 'dxuxp', 'dup copies'];

  it('keeps only the matches, best first, ties in their given order', () => {
    expect(rankByMatch(texts, 'dup', (text) => text)).toEqual(['duplicates', 'dup copies', 'redup', 'dxuxp']);
  });

  it('keeps every entry, in order, for an empty query', () => {
    expect(rankByMatch(texts, '', (text) => text)).toEqual(texts);
  });
});
