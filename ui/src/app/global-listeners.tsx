// The back end's events and the window-wide keyboard shortcuts.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { subscribeJobEvents, subscribeShellEvents, type NavigateTo } from '../features/jobs';
import { shellKeyAction } from './keyboard';
import { globalShortcuts, type NavigationState } from './navigation';
import { useUiStore } from './ui-store';

export type ShellNavigate = (route: string, options?: { state: NavigationState | null }) => void;

export function GlobalListeners({ navigate }: { navigate: ShellNavigate }) {
  const client = useQueryClient();

  useEffect(() => {
    subscribeJobEvents(client);
    let active = true;
    let remove: (() => void) | undefined;
    subscribeShellEvents(client, navigate as NavigateTo).then(
      (stop) => (active ? (remove = stop) : stop()),
      () => undefined,
    );
    return () => {
      active = false;
      remove?.();
    };
  }, [client, navigate]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = shellKeyAction(event, globalShortcuts);
      if (action === null) return;
      event.preventDefault();
      const ui = useUiStore.getState();
      if (action.type === 'toggle-palette') ui.setCommandPalette(!ui.commandPaletteOpen);
      else if (action.type === 'toggle-sidebar') ui.toggleSidebar();
      else navigate(action.route, action.state === null ? undefined : { state: action.state });
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [navigate]);

  return null;
}
