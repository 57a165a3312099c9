// The frame around every page but onboarding.
import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';
import { Outlet, useLocation, useNavigate } from 'react-router';
import { settingsQuery } from '../features/settings/queries';
import { CommandPalette } from './command-palette';
import { Header } from './header';
import { Sidebar } from './sidebar';
import { StartFrameHandOff } from './start-frame';

export function AppShell() {
  const { data: settings } = useQuery(settingsQuery);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const firstRun = settings !== undefined && !settings.onboardingCompleted;

  // A first run goes to onboarding without leaving the shell path in history.
  useEffect(() => {
    if (firstRun) void navigate('/onboarding', { replace: true });
  }, [firstRun, navigate]);

  return (
    <div className="flex h-full w-full bg-bg">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header />
        <main id="main" key={pathname} className="min-h-0 flex-1 overflow-y-auto animate-fade-in">
          <Outlet />
        </main>
      </div>
      <CommandPalette />
      <StartFrameHandOff />
    </div>
  );
}
