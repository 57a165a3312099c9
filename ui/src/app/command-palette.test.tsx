import { QueryClientProvider } from '@tanstack/react-query';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { ItemSummary, VaultStatus } from '../api/vault';
import { createQueryClient } from '../lib/query-client';
import { installFakeRuntime } from '../test/fake-runtime';
import { CommandPalette, EditionCommandPalette } from './command-palette';
import { editions, type EditionFeatures } from '../lib/edition';
import { useUiStore } from './ui-store';

beforeAll(() => {
  // cmdk scrolls the selected row into view and measures its list; jsdom
  // does no layout and has neither.
  Element.prototype.scrollIntoView = () => undefined;
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
});

function Location() {
  const location = useLocation();
  return <output data-testid="location">{`${location.pathname} ${JSON.stringify(location.state)}`}</output>;
}

function renderPalette(features?: EditionFeatures) {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter initialEntries={['/settings']}>
        {features === undefined ? <CommandPalette /> : <EditionCommandPalette features={features} />}
        <Location />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const openPalette = () => act(() => useUiStore.getState().setCommandPalette(true));
const input = () => screen.getByRole('combobox');
const optionNames = () => screen.queryAllByRole('option').map((option) => option.textContent);
const selectedOption = () => screen.getAllByRole('option').find((option) => option.getAttribute('aria-selected') === 'true');

beforeEach(() => {
  useUiStore.setState({ commandPaletteOpen: false });
});
afterEach(() => {
  delete window.__VELMOR__;
});

describe('CommandPalette (focused edition, as built)', () => {
  it('opens as a titled dialog with the field focused, and shows nothing while closed', async () => {
    renderPalette();
    expect(screen.queryByRole('dialog')).toBeNull();
    openPalette();
    const dialog = await screen.findByRole('dialog', { name: 'Command palette' });
    expect(dialog).toHaveAccessibleDescription('Search Velmor and run actions');
    expect(input()).toHaveAttribute('placeholder', 'Search or type a command…');
    await waitFor(() => expect(input()).toHaveFocus());
    expect(optionNames()).toContain('Scan My Computer (Smart Clean)');
    expect(optionNames()).not.toContain('Check password health');
  });

  it('typing filters; Enter navigates with the entry’s state, closes and clears the text', async () => {
    const user = userEvent.setup();
    renderPalette();
    openPalette();
    await user.type(await screen.findByRole('combobox'), 'quick scan');
    expect(optionNames()).toEqual(['Run Quick Security Scan']);
    await user.keyboard('{Enter}');

    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useUiStore.getState().commandPaletteOpen).toBe(false);
    expect(screen.getByTestId('location')).toHaveTextContent('/protect/scan {"autostart":"security_quick"}');

    openPalette();
    expect(await screen.findByRole('combobox')).toHaveValue('');
  });

  it('a click selects too; an entry without state navigates without one', async () => {
    const user = userEvent.setup();
    renderPalette();
    openPalette();
    await user.type(await screen.findByRole('combobox'), 'dup');
    const goTo = screen.getByRole('group', { name: 'Go to' });
    await user.click(within(goTo).getByRole('option', { name: 'Duplicates' }));
    expect(screen.getByTestId('location')).toHaveTextContent('/clean/duplicates null');
  });

  it('Escape closes and keeps the text for the next opening', async () => {
    const user = userEvent.setup();
    renderPalette();
    openPalette();
    await user.type(await screen.findByRole('combobox'), 'large');
    const listed = optionNames();
    expect(listed[0]).toBe('Show large files');
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(useUiStore.getState().commandPaletteOpen).toBe(false);
    expect(screen.getByTestId('location')).toHaveTextContent('/settings');

    openPalette();
    expect(await screen.findByRole('combobox')).toHaveValue('large');
    expect(optionNames()).toEqual(listed);
  });

  it('says "No results." when nothing matches', async () => {
    const user = userEvent.setup();
    renderPalette();
    openPalette();
    await user.type(await screen.findByRole('combobox'), 'qqqzz');
    expect(screen.queryAllByRole('option')).toEqual([]);
    expect(screen.getByText('No results.')).toBeInTheDocument();
  });

  it('arrow keys move the selection and wrap around at both ends', async () => {
    const user = userEvent.setup();
    renderPalette();
    openPalette();
    await user.type(await screen.findByRole('combobox'), 'large');
    expect(optionNames()).toEqual(['Show large files', 'Organize Downloads', 'Large Files', 'Developer Clean']);
    await waitFor(() => expect(selectedOption()).toHaveTextContent('Show large files'));
    await user.keyboard('{ArrowUp}');
    expect(selectedOption()).toHaveTextContent('Developer Clean');
    await user.keyboard('{ArrowDown}');
    expect(selectedOption()).toHaveTextContent('Show large files');
    await user.keyboard('{ArrowDown}{ArrowDown}{Enter}');
    expect(screen.getByTestId('location')).toHaveTextContent('/clean/large-files null');
  });
});

describe('CommandPalette (full edition)', () => {
  const unlocked: VaultStatus = { initialized: true, locked: false, itemCount: 2, retryAfterSeconds: 0, integrityFailures: 0 };
  const items: ItemSummary[] = [
    { id: 'v1', kind: 'login', title: 'Bank', subtitle: 'me@bank.example', favorite: false, tags: [], urls: [], updatedAt: '', hasTotp: false },
    { id: 'v2', kind: 'secure_note', title: 'Wi-Fi notes', subtitle: '', favorite: false, tags: [], urls: [], updatedAt: '', hasTotp: false },
  ];

  function fakeVault(status: VaultStatus) {
    return installFakeRuntime((command) => {
      if (command === 'vault_status') return status;
      if (command === 'vault_list_items') return items;
      throw { kind: 'NotFound', message: command, path: null };
    });
  }

  it('lists the unlocked vault’s items and opens the chosen one', async () => {
    const runtime = fakeVault(unlocked);
    const user = userEvent.setup();
    renderPalette(editions.full);
    expect(runtime.calls('vault_status')).toEqual([]);
    openPalette();
    const vault = await screen.findByRole('group', { name: 'Vault' });
    expect(within(vault).getAllByRole('option').map((option) => option.textContent)).toEqual(['Bankme@bank.example', 'Wi-Fi notes']);

    await user.type(input(), 'bank');
    expect(screen.getByRole('group', { name: 'Velmor AI' })).toHaveTextContent('Ask Velmor AI: “bank”');
    await user.click(within(screen.getByRole('group', { name: 'Vault' })).getByRole('option', { name: /Bank/ }));
    expect(screen.getByTestId('location')).toHaveTextContent('/vault {"itemId":"v1"}');
  });

  it('reads no items while the vault is locked and shows no Vault group', async () => {
    const runtime = fakeVault({ ...unlocked, locked: true });
    renderPalette(editions.full);
    openPalette();
    await screen.findByRole('group', { name: 'Go to' });
    await waitFor(() => expect(runtime.calls('vault_status')).toHaveLength(1));
    expect(runtime.calls('vault_list_items')).toEqual([]);
    expect(screen.queryByRole('group', { name: 'Vault' })).toBeNull();
  });

  it('Enter on a question asks Velmor AI with the text as the prompt', async () => {
    fakeVault({ ...unlocked, locked: true });
    const user = userEvent.setup();
    renderPalette(editions.full);
    openPalette();
    await user.type(await screen.findByRole('combobox'), 'why is my disk full{Enter}');
    expect(screen.getByTestId('location')).toHaveTextContent('/assistant {"prompt":"why is my disk full"}');
  });
});
