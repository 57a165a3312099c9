import { describe, expect, it } from 'vitest';
import type { FileEntry } from '../../api/scans';
import { filesSummary, kindFilterOptions } from './file-results';
import {
  initialAge,
  initialLargeSize,
  isAgeValid,
  isLargeSizeValid,
  largeFilesFooter,
  largeMinSizeBytes,
  duplicatesDefaultRoots,
  oldFilesDefaultRoots,
  oldFilesFooter,
  oldMinSizeBytes,
  olderThanDays,
} from './scan-options';

describe('Large Files minimum size', () => {
  it.each([
    [1000, '1000', 1_000_000_000],
    [5000, '5000', 5_000_000_000],
    [10000, '10000', 10_000_000_000],
    [2500, 'custom', 2_500_000_000],
    [undefined, '1000', 1_000_000_000],
  ])('largeFileMinMb %s opens on %s and sends %d bytes', (megabytes, choice, bytes) => {
    const size = initialLargeSize(megabytes === undefined ? {} : { largeFileMinMb: megabytes });
    expect(size.choice).toBe(choice);
    expect(size.custom).toBe(String(megabytes ?? 1000));
    expect(largeMinSizeBytes(size)).toBe(bytes);
  });

  it.each([
    ['', false, 1_000_000],
    ['  ', false, 1_000_000],
    ['0', false, 1_000_000],
    ['abc', false, 1_000_000],
    ['Infinity', false, 1_000_000],
    ['1', true, 1_000_000],
    ['1.5', true, 1_500_000],
    ['0.0000015', false, 1_000_000],
    ['2500', true, 2_500_000_000],
    ['1.0000004', true, 1_000_000],
  ])('custom %j is valid: %s, sends %d bytes', (custom, valid, bytes) => {
    const size = { choice: 'custom', custom } as const;
    expect(isLargeSizeValid(size)).toBe(valid);
    expect(largeMinSizeBytes(size)).toBe(bytes);
  });

  it('a preset ignores an invalid custom text', () => {
    expect(isLargeSizeValid({ choice: '5000', custom: 'abc' })).toBe(true);
  });

  it('the footer asks for a folder, else names the size sent', () => {
    expect(largeFilesFooter([], 5_000_000)).toBe('Add at least one folder to scan.');
    expect(largeFilesFooter(['/h/a'], 5_000_000)).toBe('Files of 5.0 MB or more. Nothing is changed until you review and confirm.');
  });
});

describe('Old Files age and size', () => {
  it.each([
    ['0', false, 1],
    ['1', true, 1],
    ['36500', true, 36_500],
    ['36501', false, 1],
    ['2.5', false, 1],
    ['', false, 1],
    ['-3', false, 1],
    ['1e3', false, 1],
  ])('custom age %j is valid: %s, sends %d days', (custom, valid, days) => {
    const age = { choice: 'custom', custom } as const;
    expect(isAgeValid(age)).toBe(valid);
    expect(olderThanDays(age)).toBe(days);
  });

  it.each([
    [30, '30'],
    [365, '365'],
    [400, 'custom'],
    [undefined, '180'],
  ])('oldFileDays %s opens on %s', (days, choice) => {
    expect(initialAge(days === undefined ? {} : { oldFileDays: days }).choice).toBe(choice);
  });

  it.each([
    ['an English home', { download: '~/Downloads', desktop: '~/Desktop', documents: '~/Documents', videos: '~/Videos', pictures: '~/Pictures' }, ['~/Documents', '~/Downloads', '~/Desktop'], ['~/Pictures']],
    ['a French home', { download: '~/Téléchargements', desktop: '~/Bureau', documents: '~/Documents', videos: '~/Vidéos', pictures: '~/Images' }, ['~/Documents', '~/Téléchargements', '~/Bureau'], ['~/Images']],
    ['a desktop switched off', { download: '/data/incoming', desktop: null, documents: '~/Documents', videos: null, pictures: null }, ['~/Documents', '/data/incoming'], []],
    ['folders not yet known', undefined, [], []],
  ])('starts %s with its documents, download and desktop folders (Duplicates with its pictures too)', (_home, folders, roots, pictures) => {
    expect(oldFilesDefaultRoots(folders)).toEqual(roots);
    expect(duplicatesDefaultRoots(folders)).toEqual([...roots, ...pictures]);
  });

  it('Any sends no minimum size and the footer leaves the size out', () => {
    expect(oldMinSizeBytes('0')).toBe(0);
    expect(oldFilesFooter(['/h/Documents'], 365, 0)).toBe('Not opened or modified in 365 days.');
    expect(oldFilesFooter(['/h/Documents'], 1, oldMinSizeBytes('10'))).toBe('Not opened or modified in 1 day, 10.0 MB or larger.');
    expect(oldFilesFooter([], 30, 0)).toBe('Add at least one folder to scan.');
  });
});

function file(path: string, kind: string, sizeBytes: number): FileEntry {
  return {
    path, name: path, parent: '/h', kind, sizeBytes, modifiedAt: 0, accessedAt: 0, createdAt: 0, safety: 'review', safetyReasons: [],
  };
}

describe('file results', () => {
  it('offers All, then the kinds present, the most frequent first', () => {
    const files = [file('a', 'video', 1), file('b', 'image', 1), file('c', 'image', 1), file('d', 'mystery', 1)];
    expect(kindFilterOptions(files)).toEqual([
      { value: 'all', label: 'All', count: 4 },
      { value: 'image', label: 'Images', count: 2 },
      { value: 'video', label: 'Videos', count: 1 },
      { value: 'mystery', label: 'Other', count: 1 },
    ]);
  });

  it.each([
    [4_999, '1 file · 3.0 MB total'],
    [5_000, '1 file · 3.0 MB total · showing the 5,000 largest'],
  ])('a result of %d entries reads %j', (received, text) => {
    expect(filesSummary([file('a', 'video', 3_000_000)], received)).toBe(text);
  });
});
