// Starts a page's job once when the page was opened with the matching
// `autostart` navigation state (the tray, the palette, a shortcut or another
// page asked for it).
import { useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router';

function autostartOf(state: unknown): unknown {
  return typeof state === 'object' && state !== null ? (state as { autostart?: unknown }).autostart : undefined;
}

export function useAutostart(key: string, enabled: boolean, running: boolean, start: () => void): void {
  const location = useLocation();
  const navigate = useNavigate();
  const acted = useRef(false);
  const requested = autostartOf(location.state) === key;
  const { pathname, search } = location;

  useEffect(() => {
    if (!requested || !enabled || acted.current) return;
    acted.current = true;
    // Same address, no state: going back or rendering again never asks twice.
    void navigate({ pathname, search }, { replace: true, state: null });
    if (!running) start();
  }, [requested, enabled, running, start, navigate, pathname, search]);
}
