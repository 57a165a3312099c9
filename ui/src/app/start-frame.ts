// The hand-over from the static frame of index.html to React. The desktop
// shell writes two hints into <html> as it serves the page: `data-theme`
// (the theme setting) and `data-first-run` (onboarding not completed), so
// that the first paint, made before any script runs, is already right.
import { useLayoutEffect } from 'react';
import type { Theme } from '../api/app';

const themes: readonly Theme[] = ['system', 'light', 'dark'];

// The theme the page was served with; "system" outside the desktop shell.
export function startTheme(): Theme {
  const hint = document.documentElement.dataset.theme;
  return themes.find((theme) => theme === hint) ?? 'system';
}

// On a first run the router starts on onboarding, without a history entry
// for the path it was opened on, rather than after the settings arrive.
export function openFirstRunOnOnboarding(onboardingPath: string): void {
  if (!document.documentElement.hasAttribute('data-first-run')) return;
  if (window.location.hash.startsWith(`#${onboardingPath}`)) return;
  window.history.replaceState(window.history.state, '', `#${onboardingPath}`);
}

// The path the router starts on ("/" for none), without search or hash.
export function startPath(): string {
  const path = window.location.hash.slice(1).split(/[?#]/)[0] ?? '';
  return path === '' ? '/' : path;
}

let framePainted = false;

// Leaves the performance mark "velmor:frame-painted" just after the browser
// has painted the frame committed when it is called. The start-up benchmark
// (bench/shell) reads it; nothing in the app does.
function markFramePainted(): void {
  if (framePainted) return;
  framePainted = true;
  // A message posted from the frame's animation callback is handled after
  // that frame's style, layout and paint.
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      performance.mark('velmor:frame-painted');
      channel.port1.close();
    };
    channel.port2.postMessage(null);
  });
}

// Whether the static frame is still up: true only until the commit that
// replaces it.
export function startFrameShown(): boolean {
  return document.getElementById('start-frame') !== null;
}

// Removes the static frame; the React commit that calls it is painted instead.
export function removeStartFrame(): void {
  const frame = document.getElementById('start-frame');
  if (frame === null) return;
  frame.remove();
  markFramePainted();
}

// Rendered with the frame, with a page outside it (onboarding) and with the
// failure panel: the static frame goes in the same commit, before the
// browser paints it.
export function StartFrameHandOff() {
  useLayoutEffect(removeStartFrame, []);
  return null;
}
