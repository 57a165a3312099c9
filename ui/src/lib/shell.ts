// Operations of the desktop shell itself (not back-end commands).
import { isDesktopRuntime } from './bridge';

export type FolderDialogOptions = { title: string; multiple: boolean; defaultPath?: string };

// The chosen folders, or null when the user cancels.
export async function openFolderDialog(options: FolderDialogOptions): Promise<string[] | null> {
  const shell = typeof window === 'undefined' ? undefined : window.__VELMOR__;
  if (shell === undefined) return null;
  const chosen = await shell.invoke('plugin:dialog|open', { options: { ...options, directory: true } });
  if (chosen === null || chosen === undefined) return null;
  if (typeof chosen === 'string') return [chosen];
  return Array.isArray(chosen) ? chosen.filter((path): path is string => typeof path === 'string') : null;
}

// Whether the desktop lets the program show notifications; null outside the
// desktop runtime.
export async function isNotificationPermissionGranted(): Promise<boolean | null> {
  const shell = typeof window === 'undefined' ? undefined : window.__VELMOR__;
  if (shell === undefined) return null;
  return (await shell.invoke('plugin:notification|is_permission_granted', {})) === true;
}

// Asks the desktop for the permission (the web view's own request is always
// denied); whether it was granted, or null outside the desktop runtime.
export async function requestNotificationPermission(): Promise<boolean | null> {
  const shell = typeof window === 'undefined' ? undefined : window.__VELMOR__;
  if (shell === undefined) return null;
  return (await shell.invoke('plugin:notification|request_permission', {})) === 'granted';
}

export type FileDialogFilter = { name: string; extensions: string[] };
export type FileDialogOptions = { title: string; filters: FileDialogFilter[] };

// The one chosen file, or null when the user cancels or the reply is not a
// single path (several files end the choice as well).
export async function openFileDialog(options: FileDialogOptions): Promise<string | null> {
  const shell = typeof window === 'undefined' ? undefined : window.__VELMOR__;
  if (shell === undefined) return null;
  const chosen = await shell.invoke('plugin:dialog|open', { options: { ...options, multiple: false, directory: false } });
  if (typeof chosen === 'string') return chosen;
  if (Array.isArray(chosen) && chosen.length === 1 && typeof chosen[0] === 'string') return chosen[0];
  return null;
}

export { isDesktopRuntime };

// Window dragging. WebKitGTK has no drag-region style of its own, so a press
// of the primary button on an element marked `drag-region` asks the shell to
// move the window; controls (and anything marked `no-drag`) keep their clicks.
const NOT_DRAGGING = 'button, a, input, textarea, select, [role="button"], [contenteditable="true"], .no-drag';

export function startWindowDrag(event: { button: number; target: EventTarget | null; detail: number }): void {
  const shell = typeof window === 'undefined' ? undefined : window.__VELMOR__;
  if (shell === undefined || event.button !== 0 || event.detail > 1) return;
  if (event.target instanceof Element && event.target.closest(NOT_DRAGGING) !== null) return;
  shell.invoke('plugin:window|start_dragging', {}).catch(() => undefined);
}
