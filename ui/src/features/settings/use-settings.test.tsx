import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, renderHook, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Toaster } from 'sonner';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../../api/app';
import { Switch } from '../../components/ui/controls';
import { settingsQuery } from './queries';
import { useSettings } from './use-settings';

const saved = { theme: 'system', vault: { autoLockMinutes: 5, clipboardClearSeconds: 30, lockOnSleep: true } } as Settings;

function LockOnSleep({ onResult }: { onResult: (saved: boolean) => void }) {
  const { settings, update } = useSettings();
  if (settings === undefined) return <p>Loading</p>;
  return (
    <Switch
      label="Lock on sleep"
      checked={settings.vault.lockOnSleep}
      onChange={(checked) => void update((current) => ({ ...current, vault: { ...current.vault, lockOnSleep: checked } })).then(onResult)}
    />
  );
}

function setup(reply: (args: Record<string, unknown>) => Promise<unknown>, cached: Settings | undefined = saved) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  if (cached !== undefined) client.setQueryData(settingsQuery.queryKey, cached);
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => (command === 'update_settings' ? reply(args) : cached));
  window.__VELMOR__ = { invoke, listen: async () => () => undefined };
  const onResult = vi.fn();
  render(
    <QueryClientProvider client={client}>
      <LockOnSleep onResult={onResult} />
      <Toaster />
    </QueryClientProvider>,
  );
  return { client, invoke, onResult };
}

afterEach(() => {
  delete window.__VELMOR__;
});

describe('useSettings', () => {
  it('shows the change at once, saves the whole record and keeps the saved reply', async () => {
    let release: (value: unknown) => void = () => undefined;
    const { client, invoke, onResult } = setup((args) => new Promise((resolve) => (release = () => resolve(args.settings))));
    await userEvent.click(screen.getByRole('switch', { name: 'Lock on sleep' }));
    // Still waiting for the back end, the switch already shows the new value.
    expect(screen.getByRole('switch', { name: 'Lock on sleep' })).not.toBeChecked();
    const sent = { ...saved, vault: { ...saved.vault, lockOnSleep: false } };
    expect(invoke).toHaveBeenCalledWith('update_settings', { settings: sent });
    release(undefined);
    await waitFor(() => expect(onResult).toHaveBeenCalledWith(true));
    expect(client.getQueryData(settingsQuery.queryKey)).toEqual(sent);
    expect(client.getQueryState(settingsQuery.queryKey)?.isInvalidated).toBe(true);
  });

  it.each([
    ['a refused value', { kind: 'InvalidArgument', message: 'Invalid request: auto-lock must be between 1 and 240 minutes', path: null }, 'Setting not saved', 'Auto-lock must be between 1 and 240 minutes'],
    ['another failure', { kind: 'Database', message: 'database error', path: null }, 'Something went wrong', 'database error'],
    ['a locked vault', { kind: 'VaultLocked', message: 'x', path: null }, 'Vault locked', 'Unlock Velmor Vault to continue.'],
  ])('rolls back %s with a toast', async (_name, rejection, title, description) => {
    const { client, onResult } = setup(() => Promise.reject(rejection));
    await userEvent.click(screen.getByRole('switch', { name: 'Lock on sleep' }));
    await waitFor(() => expect(onResult).toHaveBeenCalledWith(false));
    expect(screen.getByRole('switch', { name: 'Lock on sleep' })).toBeChecked();
    expect(client.getQueryData(settingsQuery.queryKey)).toEqual(saved);
    expect(await screen.findByText(title)).toBeInTheDocument();
    expect(screen.getByText(description)).toBeInTheDocument();
  });

  it('does nothing and answers false before the settings are known', async () => {
    const client = new QueryClient();
    const invoke = vi.fn();
    window.__VELMOR__ = { invoke, listen: async () => () => undefined };
    const { result } = renderHook(() => useSettings(), {
      wrapper: ({ children }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>,
    });
    await expect(result.current.update((current) => current)).resolves.toBe(false);
    expect(invoke).not.toHaveBeenCalled();
  });
});
