// The routes of the front end, in the address fragment. Routes of features the
// edition leaves out are not in the table, so they fall to the home page.
import { lazy, Suspense, useState, type ComponentType } from 'react';
import { createHashRouter, useRouteError, type RouteObject } from 'react-router';
import { PageFrame } from '../components/ui/frames';
import { SkeletonList } from '../components/ui/progress';
import { AppShell } from './app-shell';
import { isRouteHidden } from './edition';
import { ErrorBoundary } from './error-boundary';

type PageModule = Record<string, ComponentType>;
type PageLoader = () => Promise<PageModule>;

// A rejected lazy component stays rejected, so "Try again" forgets it and
// the next render loads the chunk afresh.
const lazyPages = new Map<string, ComponentType>();
function lazyComponent(load: PageLoader, exportName: string): ComponentType {
  let page = lazyPages.get(exportName);
  if (page === undefined) {
    page = lazy(async () => {
      const module = await load();
      const component = module[exportName];
      if (component === undefined) throw new Error(`the page chunk has no ${exportName}`);
      return { default: component };
    });
    lazyPages.set(exportName, page);
  }
  return page;
}

function LazyPage({ load, exportName }: { load: PageLoader; exportName: string }) {
  const [Page, setPage] = useState(() => lazyComponent(load, exportName));
  const retry = () => {
    lazyPages.delete(exportName);
    setPage(() => lazyComponent(load, exportName));
  };
  return (
    <ErrorBoundary onReset={retry}>
      <Suspense
        fallback={
          <PageFrame>
            <SkeletonList rows={6} />
          </PageFrame>
        }
      >
        <Page />
      </Suspense>
    </ErrorBoundary>
  );
}

// A route element that loads its chunk on first render; a chunk that cannot
// be loaded shows the screen-failure panel like any other render failure.
export function lazyPage(load: PageLoader, exportName: string) {
  return <LazyPage load={load} exportName={exportName} />;
}

// Render failures outside a page go to the ErrorBoundary around the router.
function RethrowRouteError(): never {
  throw useRouteError();
}

const pages: PageLoader = () => import('../pages/placeholder-pages') as unknown as Promise<PageModule>;

const shellPages: ReadonlyArray<readonly [string, string]> = [
  ['/assistant', 'AssistantPage'],
  ['/clean/smart', 'SmartCleanPage'],
  ['/clean/large-files', 'LargeFilesPage'],
  ['/clean/duplicates', 'DuplicatesPage'],
  ['/clean/old-files', 'OldFilesPage'],
  ['/clean/developer', 'DeveloperCleanPage'],
  ['/clean/applications', 'ApplicationsPage'],
  ['/clean/history', 'CleanupHistoryPage'],
  ['/organize/files', 'FilesPage'],
  ['/organize/downloads', 'DownloadsPage'],
  ['/organize/photos', 'PhotosPage'],
  ['/organize/documents', 'DocumentsPage'],
  ['/protect/security', 'SecurityCenterPage'],
  ['/protect/scan', 'MalwareScanPage'],
  ['/protect/startup', 'StartupItemsPage'],
  ['/protect/network', 'NetworkActivityPage'],
  ['/protect/quarantine', 'QuarantinePage'],
  ['/protect/history', 'ThreatHistoryPage'],
  ['/vault', 'PasswordVaultPage'],
  ['/vault/health', 'PasswordHealthPage'],
  ['/vault/notes', 'SecureNotesPage'],
  ['/vault/identities', 'IdentitiesPage'],
  ['/vault/passkeys', 'PasskeysPage'],
  ['/privacy', 'PrivacyCenterPage'],
  ['/privacy/permissions', 'PermissionsPage'],
  ['/account', 'AccountPage'],
  ['/settings', 'SettingsPage'],
];

export const appRoutes: RouteObject[] = [
  { path: '/onboarding', element: lazyPage(pages, 'OnboardingPage'), errorElement: <RethrowRouteError /> },
  {
    path: '/',
    element: <AppShell />,
    errorElement: <RethrowRouteError />,
    children: [
      { index: true, element: lazyPage(pages, 'HomePage') },
      ...shellPages
        .filter(([path]) => !isRouteHidden(path))
        .map(([path, exportName]) => ({ path: path.slice(1), element: lazyPage(pages, exportName) })),
      { path: '*', element: lazyPage(pages, 'HomePage') },
    ],
  },
];

export const appRouter = createHashRouter(appRoutes);
