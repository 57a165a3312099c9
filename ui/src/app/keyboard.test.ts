import { describe, expect, it } from 'vitest';
import { editions } from '../lib/edition';
import { shellKeyAction, type KeyPress } from './keyboard';
import { globalShortcutsFor } from './navigation';

function press(key: string, code: string, modifiers: Partial<Pick<KeyPress, 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>>) {
  return { key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...modifiers };
}

const focused = globalShortcutsFor(editions.focused);
const full = globalShortcutsFor(editions.full);
const smartClean = { type: 'navigate', route: '/clean/smart', state: { autostart: 'smart_clean' } };

describe('shellKeyAction', () => {
  it.each([
    ['Ctrl+K', press('k', 'KeyK', { ctrlKey: true }), { type: 'toggle-palette' }],
    ['Ctrl+Shift+K', press('K', 'KeyK', { ctrlKey: true, shiftKey: true }), { type: 'toggle-palette' }],
    ['Meta+K', press('k', 'KeyK', { metaKey: true }), { type: 'toggle-palette' }],
    ['K alone', press('k', 'KeyK', {}), null],
    ['Alt+K', press('k', 'KeyK', { altKey: true }), null],
    ['Ctrl+\\', press('\\', 'Backslash', { ctrlKey: true }), { type: 'toggle-sidebar' }],
    ['Meta+\\', press('\\', 'Backslash', { metaKey: true }), { type: 'toggle-sidebar' }],
    ['Ctrl+Alt+Digit1', press('1', 'Digit1', { ctrlKey: true, altKey: true }), smartClean],
    // The physical key counts, not the character a layout puts on it.
    ['Ctrl+Alt+Digit1 on a French layout', press('&', 'Digit1', { ctrlKey: true, altKey: true }), smartClean],
    [
      'Ctrl+Alt+Digit2',
      press('2', 'Digit2', { ctrlKey: true, altKey: true }),
      { type: 'navigate', route: '/protect/scan', state: { autostart: 'security_quick' } },
    ],
    ['Alt+Digit1', press('1', 'Digit1', { altKey: true }), null],
    ['Ctrl+Digit1', press('1', 'Digit1', { ctrlKey: true }), null],
    ['Meta+Alt+Digit1', press('1', 'Digit1', { metaKey: true, altKey: true }), null],
    ['Ctrl+Alt+Shift+Digit1', press('!', 'Digit1', { ctrlKey: true, altKey: true, shiftKey: true }), null],
    ['Ctrl+Alt+Digit4', press('4', 'Digit4', { ctrlKey: true, altKey: true }), null],
  ])('%s', (_name, event, expected) => {
    expect(shellKeyAction(event, focused)).toEqual(expected);
    expect(shellKeyAction(event, full)).toEqual(expected);
  });

  it('opens the vault with Ctrl+Alt+Digit3 only in the full edition', () => {
    const event = press('3', 'Digit3', { ctrlKey: true, altKey: true });
    expect(shellKeyAction(event, full)).toEqual({ type: 'navigate', route: '/vault', state: null });
    expect(shellKeyAction(event, focused)).toBeNull();
  });
});
