import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { Toaster } from 'sonner';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Settings } from '../../api/app';
import { installFakeRuntime } from '../../test/fake-runtime';
import { useJobStore } from '../jobs/store';
import { settingsQuery } from '../settings/queries';
import { OnboardingPage } from './onboarding-page';

const saved = { theme: 'system', onboardingCompleted: false, security: { scanDownloadsOnLaunch: false, checkDefinitionsAutomatically: true } } as Settings;
const refused = { kind: 'Database', message: 'database is locked', path: null };

// What the settings cache said when a page past the wizard first rendered.
let seenOnArrival: Settings | undefined;

function Arrived({ name, client }: { name: string; client: QueryClient }) {
  seenOnArrival ??= client.getQueryData(settingsQuery.queryKey);
  return <p>{name}</p>;
}

// The wizard in the edition the tests are built with (focused: four steps),
// opened from the shell's redirect, with a fake back end.
function openWizard(reply: (command: string, args: Record<string, unknown>) => unknown) {
  const runtime = installFakeRuntime(reply);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  client.setQueryData(settingsQuery.queryKey, saved);
  const router = createMemoryRouter(
    [
      { path: '/onboarding', element: <OnboardingPage /> },
      { path: '/', element: <Arrived name="Home" client={client} /> },
      { path: '/clean/smart', element: <Arrived name="Smart Clean" client={client} /> },
    ],
    { initialEntries: ['/onboarding'] },
  );
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
      <Toaster />
    </QueryClientProvider>,
  );
  return { runtime, client, router };
}

async function goToScanStep() {
  await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
  await userEvent.click(screen.getByRole('button', { name: 'Step 4: First scan' }));
  expect(screen.getByText('step 4 of 4')).toBeInTheDocument();
}

beforeEach(() => {
  seenOnArrival = undefined;
  useJobStore.setState({ jobs: new Map(), latestByKind: new Map() });
});

afterEach(() => {
  delete window.__VELMOR__;
});

describe('leaving the wizard', () => {
  it('starts the first scan after completing onboarding and opens Smart Clean with the settings already patched', async () => {
    const { runtime, client, router } = openWizard((command) => (command === 'start_smart_scan' ? 'job-1' : null));
    await goToScanStep();
    await userEvent.click(screen.getByRole('button', { name: 'Start Smart Clean' }));
    expect(await screen.findByText('Smart Clean')).toBeInTheDocument();
    expect(seenOnArrival?.onboardingCompleted).toBe(true);
    expect(client.getQueryState(settingsQuery.queryKey)?.isInvalidated).toBe(true);
    expect(router.state.historyAction).toBe('REPLACE');
    expect(router.state.location.state).toBeNull();
    const order = runtime.invoke.mock.calls.map(([command]) => command).filter((command) => command !== 'get_settings');
    expect(order).toEqual(['complete_onboarding', 'start_smart_scan']);
    expect(useJobStore.getState().latestByKind.get('smart_clean')).toBe('job-1');
  });

  it('stays on the step with the error inline when onboarding cannot be completed', async () => {
    const { runtime, client, router } = openWizard((command) => {
      if (command === 'complete_onboarding') throw refused;
      return null;
    });
    await goToScanStep();
    await userEvent.click(screen.getByRole('button', { name: 'Start Smart Clean' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('database is locked');
    expect(router.state.location.pathname).toBe('/onboarding');
    expect(screen.getByText('step 4 of 4')).toBeInTheDocument();
    expect(client.getQueryData(settingsQuery.queryKey)).toEqual(saved);
    expect(client.getQueryState(settingsQuery.queryKey)?.isInvalidated).toBe(false);
    expect(runtime.calls('start_smart_scan')).toEqual([]);
    // The exit can be tried again.
    expect(screen.getByRole('button', { name: 'Start Smart Clean' })).toBeEnabled();
  });

  it('lands home with a toast when the scan cannot start, onboarding already completed', async () => {
    const { runtime, client, router } = openWizard((command) => {
      if (command === 'start_smart_scan') throw { kind: 'Conflict', message: 'a scan is running', path: null };
      return null;
    });
    await goToScanStep();
    await userEvent.click(screen.getByRole('button', { name: 'Start Smart Clean' }));
    expect(await screen.findByText('Home')).toBeInTheDocument();
    expect(await screen.findByText("Couldn't start Smart Clean")).toBeInTheDocument();
    expect(screen.getByText('You can start it from Smart Clean at any time.')).toBeInTheDocument();
    expect(router.state.historyAction).toBe('REPLACE');
    expect(runtime.calls('complete_onboarding')).toHaveLength(1);
    expect(client.getQueryData<Settings>(settingsQuery.queryKey)?.onboardingCompleted).toBe(true);
  });

  it('shows a failed exit under the current step, not only on the scan step', async () => {
    const { router } = openWizard((command) => {
      if (command === 'complete_onboarding') throw refused;
      return null;
    });
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await userEvent.click(screen.getByRole('button', { name: 'Skip setup' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('database is locked');
    expect(screen.getByText('step 1 of 4')).toBeInTheDocument();
    expect(router.state.location.pathname).toBe('/onboarding');
  });

  it('never completes onboarding by moving between steps', async () => {
    const { runtime } = openWizard(() => []);
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await userEvent.click(screen.getByRole('button', { name: 'Skip' }));
    await userEvent.click(screen.getByRole('button', { name: 'Step 1: Understand your computer' }));
    await userEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByRole('button', { name: 'Get Started' })).toBeInTheDocument();
    await waitFor(() => expect(runtime.calls('get_permissions_status')).not.toHaveLength(0));
    expect(runtime.calls('complete_onboarding')).toEqual([]);
  });
});
