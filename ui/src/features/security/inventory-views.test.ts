import { afterEach, describe, expect, it } from 'vitest';
import type { StartupCategory, StartupItem } from '../../api/security';
import { openFileDialog } from '../../lib/shell';
import { installFakeRuntime } from '../../test/fake-runtime';
import { actionErrorText } from './inventory-parts';
import { connectionLine } from './network-app-details';
import { firewallCallout } from './network-activity-page';
import { explainerLead, groupStartupItems, sectionCountText } from './startup-items-page';

describe('firewallCallout', () => {
  it.each([
    ['off with an open port warns', false, false, 3, 'warning', 'Nothing is filtering incoming connections', true],
    ['off with nothing open is neutral', false, false, 0, 'info', 'The firewall', false],
    ['on and blocking all', true, true, 3, 'success', 'Incoming connections are blocked', false],
    ['on without blocking all is neutral', true, false, 3, 'info', 'The firewall', false],
    ['unknown with open ports is neutral', null, false, 5, 'info', 'The firewall', false],
    ['unknown claiming block-all is neutral', null, true, 0, 'info', 'The firewall', false],
  ] as const)('%s', (_name, enabled, blockAll, openPorts, tone, title, turnOnHint) => {
    expect(firewallCallout({ enabled, blockAll }, openPorts)).toEqual({ tone, title, turnOnHint });
  });
});

describe('connectionLine', () => {
  it.each([
    ['one connection without bytes: protocol and state', { protocol: 'tcp', state: 'ESTABLISHED', count: 1, bytesIn: 0, bytesOut: 0 }, 'TCP · ESTABLISHED'],
    ['no state', { protocol: 'udp', state: '', count: 1, bytesIn: 0, bytesOut: 0 }, 'UDP'],
    [
      'three connections with bytes',
      { protocol: 'tcp', state: 'ESTABLISHED', count: 3, bytesIn: 2500, bytesOut: 1000 },
      'TCP · ESTABLISHED · 3 connections · 2.5 KB in, 1.0 KB out',
    ],
    ['only sent bytes still show both amounts', { protocol: 'tcp', state: '', count: 1, bytesIn: 0, bytesOut: 1000 }, 'TCP · 0 B in, 1.0 KB out'],
  ])('%s', (_name, connection, line) => {
    expect(connectionLine(connection)).toBe(line);
  });
});

describe('the startup inventory', () => {
  const category = (id: string, count: number): StartupCategory => ({ category: id, label: id, count, why: `why ${id}` });
  const item = (id: string, cat: string, needsReview: boolean): StartupItem => ({
    id, category: cat, label: id, program: `/usr/bin/${id}`, path: `/etc/${id}`, authority: null, trust: 'unknown',
    trustLabel: 'Unknown', severity: 'info', needsReview, disabled: false, riskyLocation: false, canDisable: false, whyNot: null,
  });
  const inventory = {
    categories: [category('system', 2), category('user', 3), category('empty', 0), category('plugins', 1)],
    // Listed out of category order: the groups follow the categories, the items the list.
    items: [item('u1', 'user', true), item('s1', 'system', false), item('p1', 'plugins', false), item('u2', 'user', false), item('u3', 'user', true), item('s2', 'system', false)],
  };
  const shape = (groups: ReturnType<typeof groupStartupItems>) => groups.map((group) => [group.category.category, group.items.map((entry) => entry.id)]);

  it('groups shown items by the inventory category order, leaving out categories with none shown', () => {
    expect(shape(groupStartupItems(inventory, 'all'))).toEqual([
      ['system', ['s1', 's2']],
      ['user', ['u1', 'u2', 'u3']],
      ['plugins', ['p1']],
    ]);
    expect(shape(groupStartupItems(inventory, 'review'))).toEqual([['user', ['u1', 'u3']]]);
  });

  it('ignores items of a category the inventory does not list', () => {
    expect(shape(groupStartupItems({ categories: [category('user', 1)], items: [item('x', 'gone', true)] }, 'review'))).toEqual([]);
  });

  it.each([
    ['review tab, fewer shown than the category holds', 2, 5, 'review', ' · 2 of 5'],
    ['review tab, all shown', 5, 5, 'review', ' · 5'],
    ['everything tab never gives the category count', 2, 5, 'all', ' · 2'],
    ['large counts are formatted', 1200, 1500, 'review', ' · 1,200 of 1,500'],
  ] as const)('section count text: %s', (_name, shown, count, tab, text) => {
    expect(sectionCountText(shown, count, tab)).toBe(text);
  });

  it('names the locations checked only when the number is known', () => {
    expect(explainerLead(1234)).toMatch(/so that is what this page does, across 1,234 locations\. Almost all of it/);
    expect(explainerLead(undefined)).toMatch(/so that is what this page does\. Almost all of it/);
    expect(explainerLead(null)).not.toContain('across');
  });
});

describe('a row action error', () => {
  it('reads the description, or the title when the description is empty', () => {
    expect(actionErrorText({ kind: 'InvalidArgument', message: 'Invalid request: only your own launch agents can be switched here', path: null })).toBe(
      'Only your own launch agents can be switched here',
    );
    expect(actionErrorText({ kind: 'NotFound', message: 'gone', path: null })).toBe('The item was removed or has expired. Refresh and try again.');
    expect(actionErrorText({ kind: 'SomethingNew', message: '', path: null })).toBe('Something went wrong');
  });
});

describe('openFileDialog', () => {
  afterEach(() => {
    delete window.__VELMOR__;
  });

  it('asks the shell for one file with the filters and takes only a single path', async () => {
    const replies: unknown[] = ['/home/you/defs.json', ['/a.json', '/b.json'], ['/only.json'], null];
    const runtime = installFakeRuntime(() => replies.shift());
    const options = { title: 'Pick', filters: [{ name: 'Definitions bundle', extensions: ['json'] }] };
    expect(await openFileDialog(options)).toBe('/home/you/defs.json');
    expect(await openFileDialog(options)).toBeNull();
    expect(await openFileDialog(options)).toBe('/only.json');
    expect(await openFileDialog(options)).toBeNull();
    expect(runtime.calls('plugin:dialog|open')[0]).toEqual({ options: { ...options, multiple: false, directory: false } });
  });
});
