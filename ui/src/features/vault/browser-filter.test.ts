import { describe, expect, it } from 'vitest';
import type { ItemSummary } from '../../api/vault';
import { categoryCounts, filterItems, itemSubtitle } from './browser';

const item = (id: string, extra: Partial<ItemSummary> = {}): ItemSummary => ({
  id,
  kind: 'login',
  title: id,
  subtitle: '',
  favorite: false,
  tags: [],
  urls: [],
  updatedAt: '2026-01-01T00:00:00Z',
  hasTotp: false,
  ...extra,
});

const items = [
  item('GitHub Work', { favorite: true, tags: ['work'] }),
  item('Mail', { urls: ['https://mail.GITHUB.example'] }),
  item('Visa', { kind: 'credit_card', subtitle: '•••• 4242', tags: ['finance'] }),
  item('Diary', { kind: 'secure_note', tags: ['work'] }),
];
const ids = (list: ItemSummary[]) => list.map((entry) => entry.id);

describe('filterItems', () => {
  it.each([
    [{ category: 'all', search: '  GITHUB ', tag: null }, ['GitHub Work', 'Mail']],
    [{ category: 'favorites', search: '', tag: null }, ['GitHub Work']],
    [{ category: 'credit_card', search: '', tag: null }, ['Visa']],
    [{ category: 'all', search: '', tag: 'work' }, ['GitHub Work', 'Diary']],
    [{ category: 'all', search: '4242', tag: null }, ['Visa']],
    [{ category: 'all', search: 'FINANCE', tag: null }, ['Visa']],
    [{ category: 'login', search: '', tag: 'work' }, ['GitHub Work']],
    [{ category: 'all', search: 'nothing', tag: null }, []],
  ] as const)('%j keeps %j', (filter, expected) => {
    expect(ids(filterItems(items, filter))).toEqual(expected);
  });
});

describe('categoryCounts', () => {
  it('counts what each category of the rail lists', () => {
    const counts = categoryCounts(items);
    for (const category of ['favorites', 'login', 'credit_card', 'secure_note', 'identity', 'wifi'] as const) {
      expect(counts[category], category).toBe(filterItems(items, { category, search: '', tag: null }).length);
    }
  });
});

describe('itemSubtitle', () => {
  it('prefers the subtitle, then a login website host, then the kind', () => {
    expect(itemSubtitle(item('a', { subtitle: 'me@example.org', urls: ['x.example'] }))).toBe('me@example.org');
    expect(itemSubtitle(item('a', { urls: ['www.github.com/login'] }))).toBe('github.com');
    expect(itemSubtitle(item('a', { kind: 'wifi', urls: ['x.example'] }))).toBe('Wi-Fi');
  });
});
