import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CleanupOperation, CleanupPreview } from '../../api/cleanup';
import { Button } from '../../components/ui/button';
import { installFakeRuntime } from '../../test/fake-runtime';
import { useJobStore, useRemovedPathsStore } from '../jobs/store';
import { takeUnhandledResult, undoCleanupOperation, useCleanupFlow } from './cleanup-flow';

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn(), warning: vi.fn() } }));

let client: QueryClient;

function preview(extra: Partial<CleanupPreview> = {}): CleanupPreview {
  return {
    totalBytes: 3000,
    itemCount: 2,
    estimatedRisk: 'safe',
    requiresReviewAcknowledgement: false,
    reversible: true,
    excludedCount: 0,
    warnings: [],
    items: [
      { path: '/h/a', sizeBytes: 1000, level: 'safe', reasons: [], allowed: true, exists: true },
      { path: '/h/gone', sizeBytes: 500, level: 'blocked', reasons: ['Missing'], allowed: false, exists: false },
      { path: '/h/b', sizeBytes: 2000, level: 'safe', reasons: [], allowed: true, exists: true },
    ],
    ...extra,
  };
}

function operation(id: string, statuses: CleanupOperation['items'][number]['status'][], createdAt = new Date().toISOString()): CleanupOperation {
  return {
    id,
    source: 'smart_clean',
    kind: 'trash',
    status: 'completed',
    createdAt,
    undoneAt: null,
    totalBytes: 999_999,
    itemCount: statuses.length,
    reversible: true,
    summary: '',
    items: statuses.map((status, index) => ({
      id: index,
      originalPath: `/h/${index}`,
      currentPath: null,
      sizeBytes: 1000,
      status,
      errorKind: null,
    })),
  };
}

function Page({ onDone }: { onDone: (operation: CleanupOperation) => void }) {
  const flow = useCleanupFlow('smart_clean', onDone);
  return (
    <>
      <Button onClick={() => flow.open(['/h/a', '/h/gone', '/h/b'])}>Review & Clean</Button>
      {flow.dialog}
    </>
  );
}

function renderPage(onDone = vi.fn()) {
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  render(<Page onDone={onDone} />, { wrapper });
  return onDone;
}

const confirmButton = () => screen.getByRole('button', { name: /^Move .*Trash$/ });

beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  useJobStore.setState({ jobs: new Map(), latestByKind: new Map() });
  useRemovedPathsStore.setState({ byJob: new Map() });
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.warning).mockClear();
});

afterEach(() => {
  delete window.__VELMOR__;
});

describe('the handled-result rule', () => {
  it.each([
    ['a fresh result', 'op-fresh', 0, true],
    ['a result 59 s older than the flow', 'op-59', 59_000, true],
    ['a result 61 s older than the flow', 'op-61', 61_000, false],
  ])('%s is announced: %s', (_name, id, age, announced) => {
    const flowCreatedAt = Date.parse('2026-12-16T12:00:00Z');
    const createdAt = new Date(flowCreatedAt - age).toISOString();
    expect(takeUnhandledResult({ id, createdAt }, flowCreatedAt)).toBe(announced);
    expect(takeUnhandledResult({ id, createdAt }, flowCreatedAt)).toBe(false);
  });
});

