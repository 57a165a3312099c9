import { render } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { editions } from '../lib/edition';
import { navGroupsFor } from './navigation';
import { openFirstRunOnOnboarding, StartFrameHandOff, startPath, startTheme } from './start-frame';

const indexHtml = readFileSync(resolve(__dirname, '../../index.html'), 'utf8');

afterEach(() => {
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-first-run');
  window.history.replaceState(null, '', '#/');
});

describe('the static frame of index.html', () => {
  // The product's sidebar, as the static frame must show it until React
  // replaces it: group titles and entry labels in order.
  const outline = (groups: readonly { title: string | null; entries: readonly { label: string }[] }[]) =>
    groups.flatMap((group) => [...(group.title === null ? [] : [`# ${group.title}`]), ...group.entries.map((entry) => entry.label)]);

  it('lists the focused edition sidebar, group titles and entries in order', () => {
    const page = new DOMParser().parseFromString(indexHtml, 'text/html');
    const nav = page.querySelector('.start-nav');
    const shown = [...(nav?.querySelectorAll('.start-group, li') ?? [])].map((node) =>
      node.classList.contains('start-group') ? `# ${node.textContent}` : (node.textContent ?? ''),
    );
    expect(shown).toEqual(outline(navGroupsFor(editions.focused)));
  });

  it('keeps one empty mount element, no inline script or style, and the frame out of reach', () => {
    const page = new DOMParser().parseFromString(indexHtml, 'text/html');
    expect(page.getElementById('root')?.childNodes.length).toBe(0);
    expect([...page.querySelectorAll('script')].every((script) => script.src !== '' && script.textContent === '')).toBe(true);
    expect(page.querySelectorAll('style, [style]').length).toBe(0);
    const frame = page.getElementById('start-frame');
    expect(frame?.getAttribute('aria-hidden')).toBe('true');
    expect(frame?.hasAttribute('inert')).toBe(true);
    // The shell replaces exactly this attribute with the stored theme.
    expect(page.documentElement.getAttribute('data-theme')).toBe('system');
  });
});

describe('the start hints', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['blue', 'system'],
    [null, 'system'],
  ] as const)('data-theme %s starts the page on the theme %s', (hint, theme) => {
    if (hint !== null) document.documentElement.dataset.theme = hint;
    expect(startTheme()).toBe(theme);
  });

  it('opens a first run on onboarding in place of the path it was opened on', () => {
    window.history.replaceState(null, '', '#/clean/smart');
    const entries = window.history.length;
    openFirstRunOnOnboarding('/onboarding');
    expect(window.location.hash).toBe('#/clean/smart');

    document.documentElement.setAttribute('data-first-run', '');
    openFirstRunOnOnboarding('/onboarding');
    expect(window.location.hash).toBe('#/onboarding');
    expect(window.history.length).toBe(entries);
  });

  it.each([
    ['', '/'],
    ['#/', '/'],
    ['#/clean/smart', '/clean/smart'],
    ['#/settings?section=about', '/settings'],
  ])('the address %j starts on the path %s', (hash, path) => {
    window.history.replaceState(null, '', hash === '' ? window.location.pathname : hash);
    expect(startPath()).toBe(path);
  });

  it('removes the static frame when the hand-over renders', () => {
    const frame = document.createElement('div');
    frame.id = 'start-frame';
    document.body.appendChild(frame);
    render(<StartFrameHandOff />);
    expect(document.getElementById('start-frame')).toBeNull();
  });
});
