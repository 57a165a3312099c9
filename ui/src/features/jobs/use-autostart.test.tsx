import { act, render } from '@testing-library/react';
import { createMemoryRouter, RouterProvider, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { useAutostart } from './use-autostart';

type Options = { enabled?: boolean; running?: boolean; state?: unknown };

// A scan page of the kind "smart_clean" behind a second page, opened with `state`.
function openScanPage({ enabled = true, running = false, state = { autostart: 'smart_clean' } }: Options = {}) {
  const start = vi.fn();
  function ScanPage() {
    useAutostart('smart_clean', enabled, running, start);
    const location = useLocation();
    return <p>{`${location.pathname}${location.search} ${JSON.stringify(location.state)}`}</p>;
  }
  const router = createMemoryRouter(
    [
      { path: '/', element: <p>home</p> },
      { path: '/clean/smart', element: <ScanPage /> },
    ],
    { initialEntries: ['/', { pathname: '/clean/smart', search: '?from=tray', state }], initialIndex: 1 },
  );
  const view = render(<RouterProvider router={router} />);
  return { start, router, view };
}

describe('useAutostart', () => {
  it('starts once and replaces the entry with the same address and no state', async () => {
    const { start, router, view } = openScanPage();
    expect(start).toHaveBeenCalledTimes(1);
    expect(router.state.historyAction).toBe('REPLACE');
    expect(router.state.location.pathname).toBe('/clean/smart');
    expect(router.state.location.search).toBe('?from=tray');
    expect(router.state.location.state).toBeNull();
    view.rerender(<RouterProvider router={router} />);

    // Back to the page before and forward again: the page mounts afresh, finds no state and starts nothing.
    await act(() => router.navigate(-1));
    expect(router.state.location.pathname).toBe('/');
    await act(() => router.navigate(1));
    expect(router.state.location.pathname).toBe('/clean/smart');
    expect(start).toHaveBeenCalledTimes(1);
  });

  it('acts once per mount even when the same state arrives again', async () => {
    const { start, router } = openScanPage();
    await act(() => router.navigate('/clean/smart', { state: { autostart: 'smart_clean' } }));
    expect(start).toHaveBeenCalledTimes(1);
    expect(router.state.location.state).toEqual({ autostart: 'smart_clean' });
  });

  it('clears the state but starts nothing while a job of the key is running', () => {
    const { start, router } = openScanPage({ running: true });
    expect(start).not.toHaveBeenCalled();
    expect(router.state.location.state).toBeNull();
  });

  it.each([
    ['another key', { state: { autostart: 'duplicates' } }],
    ['no state', { state: null }],
    ['a disabled page', { enabled: false }],
  ])('does nothing for %s', (_case, options: Options) => {
    const { start, router } = openScanPage(options);
    expect(start).not.toHaveBeenCalled();
    expect(router.state.historyAction).toBe('POP');
  });
});