describe('useCleanupFlow', () => {
  it('sends only the allowed paths, in preview order, with the acknowledgement the box holds', async () => {
    const user = userEvent.setup();
    const runtime = installFakeRuntime((command) => {
      if (command === 'preview_cleanup') return preview({ requiresReviewAcknowledgement: true, estimatedRisk: 'review' });
      if (command === 'execute_cleanup') return 'job-1';
      return null;
    });
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Review & Clean' }));
    expect(runtime.calls('preview_cleanup')).toEqual([{ paths: ['/h/a', '/h/gone', '/h/b'] }]);
    await screen.findByText('You are about to reclaim');
    expect(confirmButton()).toHaveTextContent('Move 2 items to Trash');
    expect(confirmButton()).toBeDisabled();
    await user.click(screen.getByRole('checkbox', { name: 'I reviewed these items' }));
    expect(confirmButton()).toBeEnabled();
    await user.dblClick(confirmButton());
    await waitFor(() => expect(runtime.calls('execute_cleanup')).toHaveLength(1));
    expect(runtime.calls('execute_cleanup')[0]).toEqual({
      request: { source: 'smart_clean', paths: ['/h/a', '/h/b'], confirmed: true, acknowledgeReview: true },
    });
    expect(useJobStore.getState().latestByKind.get('cleanup:smart_clean')).toBe('job-1');
    // While the job runs, nothing dismisses the dialog.
    await user.keyboard('{Escape}');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByRole('dialog', { name: 'Review before cleaning' })).toBeInTheDocument();
  });

  it.each([
    ['no acknowledgement needed', preview(), false],
    ['nothing left to move', preview({ itemCount: 0, totalBytes: 0 }), true],
  ])('with %s the box is absent and the button %s', async (_name, reply, disabled) => {
    const user = userEvent.setup();
    const runtime = installFakeRuntime((command) => (command === 'preview_cleanup' ? reply : 'job-2'));
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Review & Clean' }));
    await screen.findByText('You are about to reclaim');
    expect(screen.queryByRole('checkbox', { name: 'I reviewed these items' })).toBeNull();
    expect(confirmButton().hasAttribute('disabled')).toBe(disabled);
    if (!disabled) {
      await user.click(confirmButton());
      await waitFor(() => expect(runtime.calls('execute_cleanup')[0]).toMatchObject({ request: { acknowledgeReview: false } }));
    }
  });

  it('shows a refused preview and a refused start inside the dialog', async () => {
    const user = userEvent.setup();
    let refusePreview = true;
    installFakeRuntime((command) => {
      if (command === 'preview_cleanup') {
        return refusePreview ? Promise.reject({ kind: 'InvalidArgument', message: 'too many paths', path: null }) : preview();
      }
      if (command === 'execute_cleanup') return Promise.reject({ kind: 'BlockedPath', message: '/h/b is a protected location', path: '/h/b' });
      return null;
    });
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Review & Clean' }));
    const dialog = await screen.findByRole('dialog');
    await within(dialog).findByText('too many paths');
    expect(confirmButton()).toBeDisabled();

    refusePreview = false;
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await user.click(screen.getByRole('button', { name: 'Review & Clean' }));
    await screen.findByText('You are about to reclaim');
    await user.click(confirmButton());
    await screen.findByText('/h/b is a protected location');
    expect(confirmButton()).toBeEnabled();
  });

  it('announces a finished cleanup once, closes, and hands the operation to the page', async () => {
    const user = userEvent.setup();
    const finished = operation('op-1', ['done', 'failed']);
    installFakeRuntime((command) => {
      if (command === 'preview_cleanup') return preview();
      if (command === 'execute_cleanup') return 'job-3';
      if (command === 'get_job_result') return finished;
      return null;
    });
    const onDone = renderPage();
    await user.click(screen.getByRole('button', { name: 'Review & Clean' }));
    await screen.findByText('You are about to reclaim');
    await user.click(confirmButton());
    await waitFor(() => expect(useJobStore.getState().latestByKind.get('cleanup:smart_clean')).toBe('job-3'));
    act(() => useJobStore.getState().onFinished({ jobId: 'job-3', kind: 'cleanup', status: 'completed', error: null }));
    await waitFor(() => expect(onDone).toHaveBeenCalledExactlyOnceWith(finished));
    expect(screen.queryByRole('dialog')).toBeNull();
    // The size is what was moved, not the operation's total of every item.
    expect(toast.success).toHaveBeenCalledExactlyOnceWith(
      'Moved 1 item to Trash · 1.0 KB',
      expect.objectContaining({ description: '1 item was skipped.', duration: 10_000, action: expect.objectContaining({ label: 'Undo' }) }),
    );

    // A second view of the same page sees the same result and stays quiet.
    renderPage(onDone);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(toast.success).toHaveBeenCalledTimes(1);
  });

  it('says so when nothing was moved', async () => {
    const user = userEvent.setup();
    installFakeRuntime((command) => {
      if (command === 'preview_cleanup') return preview();
      if (command === 'execute_cleanup') return 'job-4';
      if (command === 'get_job_result') return operation('op-4', ['failed', 'skipped']);
      return null;
    });
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Review & Clean' }));
    await screen.findByText('You are about to reclaim');
    await user.click(confirmButton());
    await waitFor(() => expect(useJobStore.getState().latestByKind.get('cleanup:smart_clean')).toBe('job-4'));
    act(() => useJobStore.getState().onFinished({ jobId: 'job-4', kind: 'cleanup', status: 'completed', error: null }));
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledExactlyOnceWith('Nothing was moved to the Trash', {
        description: "All selected items were protected, missing or couldn't be moved.",
      }),
    );
    expect(toast.success).not.toHaveBeenCalled();
  });

  it('keeps the dialog and its preview open when the cleanup job fails', async () => {
    const user = userEvent.setup();
    installFakeRuntime((command) => (command === 'preview_cleanup' ? preview() : 'job-5'));
    const onDone = renderPage();
    await user.click(screen.getByRole('button', { name: 'Review & Clean' }));
    await screen.findByText('You are about to reclaim');
    await user.click(confirmButton());
    await waitFor(() => expect(useJobStore.getState().latestByKind.get('cleanup:smart_clean')).toBe('job-5'));
    act(() => useJobStore.getState().onFinished({ jobId: 'job-5', kind: 'cleanup', status: 'failed', error: { kind: 'Io', message: 'disk', path: null } }));
    await waitFor(() => expect(confirmButton()).toBeEnabled());
    expect(screen.getByText('You are about to reclaim')).toBeInTheDocument();
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe('undoCleanupOperation', () => {
  it.each([
    ['every item back', ['restored', 'restored'], 'success', ['Restored 2 items to their original locations']],
    [
      'nothing back',
      ['restore_failed', 'restore_failed'],
      'warning',
      [
        'Restored 0 items',
        { description: "2 items couldn't be restored (the Trash may have been emptied, or a file now exists at the original location)." },
      ],
    ],
  ] as const)('%s: a %s toast, then the follow-up', async (_name, statuses, kind, args) => {
    const runtime = installFakeRuntime(() => operation('op-9', [...statuses]));
    const followUp = vi.fn();
    await undoCleanupOperation('op-9', followUp);
    expect(runtime.calls('undo_cleanup')).toEqual([{ operationId: 'op-9' }]);
    expect(toast[kind]).toHaveBeenCalledExactlyOnceWith(...args);
    expect(followUp).toHaveBeenCalledOnce();
  });

  it('reports a refusal and runs no follow-up', async () => {
    installFakeRuntime(() => Promise.reject({ kind: 'NotReversible', message: 'Already undone', path: null }));
    const followUp = vi.fn();
    await undoCleanupOperation('op-9', followUp);
    expect(toast.error).toHaveBeenCalledExactlyOnceWith("Can't undo", { description: 'Already undone' });
    expect(followUp).not.toHaveBeenCalled();
  });
});
