// What a key press in the window asks the shell to do. Pure, so that both
// editions' shortcut tables can be checked without a browser.
import { hasPrimaryModifier } from './keys';
import type { GlobalShortcut, NavigationState } from './navigation';

export type KeyPress = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

export type ShellKeyAction =
  | { type: 'toggle-palette' }
  | { type: 'toggle-sidebar' }
  | { type: 'navigate'; route: string; state: NavigationState | null };

// The palette and the sidebar answer to "Command or Control": Ctrl, and the
// Meta key too. The digit shortcuts need the primary modifier (Ctrl) with Alt
// and without Shift, on the physical key.
export function shellKeyAction(event: KeyPress, shortcuts: readonly GlobalShortcut[]): ShellKeyAction | null {
  const commandOrControl = event.ctrlKey || event.metaKey;
  if (commandOrControl && event.key.toLowerCase() === 'k') return { type: 'toggle-palette' };
  if (commandOrControl && event.key === '\\') return { type: 'toggle-sidebar' };
  if (hasPrimaryModifier(event) && event.altKey && !event.shiftKey) {
    const shortcut = shortcuts.find((candidate) => candidate.code === event.code);
    if (shortcut !== undefined) return { type: 'navigate', route: shortcut.route, state: shortcut.state };
  }
  return null;
}
