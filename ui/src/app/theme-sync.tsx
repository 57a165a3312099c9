// Puts the class "dark" on <html> when the theme asks for it, and follows the
// system appearance live while the theme is "system". Until the settings have
// loaded, the theme the page was served with holds; <html data-theme> follows
// the theme, so the stylesheet's own rules for it agree with the class.
import { useQuery } from '@tanstack/react-query';
import { useLayoutEffect } from 'react';
import type { Theme } from '../api/app';
import { settingsQuery } from '../features/settings/queries';
import { startTheme } from './start-frame';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function isDarkTheme(theme: Theme, systemPrefersDark: boolean): boolean {
  return theme === 'dark' || (theme === 'system' && systemPrefersDark);
}

export function ThemeSync() {
  // Outside the desktop shell the query never runs and the system decides.
  const theme: Theme = useQuery(settingsQuery).data?.theme ?? startTheme();

  // Before the browser paints the commit, so no frame shows the other scheme.
  useLayoutEffect(() => {
    const media = window.matchMedia(DARK_QUERY);
    document.documentElement.dataset.theme = theme;
    const apply = () => document.documentElement.classList.toggle('dark', isDarkTheme(theme, media.matches));
    apply();
    if (theme !== 'system') return;
    media.addEventListener('change', apply);
    return () => media.removeEventListener('change', apply);
  }, [theme]);

  return null;
}
