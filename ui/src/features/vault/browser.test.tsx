import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, configure, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ItemDetail, ItemSummary, SaveItemInput, VaultStatus } from '../../api/vault';
import { installFakeRuntime } from '../../test/fake-runtime';
import { VAULT_LOCKED_EVENT } from '../jobs/events';
import { PasswordVaultPage } from './password-vault-page';

// The page loads through several replies; a busy machine needs more than a second.
configure({ asyncUtilTimeout: 10_000 });

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const MASTER = 'canary-master-4410';
const [PASSWORD, TOTP_SECRET, CARD_NUMBER, GENERATED] = ['canary-pass-9921', 'JBSWY3DPCANARY77', '4111222233334444', 'canary-generated-5150'];
const SECRETS = [PASSWORD, TOTP_SECRET, CARD_NUMBER, GENERATED];

// A small stateful vault behind the fake runtime.
function fakeVault() {
  let status: VaultStatus = { initialized: false, locked: true, itemCount: 0, retryAfterSeconds: 0, integrityFailures: 0 };
  const items = new Map<string, ItemDetail>();
  let next = 1;
  const revealReplies: Array<(value: string) => void> = [];
  let holdReveals = false;
  const summary = (item: ItemDetail): ItemSummary => ({
    id: item.id,
    kind: item.kind,
    title: item.title,
    subtitle: item.username ?? '',
    favorite: item.favorite,
    tags: item.tags,
    urls: item.urls,
    updatedAt: item.updatedAt,
    hasTotp: item.hasTotp,
  });
  const runtime = installFakeRuntime((command, args) => {
    switch (command) {
      case 'vault_status':
        return status;
      case 'vault_create':
      case 'vault_unlock':
        if (args.masterPassword !== MASTER) throw { kind: 'DecryptionFailed', message: 'wrong' };
        status = { ...status, initialized: true, locked: false };
        return status;
      case 'vault_list_items':
        if (status.locked) throw { kind: 'VaultLocked', message: 'locked' };
        return [...items.values()].map(summary);
      case 'vault_get_item':
        return items.get(args.id as string);
      case 'vault_save_item': {
        const input = args.input as SaveItemInput;
        const id = input.id ?? `item-${next++}`;
        const detail: ItemDetail = {
          id,
          kind: input.kind,
          title: input.title,
          favorite: input.favorite,
          tags: input.tags,
          createdAt: '2026-01-01T00:00:00Z',
          updatedAt: '2026-01-01T00:00:00Z',
          username: input.username,
          urls: input.urls,
          hasPassword: input.password !== null,
          passwordUpdatedAt: null,
          hasTotp: input.totpSecret !== null,
          cardholder: input.cardholder,
          cardLast4: input.cardNumber?.slice(-4) ?? null,
          cardExpiry: input.cardExpiry,
          hasCardNumber: input.cardNumber !== null,
          hasCvv: input.cardCvv !== null,
          firstName: input.firstName,
          lastName: input.lastName,
          email: input.email,
          phone: input.phone,
          address: input.address,
          ssid: input.ssid,
          wifiSecurity: input.wifiSecurity,
          hasNotes: input.notes !== null,
        };
        items.set(id, detail);
        return detail;
      }
      case 'vault_reveal_field':
        if (holdReveals) return new Promise<string>((resolve) => revealReplies.push(resolve));
        return PASSWORD;
      case 'vault_generate_password':
        return { password: GENERATED, entropyBits: 120.4, strengthScore: 4 };
      case 'vault_lock':
        status = { ...status, locked: true };
        return status;
      case 'vault_delete_item':
        items.delete(args.id as string);
        return null;
      default:
        return null;
    }
  });
  return {
    runtime,
    items,
    hold: (on: boolean) => (holdReveals = on),
    answerReveals: (value: string) => revealReplies.splice(0).forEach((resolve) => resolve(value)),
    lock: () => (status = { ...status, locked: true }),
    setStatus: (next: Partial<VaultStatus>) => (status = { ...status, ...next }),
  };
}

let client: QueryClient;
beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
});
afterEach(() => {
  vi.useRealTimers();
  vi.mocked(toast.error).mockClear();
});

function renderPage(state?: unknown) {
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[{ pathname: '/vault', state }]}>
        <PasswordVaultPage />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

function seed(vault: ReturnType<typeof fakeVault>, titles: string[]) {
  vault.setStatus({ initialized: true, locked: false });
  titles.forEach((title, index) =>
    vault.items.set(`s${index}`, {
      id: `s${index}`,
      kind: 'login',
      title,
      favorite: false,
      tags: index === 0 ? ['solo'] : [],
      createdAt: '2026-01-01T00:00:00Z',
      updatedAt: '2026-01-01T00:00:00Z',
      username: `${title.toLowerCase()}@example.org`,
      urls: index === 0 ? ['file:///etc/passwd'] : [],
      hasPassword: true,
      passwordUpdatedAt: null,
      hasTotp: false,
      cardholder: '',
      cardLast4: null,
      cardExpiry: '',
      hasCardNumber: false,
      hasCvv: false,
      firstName: '',
      lastName: '',
      email: '',
      phone: '',
      address: '',
      ssid: '',
      wifiSecurity: '',
      hasNotes: true,
    }),
  );
}

