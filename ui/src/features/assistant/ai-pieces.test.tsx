import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { Toaster } from 'sonner';
import { afterEach, describe, expect, it } from 'vitest';
import type { AiAction, AiStatus } from '../../api/ai';
import { installFakeRuntime } from '../../test/fake-runtime';
import { AiAccessSection } from './ai-access-section';
import { toAiStatusView } from './ai-model';
import { AiStatusPill, AiUnavailableNotice, SuggestedActionCard, WhatWasSentDisclosure } from './ai-pieces';
import { ContextTree } from './context-tree';
import { aiHistoryQuery, aiStatusQuery } from './queries';

const status = (extra: Partial<AiStatus> = {}): AiStatus => ({
  privacyMode: 'metadata_ai', reachable: true, available: true, gateway: 'https://gw.example', provider: 'velmor',
  hasProviderKey: false, model: null, reason: null, organizerPlanReason: null, ...extra,
});

function Location() {
  const location = useLocation();
  return <p data-testid="location">{`${location.pathname} ${JSON.stringify(location.state)}`}</p>;
}

function renderWith(ui: ReactNode, client = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={['/assistant']}>
        <Routes>
          <Route path="*" element={<>{ui}<Location /></>} />
        </Routes>
      </MemoryRouter>
      <Toaster />
    </QueryClientProvider>,
  );
  return client;
}

afterEach(() => {
  delete window.__VELMOR__;
});

describe('AiStatusPill and AiUnavailableNotice', () => {
  it('shows a placeholder until there is a view, then the label as a status', () => {
    renderWith(<AiStatusPill view={null} loading={false} />);
    expect(screen.queryByRole('status')).toBeNull();
    renderWith(<AiStatusPill view={toAiStatusView(status({ reachable: false }))} loading={false} />);
    expect(screen.getByRole('status')).toHaveTextContent('Offline Mode');
  });

  it.each([
    ['offline only', status({ privacyMode: 'offline_only', reachable: false }), 'Velmor AI unavailable', 'Change privacy mode'],
    ['unreachable', status({ reachable: false, reason: 'Velmor AI can\u2019t be reached' }), 'Offline Mode', 'Open Settings'],
  ])('full notice when %s: heading, what still works and the settings link', (_name, value, heading, link) => {
    renderWith(<AiUnavailableNotice view={toAiStatusView(value)} />);
    expect(screen.getByRole('heading', { name: heading })).toBeInTheDocument();
    expect(screen.getByText('Malware scans and quarantine')).toBeInTheDocument();
    expect(screen.getByRole('link', { name: link })).toHaveAttribute('href', '/settings');
  });

  it('compact notice: the title, the description and the link as text', () => {
    const view = toAiStatusView(status({ privacyMode: 'offline_only' }));
    renderWith(<AiUnavailableNotice view={view} compact />);
    expect(screen.getByText('Velmor AI is off')).toBeInTheDocument();
    expect(screen.getByText(view.description)).toBeInTheDocument();
    expect(screen.queryByText('Still works offline')).toBeNull();
    expect(screen.getByRole('link', { name: 'Change privacy mode' })).toBeInTheDocument();
  });
});

describe('SuggestedActionCard', () => {
  it.each<[AiAction, string]>([
    [{ type: 'start_scan', scan: 'smart_clean', label: 'Scan now' }, '/clean/smart {"autostart":"smart_clean"}'],
    [{ type: 'navigate', route: '/protect/startup', label: 'See startup items' }, '/protect/startup null'],
    [{ type: 'organize_folder', folder: 'pictures', instruction: 'by year', label: 'Sort photos' }, '/organize/photos {"instruction":"by year","folder":"pictures"}'],
  ])('opens its page with its state and nothing else: %j', async (action, location) => {
    const runtime = installFakeRuntime();
    renderWith(<SuggestedActionCard action={action} />);
    await userEvent.click(screen.getByRole('button', { name: new RegExp(action.label) }));
    expect(screen.getByTestId('location')).toHaveTextContent(location);
    expect(runtime.invoke).not.toHaveBeenCalled();
  });
});

