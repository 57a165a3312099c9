import { afterEach, describe, expect, it } from 'vitest';
import { editions } from '../../lib/edition';
import { arrowTarget, stepsFor, type ArrowKeyEvent } from './steps';

describe('stepsFor', () => {
  it.each([
    ['full', ['understand', 'permissions', 'ai', 'security', 'vault', 'account', 'scan']],
    ['focused', ['understand', 'permissions', 'security', 'scan']],
  ] as const)('gives the %s edition its steps in order', (edition, ids) => {
    const steps = stepsFor((feature) => editions[edition][feature]);
    expect(steps.map((step) => step.id)).toEqual(ids);
    // Only the first step and the scan cannot be skipped.
    expect(steps.filter((step) => !step.optional).map((step) => step.id)).toEqual(['understand', 'scan']);
  });

  it('reads the computer, not the Mac, in the first label', () => {
    expect(stepsFor(() => true)[0]?.label).toBe('Understand your computer');
  });
});

describe('arrowTarget', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const key = (name: string, target: EventTarget | null = document.body, extra: Partial<ArrowKeyEvent> = {}): ArrowKeyEvent => ({
    key: name, target, defaultPrevented: false, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...extra,
  });

  it.each([
    ['Right on the welcome screen does nothing', 'ArrowRight', 0, null],
    ['Right on step 1 goes to step 2', 'ArrowRight', 1, 2],
    ['Right on the last step does nothing', 'ArrowRight', 4, null],
    ['Left on step 1 returns to the welcome screen', 'ArrowLeft', 1, 0],
    ['Left on the last step goes back', 'ArrowLeft', 4, 3],
    ['Left on the welcome screen does nothing', 'ArrowLeft', 0, null],
    ['another key does nothing', 'Enter', 2, null],
  ])('%s', (_name, name, position, expected) => {
    expect(arrowTarget(key(name), position, 4)).toBe(expected);
  });

  it.each([
    ['a password field', '<input type="password" />', 'input'],
    ['a text area', '<textarea></textarea>', 'textarea'],
    ['a select', '<select><option>a</option></select>', 'select'],
    ['a radio card group', '<div role="radiogroup"><button role="radio">a</button></div>', '[role="radio"]'],
  ])('ignores arrows while the focus is in %s', (_name, html, selector) => {
    document.body.innerHTML = html;
    const field = document.querySelector(selector);
    expect(arrowTarget(key('ArrowRight', field), 2, 4)).toBeNull();
    expect(arrowTarget(key('ArrowLeft', field), 2, 4)).toBeNull();
  });

  it('ignores arrows while a dialog is open, and moves again once it is gone', () => {
    document.body.innerHTML = '<div role="dialog"><button>Close</button></div>';
    expect(arrowTarget(key('ArrowLeft'), 2, 4)).toBeNull();
    document.body.innerHTML = '';
    expect(arrowTarget(key('ArrowLeft'), 2, 4)).toBe(1);
  });

  it('leaves arrows with a modifier or already handled to others', () => {
    expect(arrowTarget(key('ArrowLeft', document.body, { altKey: true }), 2, 4)).toBeNull();
    expect(arrowTarget(key('ArrowRight', document.body, { defaultPrevented: true }), 2, 4)).toBeNull();
  });
});
