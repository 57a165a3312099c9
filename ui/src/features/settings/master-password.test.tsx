import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { toast } from 'sonner';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeRuntime } from '../../test/fake-runtime';
import { vaultQueryKeys } from '../vault/queries';
import { MasterPasswordGroup, canChangeMasterPassword, changeErrorText, newPasswordNote } from './master-password';

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const CURRENT = 'canary-Current-5512';
const NEXT = 'canary-Next-77193';
const unlocked = { initialized: true, locked: false, itemCount: 2, retryAfterSeconds: 0, integrityFailures: 0 };

afterEach(() => {
  delete window.__VELMOR__;
  vi.mocked(toast.success).mockClear();
});

describe('master password change', () => {
  it.each([
    ['9 characters', { current: 'old', next: '123456789', confirmation: '123456789' }, false, 'At least 10 characters'],
    ['10 characters', { current: 'old', next: '1234567890', confirmation: '1234567890' }, true, 'Estimate only — Velmor checks strength when you save'],
    ['no current password', { current: '', next: '1234567890', confirmation: '1234567890' }, false, 'Estimate only — Velmor checks strength when you save'],
    ['a different confirmation', { current: 'old', next: '1234567890', confirmation: '1234567891' }, false, 'Estimate only — Velmor checks strength when you save'],
  ])('with %s', (_name, draft, allowed, note) => {
    expect(canChangeMasterPassword(draft)).toBe(allowed);
    expect(newPasswordNote(draft.next)).toBe(note);
  });

  it.each([
    ['DecryptionFailed', 'bad key', 'Current master password is incorrect.'],
    ['InvalidArgument', 'Invalid request: master password must be at least 10 characters', 'Master password must be at least 10 characters'],
    ['Database', 'disk full', 'disk full'],
    ['VaultLocked', 'locked', 'Unlock Velmor Vault to continue.'],
  ])('words a %s refusal', (kind, message, text) => {
    expect(changeErrorText({ kind, message, path: null })).toBe(text);
  });
});

describe('the master password form', () => {
  function renderForm(change: () => unknown) {
    const runtime = installFakeRuntime((command) => (command === 'vault_change_master_password' ? change() : unlocked));
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    client.setQueryData(vaultQueryKeys.status, unlocked);
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter>
          <MasterPasswordGroup />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    const cacheHolds = (text: string) => {
      const queries = client.getQueryCache().getAll().map((query) => query.state.data);
      const mutations = client.getMutationCache().getAll().map((mutation) => mutation.state.variables);
      return JSON.stringify([queries, mutations, { ...localStorage }, { ...sessionStorage }]).includes(text);
    };
    return { runtime, client, cacheHolds };
  }

  async function fillAndSend() {
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Current master password'), CURRENT);
    await user.type(screen.getByLabelText('New master password'), NEXT);
    await user.type(screen.getByLabelText('Confirm new password'), NEXT);
    await user.click(screen.getByRole('button', { name: 'Change Password' }));
  }

  it('empties the fields before the call, shows a wrong current password and keeps the passwords out of every cache', async () => {
    const { runtime, cacheHolds } = renderForm(() => {
      // The fields are already empty while the back end works.
      for (const label of ['Current master password', 'New master password', 'Confirm new password']) {
        expect(screen.getByLabelText(label)).toHaveValue('');
      }
      throw { kind: 'DecryptionFailed', message: 'authentication tag mismatch', path: null };
    });
    await fillAndSend();
    expect(await screen.findByRole('alert')).toHaveTextContent('Current master password is incorrect.');
    expect(runtime.calls('vault_change_master_password')).toEqual([{ currentPassword: CURRENT, newPassword: NEXT }]);
    expect(cacheHolds('canary')).toBe(false);
    expect(toast.success).not.toHaveBeenCalled();
  });

  it('says so only once the back end changed it, and reads the vault status again', async () => {
    const { runtime } = renderForm(() => unlocked);
    await fillAndSend();
    await vi.waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith('Master password changed', { description: 'Use your new master password next time you unlock.' }),
    );
    await vi.waitFor(() => expect(runtime.calls('vault_status')).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
