// The router of the front end, in the address fragment, built from the route
// table. Routes of features the edition leaves out are not in the router, so
// they fall to the home page.
import { lazy, Suspense, useState, type ComponentType } from 'react';
import { createHashRouter, useRouteError, type RouteObject } from 'react-router';
import { PageFrame } from '../components/ui/frames';
import { SkeletonList } from '../components/ui/progress';
import { AppShell } from './app-shell';
import { ErrorBoundary } from './error-boundary';
import { isRouteHidden, onboardingRoute, shellRoutes, type PageLoader } from './routes';
import { openFirstRunOnOnboarding, StartFrameHandOff, startPath } from './start-frame';

// A rejected lazy component stays rejected, so "Try again" forgets it and
// the next render loads the chunk afresh. Kept by loader, so the home page's
// two routes share one.
const lazyPages = new Map<PageLoader, ComponentType>();
function lazyComponent(load: PageLoader): ComponentType {
  let page = lazyPages.get(load);
  if (page === undefined) {
    page = lazy(async () => ({ default: await load() }));
    lazyPages.set(load, page);
  }
  return page;
}

// Pages whose chunk is already in, rendered without suspending: a page that
// suspends in the first render is revealed no sooner than React's fallback
// throttle (300 ms) after the fallback, however soon its chunk comes.
const loadedPages = new Map<PageLoader, ComponentType>();
function preloadPage(load: PageLoader): Promise<void> {
  return load().then((page) => {
    loadedPages.set(load, page);
  });
}

function LazyPage({ load }: { load: PageLoader }) {
  const [Page, setPage] = useState(() => loadedPages.get(load) ?? lazyComponent(load));
  const retry = () => {
    lazyPages.delete(load);
    setPage(() => lazyComponent(load));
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
        <StartFrameHandOff />
      </Suspense>
    </ErrorBoundary>
  );
}

// A route element that loads its chunk on first render; a chunk that cannot
// be loaded shows the screen-failure panel like any other render failure.
// A page outside the frame (onboarding) takes over from the static frame.
export function lazyPage(load: PageLoader) {
  return <LazyPage load={load} />;
}

// Render failures outside a page go to the ErrorBoundary around the router.
function RethrowRouteError(): never {
  throw useRouteError();
}

const [homeRoute, ...pageRoutes] = shellRoutes;
if (homeRoute?.path !== '/') throw new Error('the route table must begin with the home page');

export const appRoutes: RouteObject[] = [
  { path: onboardingRoute.path, element: lazyPage(onboardingRoute.page), errorElement: <RethrowRouteError /> },
  {
    path: '/',
    element: <AppShell />,
    errorElement: <RethrowRouteError />,
    children: [
      { index: true, element: lazyPage(homeRoute.page) },
      ...pageRoutes
        .filter((route) => !isRouteHidden(route.path))
        .map((route) => ({ path: route.path.slice(1), element: lazyPage(route.page) })),
      { path: '*', element: lazyPage(homeRoute.page) },
    ],
  },
];

openFirstRunOnOnboarding(onboardingRoute.path);
// The first page's chunk loads while the main bundle renders, not after it.
const firstPage = [onboardingRoute, ...shellRoutes].find((route) => route.path === startPath() && !isRouteHidden(route.path));
// A failure shows when the page renders.
const firstPageLoaded = firstPage ? preloadPage(firstPage.page).catch(() => undefined) : Promise.resolve();
// What the first render waits for, if anything. A page in the frame may come
// after it: the frame itself replaces the static one. The onboarding page,
// outside the frame, is what replaces it, so the first render waits for its
// chunk.
export const firstRenderWait: Promise<void> | null = firstPage === onboardingRoute ? firstPageLoaded : null;
export const appRouter = createHashRouter(appRoutes);
