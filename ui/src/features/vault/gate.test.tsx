import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VaultStatus } from '../../api/vault';
import { installFakeRuntime } from '../../test/fake-runtime';
import { VAULT_LOCKED_EVENT } from '../jobs/events';
import { useVaultLockedListener, VaultGate } from './gate';
import { vaultStatusQuery } from './queries';

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const CANARY = 'canary-Master-7731';
const status = (extra: Partial<VaultStatus> = {}): VaultStatus => ({
  initialized: true,
  locked: true,
  itemCount: 0,
  retryAfterSeconds: 0,
  integrityFailures: 0,
  ...extra,
});

let client: QueryClient;
beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
});
afterEach(() => {
  vi.useRealTimers();
  vi.mocked(toast.success).mockClear();
});

function renderGate() {
  return render(
    <QueryClientProvider client={client}>
      <VaultGate>
        <p>vault content</p>
      </VaultGate>
    </QueryClientProvider>,
  );
}

function cacheHolds(text: string): boolean {
  const queries = client.getQueryCache().getAll().map((query) => query.state.data);
  const mutations = client.getMutationCache().getAll().map((mutation) => mutation.state.variables);
  return JSON.stringify([queries, mutations, { ...localStorage }, { ...sessionStorage }]).includes(text);
}

describe('creating the vault', () => {
  it('shows the rules only after leaving a field, focuses the failing field and sends the password once', async () => {
    let current = status({ initialized: false, locked: true });
    const runtime = installFakeRuntime((command) => {
      if (command === 'vault_create') current = status({ locked: false });
      return current;
    });
    const user = userEvent.setup();
    renderGate();
    const master = await screen.findByLabelText('Master password');
    expect(master).toHaveFocus();
    await user.type(master, 'short12');
    expect(screen.queryByText('Add 3 more characters.')).toBeNull();
    expect(screen.getByText('Estimate only')).toBeInTheDocument();
    await user.tab();
    expect(screen.getByText('Add 3 more characters.')).toBeInTheDocument();

    await user.clear(master);
    await user.click(screen.getByRole('button', { name: 'Create Vault' }));
    expect(master).toHaveFocus();
    expect(screen.getByText('Choose a master password.')).toBeInTheDocument();
    expect(runtime.calls('vault_create')).toHaveLength(0);

    await user.type(master, CANARY);
    const confirm = screen.getByLabelText('Confirm master password');
    await user.type(confirm, `${CANARY}x`);
    await user.click(screen.getByRole('button', { name: 'Create Vault' }));
    expect(confirm).toHaveFocus();
    expect(screen.getByText("Passwords don't match.")).toBeInTheDocument();

    await user.clear(confirm);
    await user.type(confirm, CANARY);
    expect(screen.getByText('Passwords match')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Create Vault' }));
    expect(await screen.findByText('vault content')).toBeInTheDocument();
    expect(runtime.calls('vault_create')).toEqual([{ masterPassword: CANARY }]);
    expect(toast.success).toHaveBeenCalledWith('Velmor Vault created', { description: 'Your vault is encrypted and unlocked.' });
    expect(cacheHolds(CANARY)).toBe(false);
  });

  it('shows a refusal of the back end capitalised and keeps the fields empty', async () => {
    installFakeRuntime((command) => {
      if (command === 'vault_create') throw { kind: 'InvalidArgument', message: 'Invalid request: password is too easy to guess' };
      return status({ initialized: false });
    });
    const user = userEvent.setup();
    renderGate();
    await user.type(await screen.findByLabelText('Master password'), 'aaaaaaaaaaaa');
    await user.type(screen.getByLabelText('Confirm master password'), 'aaaaaaaaaaaa');
    await user.click(screen.getByRole('button', { name: 'Create Vault' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Password is too easy to guess');
    expect(screen.getByLabelText('Master password')).toHaveValue('');
    expect(screen.getByLabelText('Confirm master password')).toHaveValue('');
  });
});

// One second at a time: each second's timer is set after the previous one rendered.
async function tick(seconds: number) {
  for (let second = 0; second < seconds; second += 1) await act(async () => vi.advanceTimersByTime(1000));
}

describe('unlocking the vault', () => {
  it('sends nothing for an empty field, names a wrong password and counts down from the re-read status', async () => {
    let current = status();
    const runtime = installFakeRuntime((command) => {
      if (command === 'vault_unlock') {
        current = status({ retryAfterSeconds: 2 });
        throw { kind: 'DecryptionFailed', message: 'authentication failed' };
      }
      return current;
    });
    const user = userEvent.setup();
    renderGate();
    const field = await screen.findByLabelText('Master password');
    await user.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(screen.getByText('Enter your master password.')).toBeInTheDocument();
    expect(runtime.calls('vault_unlock')).toHaveLength(0);

    await user.type(field, CANARY);
    await user.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(await screen.findByText('Incorrect master password')).toBeInTheDocument();
    expect(field).toHaveValue('');
    expect(await screen.findByText('Too many attempts. Try again in 2s.')).toBeInTheDocument();
    expect(field).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeDisabled();
    await waitFor(() => expect(field).toBeEnabled(), { timeout: 3000 });
    expect(cacheHolds(CANARY)).toBe(false);
  });

  it('restarts the countdown when the status brings a new delay', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    installFakeRuntime(() => status({ retryAfterSeconds: 4 }));
    renderGate();
    expect(await screen.findByText('Too many attempts. Try again in 4s.')).toBeInTheDocument();
    await tick(2);
    expect(screen.getByText('Too many attempts. Try again in 2s.')).toBeInTheDocument();
    act(() => client.setQueryData(vaultStatusQuery.queryKey, status({ retryAfterSeconds: 5 })));
    expect(await screen.findByText('Too many attempts. Try again in 5s.')).toBeInTheDocument();
    await tick(5);
    expect(screen.getByLabelText('Master password')).toBeEnabled();
    expect(screen.queryByText(/Too many attempts/)).toBeNull();
  });
});

describe('useVaultLockedListener', () => {
  it('subscribes once, calls the latest callback and unsubscribes on unmount', async () => {
    const runtime = installFakeRuntime();
    const calls: string[] = [];
    function Probe({ name }: { name: string }) {
      useVaultLockedListener(() => calls.push(name));
      return null;
    }
    const view = render(<Probe name="first" />);
    view.rerender(<Probe name="second" />);
    await waitFor(() => expect(runtime.listenerCount(VAULT_LOCKED_EVENT)).toBe(1));
    act(() => runtime.emit(VAULT_LOCKED_EVENT));
    expect(calls).toEqual(['second']);
    view.unmount();
    expect(runtime.listenerCount(VAULT_LOCKED_EVENT)).toBe(0);
    expect(runtime.listen).toHaveBeenCalledTimes(1);
  });
});
