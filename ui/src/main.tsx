import { QueryClientProvider } from '@tanstack/react-query';
import { Tooltip } from 'radix-ui';
import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { RouterProvider } from 'react-router';
import { Toaster } from 'sonner';
import { ErrorBoundary } from './app/error-boundary';
import { GlobalListeners, type ShellNavigate } from './app/global-listeners';
import { appRouter, firstRenderWait } from './app/router';
import { ThemeSync } from './app/theme-sync';
import { createQueryClient } from './lib/query-client';

const root = document.getElementById('root');
if (root === null) throw new Error('the page has no #root element');
const queryClient = createQueryClient();
const navigate: ShellNavigate = (route, options) => void appRouter.navigate(route, options);

const reactRoot = createRoot(root);
// The first render runs as soon as it may (see firstRenderWait), not in a
// scheduler task of its own, which WebKit ran well after the bundle (70–100 ms
// later, measured).
const render = () =>
  flushSync(() =>
    reactRoot.render(
      <StrictMode>
        <QueryClientProvider client={queryClient}>
          <Tooltip.Provider delayDuration={350}>
            <ThemeSync />
            <GlobalListeners navigate={navigate} />
            <ErrorBoundary>
              <RouterProvider router={appRouter} />
            </ErrorBoundary>
            <Toaster
              position="bottom-right"
              visibleToasts={3}
              closeButton
              richColors={false}
              toastOptions={{ className: 'velmor-toast' }}
            />
          </Tooltip.Provider>
        </QueryClientProvider>
      </StrictMode>,
    ),
  );
if (firstRenderWait === null) render();
else void firstRenderWait.then(render);
