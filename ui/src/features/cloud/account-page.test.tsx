import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudStatus } from '../../api/cloud';
import { createQueryClient } from '../../lib/query-client';
import { installFakeRuntime } from '../../test/fake-runtime';
import { AccountPage } from './account-page';

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const CANARY = 'canary-Account-5519';
const refusal = (kind: string) => ({ kind, message: 'refused by the fake', path: null });
const cloudStatus = (signedIn: boolean): CloudStatus => ({
  signedIn,
  account: signedIn ? { id: 'acc-1', email: 'ada@example.com', emailVerified: true } : null,
  baseUrl: 'https://example.invalid',
  googleAvailable: false,
  appleAvailable: false,
  sync: { pendingChanges: 0, conflicts: 0, lastSyncAt: null, linkedAccountId: null },
});

let client: QueryClient;
let seenUrls: string[];
beforeEach(() => {
  client = createQueryClient();
  seenUrls = [];
});
afterEach(() => {
  delete window.__VELMOR__;
  localStorage.clear();
  sessionStorage.clear();
});

function LocationLog() {
  const location = useLocation();
  seenUrls.push(`${location.pathname}${location.search}${location.hash}`);
  return null;
}

function renderPage() {
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={['/account']}>
        <LocationLog />
        <AccountPage />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

// Everything the front end keeps beyond a field: query data, mutation
// variables, both web storages and every address the router saw.
function keptAnywhere(text: string): boolean {
  const queries = client.getQueryCache().getAll().map((query) => query.state.data);
  const mutations = client.getMutationCache().getAll().map((mutation) => mutation.state.variables);
  const kept = JSON.stringify([queries, mutations, { ...localStorage }, { ...sessionStorage }, seenUrls, window.location.href]);
  return kept.includes(text);
}

describe('a password typed on the Account page', () => {
  it('reaches each signed-out command once and is kept nowhere else', async () => {
    const runtime = installFakeRuntime((command) => {
      if (command === 'cloud_status') return cloudStatus(false);
      if (command === 'cloud_login' || command === 'cloud_reset_password') throw refusal('CloudAuth');
      return null;
    });
    const user = userEvent.setup();
    renderPage();

    const signIn = await screen.findByRole('form', { name: 'Sign in' });
    await user.type(within(signIn).getByLabelText('Email'), 'ada@example.com');
    await user.type(within(signIn).getByLabelText('Password'), CANARY);
    await user.click(within(signIn).getByRole('button', { name: 'Sign in' }));
    await screen.findByText("Couldn't sign in");
    expect(within(signIn).getByLabelText('Password')).toHaveValue('');

    await user.click(screen.getByRole('radio', { name: 'Create account' }));
    const signUp = screen.getByRole('form', { name: 'Create account' });
    expect(within(signUp).getByLabelText('Email')).toHaveValue('ada@example.com');
    await user.type(within(signUp).getByLabelText('Account password'), CANARY);
    await user.click(within(signUp).getByRole('button', { name: 'Create account' }));
    await screen.findByRole('form', { name: 'Verify email' });

    await user.click(screen.getByRole('button', { name: 'Back' }));
    await user.click(screen.getByRole('radio', { name: 'Sign in' }));
    await user.click(screen.getByRole('button', { name: 'Forgot password?' }));
    await user.click(within(screen.getByRole('form', { name: 'Forgot password' })).getByRole('button', { name: 'Send reset code' }));
    const reset = await screen.findByRole('form', { name: 'Reset password' });
    await user.type(within(reset).getByLabelText('Reset code'), ' 481001 ');
    await user.type(within(reset).getByLabelText('New account password'), CANARY);
    await user.click(within(reset).getByRole('button', { name: 'Reset password' }));
    await within(reset).findByText("Couldn't sign in");
    expect(within(reset).getByLabelText('New account password')).toHaveValue('');

    expect(runtime.calls('cloud_login')).toEqual([{ email: 'ada@example.com', password: CANARY }]);
    expect(runtime.calls('cloud_signup')).toEqual([{ email: 'ada@example.com', password: CANARY }]);
    expect(runtime.calls('cloud_forgot_password')).toEqual([{ email: 'ada@example.com' }]);
    expect(runtime.calls('cloud_reset_password')).toEqual([{ token: '481001', newPassword: CANARY }]);
    expect(keptAnywhere(CANARY)).toBe(false);
  });

  it('reaches the account deletion once and is kept nowhere else', async () => {
    const runtime = installFakeRuntime((command) => {
      if (command === 'cloud_status') return cloudStatus(true);
      if (command === 'cloud_sessions') return [];
      if (command === 'vault_status') return { initialized: true, locked: true, itemCount: 0, retryAfterSeconds: 0, integrityFailures: 0 };
      if (command === 'cloud_delete_account') throw refusal('CloudAuth');
      return null;
    });
    const user = userEvent.setup();
    renderPage();

    await user.click(await screen.findByRole('button', { name: 'Delete account' }));
    const dialog = await screen.findByRole('dialog', { name: 'Delete velmor one account' });
    await user.type(within(dialog).getByLabelText('Account password'), CANARY);
    await user.type(within(dialog).getByLabelText('Confirmation'), 'DELETE');
    await user.click(within(dialog).getByRole('button', { name: 'Delete account' }));
    await within(dialog).findByText('Refused by the fake');
    expect(within(dialog).getByLabelText('Account password')).toHaveValue('');

    expect(runtime.calls('cloud_delete_account')).toEqual([{ password: CANARY }]);
    await waitFor(() => expect(keptAnywhere(CANARY)).toBe(false));
  });
});
