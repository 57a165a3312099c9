import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { configure, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../../api/app';
import type { BreachCheckReport } from '../../api/vault';
import { installFakeRuntime } from '../../test/fake-runtime';
import { privacyReportQuery } from '../privacy/queries';
import { settingsQuery } from '../settings/queries';
import { BreachCheckCard } from './breach-check-card';

configure({ asyncUtilTimeout: 10_000 });

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const report: BreachCheckReport = {
  checked: 3,
  breached: [{ itemId: 'a', title: 'Bank', breachCount: 1200 }],
  prefixesSent: 3,
  destination: 'range.example',
  dataSent: 'Hash prefixes only.',
};

function renderCard(breachCheckEnabled: boolean, check: () => BreachCheckReport) {
  const settings = { breachCheckEnabled } as Settings;
  const runtime = installFakeRuntime((command) => {
    if (command === 'get_settings') return settings;
    if (command === 'vault_breach_check') return check();
    if (command === 'get_privacy_report') return { events: [] };
    return null;
  });
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
  client.setQueryData(settingsQuery.queryKey, settings);
  client.setQueryData(privacyReportQuery.queryKey, { events: [] } as never);
  render(
    <QueryClientProvider client={client}>
      <BreachCheckCard />
    </QueryClientProvider>,
  );
  return { runtime, client };
}

afterEach(() => {
  delete (window as { __VELMOR__?: unknown }).__VELMOR__;
});

describe('BreachCheckCard', () => {
  it('offers no check while breach checks are off', () => {
    const { runtime } = renderCard(false, () => report);
    expect(screen.getByText('Breach checking is turned off.')).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Allow breach checks' })).not.toBeChecked();
    expect(screen.queryByRole('button', { name: 'Check for Breaches' })).toBeNull();
    expect(runtime.calls('vault_breach_check')).toEqual([]);
  });

  it('checks only after the confirmation, then shows the report and makes the privacy report stale', async () => {
    const user = userEvent.setup();
    const { runtime, client } = renderCard(true, () => report);
    await user.click(screen.getByRole('button', { name: 'Check for Breaches' }));
    const dialog = screen.getByRole('dialog', { name: 'Check passwords for breaches?' });
    expect(runtime.calls('vault_breach_check')).toEqual([]);
    expect(client.getQueryState(privacyReportQuery.queryKey)?.isInvalidated).toBe(false);

    await user.click(within(dialog).getByRole('button', { name: 'Check Now' }));
    await screen.findByText('1 of 3 passwords appear in known breaches');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Seen 1,200×')).toBeInTheDocument();
    expect(screen.getByText('Sent 3 hash prefixes to range.example. Hash prefixes only.')).toBeInTheDocument();
    expect(runtime.calls('vault_breach_check')).toHaveLength(1);
    await waitFor(() => expect(client.getQueryState(privacyReportQuery.queryKey)?.isInvalidated).toBe(true));
  });

  it('keeps the last report when a later check fails, and clears the error with the next check', async () => {
    const user = userEvent.setup();
    const outcomes: Array<() => BreachCheckReport> = [
      () => report,
      () => {
        throw { kind: 'NetworkUnavailable', message: 'no route to range.example', path: null };
      },
      () => ({ ...report, breached: [] }),
    ];
    renderCard(true, () => (outcomes.shift() as () => BreachCheckReport)());
    const runCheck = async () => {
      await user.click(screen.getByRole('button', { name: 'Check for Breaches' }));
      await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Check Now' }));
    };
    await runCheck();
    await screen.findByText('1 of 3 passwords appear in known breaches');
    await runCheck();
    expect(await screen.findByRole('alert')).toHaveTextContent("You're offline");
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('1 of 3 passwords appear in known breaches')).toBeInTheDocument();
    await runCheck();
    await screen.findByText('None of 3 passwords appear in known breaches');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('list', { name: 'Breached logins' })).toBeNull();
  });
});
