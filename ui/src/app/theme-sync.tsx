// Puts the class "dark" on <html> when the theme asks for it, and follows the
// system appearance live while the theme is "system".
import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';
import type { Theme } from '../api/app';
import { settingsQuery } from '../features/settings/queries';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function isDarkTheme(theme: Theme, systemPrefersDark: boolean): boolean {
  return theme === 'dark' || (theme === 'system' && systemPrefersDark);
}

export function ThemeSync() {
  // Outside the desktop shell the query never runs and the system decides.
  const theme: Theme = useQuery(settingsQuery).data?.theme ?? 'system';

  useEffect(() => {
    const media = window.matchMedia(DARK_QUERY);
    const apply = () => document.documentElement.classList.toggle('dark', isDarkTheme(theme, media.matches));
    apply();
    if (theme !== 'system') return;
    media.addEventListener('change', apply);
    return () => media.removeEventListener('change', apply);
  }, [theme]);

  return null;
}
