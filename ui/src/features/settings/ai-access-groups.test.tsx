import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { Toaster } from 'sonner';
import { afterEach, describe, expect, it } from 'vitest';
import type { AiStatus } from '../../api/ai';
import { installFakeRuntime } from '../../test/fake-runtime';
import { AiAccessGroups } from './ai-access-groups';

const status = (extra: Partial<AiStatus> = {}): AiStatus => ({
  privacyMode: 'metadata_ai', reachable: false, available: false, gateway: 'https://api.anthropic.com/v1/messages', provider: 'anthropic',
  hasProviderKey: false, model: 'claude', reason: 'Add your API key in Settings → AI', organizerPlanReason: null, ...extra,
});

function setup(reply: (command: string, args: Record<string, unknown>) => unknown) {
  const runtime = installFakeRuntime(reply);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <AiAccessGroups provider="anthropic" />
      </MemoryRouter>
      <Toaster />
    </QueryClientProvider>,
  );
  return { runtime, client };
}

afterEach(() => {
  delete window.__VELMOR__;
});

describe('the API key group', () => {
  it('checks the prefix only after the field was left, on the trimmed text, and sends the text as typed', async () => {
    const { runtime } = setup((command) => (command === 'ai_status' ? status() : null));
    await screen.findByText('No key saved');
    expect(screen.getByText(/It is sent only to api\.anthropic\.com, and nowhere else\./)).toBeInTheDocument();
    const field = screen.getByLabelText('API key');
    const save = screen.getByRole('button', { name: 'Save key' });
    expect(save).toBeDisabled();
    await userEvent.type(field, 'wrong');
    expect(screen.queryByText('Anthropic keys start with sk-ant-.')).toBeNull();
    expect(save).toBeEnabled();
    await userEvent.tab();
    expect(screen.getByText('Anthropic keys start with sk-ant-.')).toBeInTheDocument();
    await userEvent.clear(field);
    await userEvent.type(field, '  sk-ant-api03-abcdefghijklmnopqrstuv');
    expect(screen.queryByText('Anthropic keys start with sk-ant-.')).toBeNull();
    await userEvent.click(save);
    expect(runtime.calls('ai_set_provider_key')).toEqual([{ key: '  sk-ant-api03-abcdefghijklmnopqrstuv' }]);
    expect(await screen.findByText('API key saved')).toBeInTheDocument();
    expect(field).toHaveValue('');
    await waitFor(() => expect(runtime.calls('ai_status').length).toBeGreaterThan(1));
  });

  it('a refused key stays in the field with the refusal under it, until the text changes', async () => {
    setup((command) => {
      if (command === 'ai_set_provider_key') return Promise.reject({ kind: 'InvalidArgument', message: 'this does not look like an Anthropic API key', path: null });
      return status({ privacyMode: 'offline_only' });
    });
    await screen.findByText('Nothing here is in use');
    const field = screen.getByLabelText('API key');
    await userEvent.type(field, 'sk-ant-short');
    await userEvent.click(screen.getByRole('button', { name: 'Save key' }));
    expect(await screen.findByText('this does not look like an Anthropic API key')).toBeInTheDocument();
    expect(field).toHaveValue('sk-ant-short');
    await userEvent.type(field, 'x');
    expect(screen.queryByText('this does not look like an Anthropic API key')).toBeNull();
  });

  it.each([
    ['removed', () => null, 'API key removed from this computer'],
    ['refused', () => Promise.reject({ kind: 'Internal', message: 'keyring locked', path: null }), 'Something went wrong'],
  ])('a saved key can be %s; the block says a key is saved', async (_name, clear, toastText) => {
    setup((command) => (command === 'ai_clear_provider_key' ? clear() : status({ hasProviderKey: true, available: true, reachable: true, reason: null })));
    await screen.findByText('A key is saved on this computer');
    expect(screen.getByLabelText('Replace key')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Remove key' }));
    expect(await screen.findByText(toastText)).toBeInTheDocument();
  });
});
