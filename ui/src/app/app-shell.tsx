// The frame around every page but onboarding.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Outlet, useLocation, useNavigate } from 'react-router';
import { cx } from '../components/ui/tone';
import { settingsQuery } from '../features/settings/queries';
import { CommandPalette } from './command-palette';
import { Header } from './header';
import { Sidebar } from './sidebar';
import { StartFrameHandOff, startFrameShown } from './start-frame';

export function AppShell() {
  const { data: settings } = useQuery(settingsQuery);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const firstRun = settings !== undefined && !settings.onboardingCompleted;
  // The page that replaces the static frame at start-up comes in with the
  // frame; every other page fades in. A fading page is a composited layer the
  // size of the content area, and the memory it took at start-up stayed with
  // the web process.
  const [openingPath] = useState(() => (startFrameShown() ? pathname : null));
  const [fadeIn, setFadeIn] = useState(openingPath === null);
  if (!fadeIn && pathname !== openingPath) setFadeIn(true);

  // A first run goes to onboarding without leaving the shell path in history.
  useEffect(() => {
    if (firstRun) void navigate('/onboarding', { replace: true });
  }, [firstRun, navigate]);

  return (
    <div className="flex h-full w-full bg-bg">
      <SkipToContent />
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header />
        <main id="main" key={pathname} tabIndex={-1} className={cx('min-h-0 flex-1 overflow-y-auto outline-none', fadeIn && 'animate-fade-in')}>
          <Outlet />
        </main>
      </div>
      <CommandPalette />
      <StartFrameHandOff />
    </div>
  );
}

// The first stop of the tab order, shown only while it has the focus. The
// address fragment is the router's, so the link moves the focus itself.
function SkipToContent() {
  return (
    <a
      href="#main"
      onClick={(event) => {
        event.preventDefault();
        document.getElementById('main')?.focus();
      }}
      className="sr-only rounded-[7px] bg-surface px-3 py-2 text-[13px] font-medium text-accent shadow-pop focus:not-sr-only focus:fixed focus:top-2 focus:left-2 focus:z-50"
    >
      Skip to content
    </a>
  );
}
