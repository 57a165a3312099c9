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

export { isDesktopRuntime };