describe('WhatWasSentDisclosure', () => {
  it('names the host and the provider, then lists the fields as chips', async () => {
    renderWith(<WhatWasSentDisclosure fields={['context.storage', 'messages']} provider="claude" host="api.anthropic.com" />);
    const toggle = screen.getByRole('button', { name: 'What was sent (2)' });
    expect(screen.queryByRole('list', { name: 'Fields sent' })).toBeNull();
    await userEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-expanded', 'true');
    expect(
      screen.getByText(
        'Only these fields were sent to api.anthropic.com. File contents, full paths and vault data are never included. Answered by claude.',
      ),
    ).toBeInTheDocument();
    expect(within(screen.getByRole('list', { name: 'Fields sent' })).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      'context.storage',
      'messages',
    ]);
  });

  it('takes a page’s own note, defaults to the vendor host and says when nothing was sent', async () => {
    renderWith(
      <>
        <WhatWasSentDisclosure fields={[]} provider={null} note="Only folder names were sent." />
        <WhatWasSentDisclosure fields={['x']} provider={null} />
      </>,
    );
    await userEvent.click(screen.getByRole('button', { name: 'What was sent (0)' }));
    await userEvent.click(screen.getByRole('button', { name: 'What was sent (1)' }));
    expect(screen.getByText('Only folder names were sent.')).toBeInTheDocument();
    expect(screen.getByText('Nothing was sent.')).toBeInTheDocument();
    expect(screen.getByText(/^Only these fields were sent to api\.velmor\.one\./)).toBeInTheDocument();
  });
});

describe('ContextTree', () => {
  it('humanises names, formats values and opens only the top level', async () => {
    const lastScanAt = new Date(Date.now() - 2 * 3_600_000).toISOString();
    renderWith(
      <ContextTree
        context={{
          storage: { bytesSent30d: 2048, freeBytes: 1_500_000, fileCount: 12345, lastScanAt, volume_kind: 'apfs_volume', nested: { deep: true } },
          security: null,
          recentScans: ['smart_clean'],
          vault: {},
          flags: [],
        }}
      />,
    );
    // bytesSent30d does not end with "bytes", so it is a plain number.
    expect(screen.getByText('Bytes sent30d').nextSibling).toHaveTextContent('2,048');
    expect(screen.getByText('Free bytes').nextSibling).toHaveTextContent('1.5 MB');
    expect(screen.getByText('File count').nextSibling).toHaveTextContent('12,345');
    expect(screen.getByText('Last scan at').nextSibling).toHaveTextContent('2 hours ago');
    expect(screen.getByText('Volume kind').nextSibling).toHaveTextContent('apfs volume');
    expect(screen.getByText('Security').nextSibling).toHaveTextContent('Not available');
    expect(screen.getByText('Item 1').nextSibling).toHaveTextContent('smart clean');
    expect(screen.getByRole('button', { name: /^Recent scans\s*1 item$/ })).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getAllByText('Empty')).toHaveLength(2);
    const nested = screen.getByRole('button', { name: 'Nested' });
    expect(nested).toHaveAttribute('aria-expanded', 'false');
    await userEvent.click(nested);
    expect(screen.getByText('Deep').nextSibling).toHaveTextContent('Yes');
  });
});

describe('AiAccessSection', () => {
  it.each([
    ['available', status(), 'Connected', null],
    ['offline only', status({ privacyMode: 'offline_only', reachable: false, available: false, reason: 'Offline Only privacy mode' }), 'Off (Offline Only)', 'Offline Only privacy mode'],
    ['unreachable', status({ reachable: false, available: false, reason: 'Velmor AI can\u2019t be reached — you may be offline' }), 'Unreachable', 'Velmor AI can\u2019t be reached — you may be offline'],
  ])('%s: the badge, the reason and the gateway host', async (_name, reply, badge, reason) => {
    installFakeRuntime((command) => (command === 'ai_status' ? reply : null));
    renderWith(<AiAccessSection compact />);
    expect(await screen.findByText(badge)).toBeInTheDocument();
    if (reason !== null) expect(screen.getByText(reason)).toBeInTheDocument();
    expect(screen.getByText('gw.example')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Reset anonymous ID' })).toBeNull();
  });

  it.each([
    ['success', () => null, 'Anonymous ID reset'],
    ['failure', () => Promise.reject({ kind: 'Internal', message: 'the keyring refused', path: null }), 'the keyring refused'],
  ])('reset (%s): a toast, and every AI query is read again', async (_name, reset, toastText) => {
    const runtime = installFakeRuntime((command) => (command === 'ai_reset_install_id' ? reset() : status()));
    const client = renderWith(<AiAccessSection />);
    await screen.findByText('Connected');
    client.setQueryData(aiHistoryQuery(20).queryKey, []);
    await userEvent.click(screen.getByRole('button', { name: 'Reset anonymous ID' }));
    expect(await screen.findByText(toastText)).toBeInTheDocument();
    await waitFor(() => expect(runtime.calls('ai_status')).toHaveLength(2));
    expect(client.getQueryState(['ai', 'history', 20])?.isInvalidated).toBe(true);
  });

  it('shows the read failure and the vendor host while there is no status', async () => {
    installFakeRuntime(() => Promise.reject({ kind: 'Internal', message: 'status broke', path: null }));
    const client = renderWith(<AiAccessSection compact />);
    expect(await screen.findByRole('alert')).toHaveTextContent('status broke');
    expect(screen.getByText('api.velmor.one')).toBeInTheDocument();
    expect(client.getQueryData(aiStatusQuery.queryKey)).toBeUndefined();
  });
});
