import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, render, renderHook, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Toaster, toast } from 'sonner';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../../api/app';
import { Switch } from '../../components/ui/controls';
import { settingsQuery } from './queries';
import { useSettings } from './use-settings';

const saved = {
  theme: 'system',
  breachCheckEnabled: false,
  vault: { autoLockMinutes: 5, clipboardClearSeconds: 30, lockOnSleep: true },
} as Settings;

function Controls({ onResult }: { onResult: (saved: boolean) => void }) {
  const { settings, update } = useSettings();
  if (settings === undefined) return <p>Loading</p>;
  return (
    <>
      <Switch
        label="Lock on sleep"
        checked={settings.vault.lockOnSleep}
        onChange={(checked) => void update((current) => ({ ...current, vault: { ...current.vault, lockOnSleep: checked } })).then(onResult)}
      />
      <Switch
        label="Breach checking"
        checked={settings.breachCheckEnabled}
        onChange={(checked) => void update((current) => ({ ...current, breachCheckEnabled: checked })).then(onResult)}
      />
    </>
  );
}

type Reply = { resolve: () => void; reject: (error: unknown) => void; sent: Settings };

// A back end that holds every save until the test answers it, and stores
// only what it accepted.
function setup(cached: Settings | undefined = saved) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
  if (cached !== undefined) client.setQueryData(settingsQuery.queryKey, cached);
  let stored = cached;
  const replies: Reply[] = [];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    if (command !== 'update_settings') return stored;
    const sent = args.settings as Settings;
    await new Promise<void>((resolve, reject) => replies.push({ resolve, reject, sent }));
    stored = sent;
    return sent;
  });
  window.__VELMOR__ = { invoke, listen: async () => () => undefined };
  const onResult = vi.fn();
  render(
    <QueryClientProvider client={client}>
      <Controls onResult={onResult} />
      <Toaster />
    </QueryClientProvider>,
  );
  const reply = async (index: number) => {
    await waitFor(() => expect(replies.length).toBeGreaterThan(index));
    return replies[index] as Reply;
  };
  // The settings query only reads inside the desktop runtime; a re-read is
  // asked for by marking the settings stale.
  const invalidate = vi.spyOn(client, 'invalidateQueries');
  const reads = () => invalidate.mock.calls.filter(([filters]) => filters?.queryKey?.[0] === 'settings').length;
  return { client, onResult, reply, reads, stored: () => stored };
}

const refusal = { kind: 'InvalidArgument', message: 'Invalid request: auto-lock must be between 1 and 240 minutes', path: null };
const lockOnSleep = () => screen.getByRole('switch', { name: 'Lock on sleep' });
const breachChecking = () => screen.getByRole('switch', { name: 'Breach checking' });

afterEach(() => {
  delete window.__VELMOR__;
  toast.dismiss();
});

describe('useSettings', () => {
  it('shows the change at once, saves the whole record and keeps the saved reply', async () => {
    const { client, onResult, reply } = setup();
    await userEvent.click(lockOnSleep());
    // Still waiting for the back end, the switch already shows the new value.
    expect(lockOnSleep()).not.toBeChecked();
    const first = await reply(0);
    expect(first.sent).toEqual({ ...saved, vault: { ...saved.vault, lockOnSleep: false } });
    act(() => first.resolve());
    await waitFor(() => expect(onResult).toHaveBeenCalledWith(true));
    expect(client.getQueryData(settingsQuery.queryKey)).toEqual(first.sent);
  });

  it.each([
    ['a refused value', refusal, 'Setting not saved', 'Auto-lock must be between 1 and 240 minutes'],
    ['another failure', { kind: 'Database', message: 'database error', path: null }, 'Something went wrong', 'database error'],
    ['a locked vault', { kind: 'VaultLocked', message: 'x', path: null }, 'Vault locked', 'Unlock Velmor Vault to continue.'],
  ])('rolls back %s with a toast', async (_name, rejection, title, description) => {
    const { client, onResult, reply } = setup();
    await userEvent.click(lockOnSleep());
    const first = await reply(0);
    act(() => first.reject(rejection));
    await waitFor(() => expect(onResult).toHaveBeenCalledWith(false));
    expect(lockOnSleep()).toBeChecked();
    expect(client.getQueryData(settingsQuery.queryKey)).toEqual(saved);
    expect(await screen.findByText(title)).toBeInTheDocument();
    expect(screen.getByText(description)).toBeInTheDocument();
  });

  it('sends a change made during a save afterwards, and a refused first change takes only itself back', async () => {
    const { onResult, reply, stored } = setup();
    await userEvent.click(lockOnSleep());
    await userEvent.click(breachChecking());
    // Both show at once; only the first is on its way.
    expect(lockOnSleep()).not.toBeChecked();
    expect(breachChecking()).toBeChecked();
    const first = await reply(0);
    act(() => first.reject(refusal));
    const second = await reply(1);
    // The second save carries its own change on the confirmed record, not the refused one.
    expect(second.sent).toEqual({ ...saved, breachCheckEnabled: true });
    expect(lockOnSleep()).toBeChecked();
    expect(breachChecking()).toBeChecked();
    act(() => second.resolve());
    await waitFor(() => expect(onResult).toHaveBeenCalledTimes(2));
    expect(onResult.mock.calls).toEqual([[false], [true]]);
    expect(stored()).toEqual({ ...saved, breachCheckEnabled: true });
    expect(breachChecking()).toBeChecked();
    expect(screen.getAllByText('Setting not saved')).toHaveLength(1);
  });

  it('never undoes an accepted change when a later one is refused, and reads the settings once at the end', async () => {
    const { onResult, reply, reads, stored } = setup();
    await userEvent.click(breachChecking());
    await userEvent.click(lockOnSleep());
    act(() => void reply(0).then((first) => first.resolve()));
    const second = await reply(1);
    expect(second.sent).toEqual({ ...saved, breachCheckEnabled: true, vault: { ...saved.vault, lockOnSleep: false } });
    // No read while a save is pending: it could show an older record.
    expect(reads()).toBe(0);
    act(() => second.reject(refusal));
    await waitFor(() => expect(onResult).toHaveBeenCalledTimes(2));
    expect(breachChecking()).toBeChecked();
    expect(lockOnSleep()).toBeChecked();
    await waitFor(() => expect(reads()).toBe(1));
    expect(stored()).toEqual({ ...saved, breachCheckEnabled: true });
    expect(breachChecking()).toBeChecked();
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