// Whole-page flows type a lot: give them room on a busy machine.
describe('the vault page', { timeout: 60_000 }, () => {
  it('leaves no secret in the query cache, the mutation cache or web storage', async () => {
    const vault = fakeVault();
    const user = userEvent.setup();
    renderPage();
    await user.type(await screen.findByLabelText('Master password'), MASTER);
    await user.type(screen.getByLabelText('Confirm master password'), MASTER);
    await user.click(screen.getByRole('button', { name: 'Create Vault' }));
    await user.click(await screen.findByRole('button', { name: 'Lock' }));
    await user.type(await screen.findByLabelText('Master password'), MASTER);
    await user.click(screen.getByRole('button', { name: 'Unlock' }));

    await user.click(await screen.findByRole('button', { name: 'New Login' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('Title'), 'Bank');
    await user.type(within(dialog).getByLabelText('Password'), PASSWORD);
    await user.type(within(dialog).getByLabelText('One-time password secret'), TOTP_SECRET);
    await user.click(within(dialog).getByRole('button', { name: 'Generate password' }));
    expect(await screen.findByText(GENERATED)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Use password' }));
    expect(within(dialog).getByLabelText('Password')).toHaveValue(GENERATED);
    await user.keyboard('{Control>}s{/Control}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(vault.runtime.calls('vault_save_item')[0]).toMatchObject({ input: { password: GENERATED, totpSecret: TOTP_SECRET } });

    await user.click(await screen.findByRole('button', { name: 'Reveal password' }));
    expect(await screen.findByText(PASSWORD)).toBeInTheDocument();

    const cached = JSON.stringify([
      client.getQueryCache().getAll().map((query) => query.state.data),
      client.getMutationCache().getAll().map((mutation) => mutation.state.variables),
      { ...localStorage },
      { ...sessionStorage },
    ]);
    for (const secret of [MASTER, ...SECRETS]) expect(cached).not.toContain(secret);
  });

  it('stops an empty title with its message and focuses the title', async () => {
    const vault = fakeVault();
    seed(vault, []);
    const user = userEvent.setup();
    renderPage();
    await user.click(await screen.findByRole('button', { name: 'New Login' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('Password'), 'x');
    await user.keyboard('{Control>}s{/Control}');
    expect(within(dialog).getByText('Add a title so you can find this item later.')).toBeInTheDocument();
    expect(within(dialog).getByLabelText('Title')).toHaveFocus();
    expect(vault.runtime.calls('vault_save_item')).toHaveLength(0);
  });

  it('masks a revealed secret after 30 s, on the vault-locked event, and drops a late reply after leaving', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const vault = fakeVault();
    seed(vault, ['Alpha', 'Beta']);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    renderPage();
    await user.click(await screen.findByRole('button', { name: 'Reveal password' }));
    expect(await screen.findByText(PASSWORD)).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(screen.queryByText(PASSWORD)).toBeNull();
    expect(screen.getByLabelText('Password hidden')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Reveal notes' }));
    expect(await screen.findByText(PASSWORD)).toBeInTheDocument();
    vault.lock();
    act(() => vault.runtime.emit(VAULT_LOCKED_EVENT));
    expect(screen.queryByText(PASSWORD)).toBeNull();

    vault.setStatus({ locked: false });
    vault.hold(true);
    await user.click(screen.getByRole('button', { name: 'Reveal password' }));
    await user.click(screen.getByRole('option', { name: /Beta/ }));
    await screen.findByRole('heading', { name: 'Beta' });
    await act(async () => vault.answerReveals(PASSWORD));
    expect(screen.queryByText(PASSWORD)).toBeNull();
  });

  it('refuses a file: website, keeps Ctrl+N inert under the delete confirmation and moves the selection after deletes', async () => {
    const vault = fakeVault();
    seed(vault, ['Alpha', 'Beta', 'Gamma']);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const user = userEvent.setup();
    renderPage({ itemId: 's0' });
    await user.click(await screen.findByRole('button', { name: 'Open file:///etc/passwd' }));
    expect(open).not.toHaveBeenCalled();
    expect(toast.error).toHaveBeenCalledWith("Couldn't open the website");

    await user.click(screen.getByRole('button', { name: 'solo' }));
    expect(screen.getAllByRole('option')).toHaveLength(1);
    await user.click(screen.getByRole('button', { name: 'Delete item' }));
    const confirm = await screen.findByRole('dialog');
    await user.keyboard('{Control>}n{/Control}');
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    await user.click(within(confirm).getByRole('button', { name: 'Delete item' }));
    // The tag went with its only item: the filter is cleared, the list shows
    // the rest and the first of them is selected.
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(2));
    expect(screen.queryByRole('button', { name: 'solo' })).toBeNull();
    expect(await screen.findByRole('heading', { name: 'Beta' })).toBeInTheDocument();

    await user.click(screen.getByRole('option', { name: /Gamma/ }));
    await user.click(await screen.findByRole('button', { name: 'Delete item' }));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete item' }));
    expect(await screen.findByRole('heading', { name: 'Beta' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Delete item' }));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete item' }));
    expect(await screen.findByRole('heading', { name: 'Add your first login' })).toBeInTheDocument();
  });
});
