import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useRef, useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { JobProgress } from '../api/jobs';
import { VelmorError } from '../lib/bridge';
import { RootPicker } from './root-picker';
import { ScanProgress } from './scan-progress';
import { SafetyBadge, SeverityBadge, ShortcutKeys } from './ui/badges';
import { CodeText } from './ui/code-text';
import { Button } from './ui/button';
import { SegmentedControl } from './ui/controls';
import { ConfirmDialog, Modal, TypedConfirmDialog } from './ui/dialogs';
import { CardHeader, StatTile } from './ui/frames';
import { ErrorState, FieldMessage } from './ui/panels';
import { ProgressBar, ScoreRing, SegmentBar } from './ui/progress';
import { MenuButton } from './ui/menu-button';
import { Popover } from './ui/popover';
import { HoverTooltip } from './ui/tooltip';

function withQueries(children: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

afterEach(() => {
  delete window.__VELMOR__;
});

describe('TypedConfirmDialog', () => {
  function Harness({ onConfirm }: { onConfirm: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <Button onClick={() => setOpen(true)}>Delete everything</Button>
        <TypedConfirmDialog open={open} onOpenChange={setOpen} title="Delete 3 items" confirmLabel="Delete forever" onConfirm={onConfirm} />
      </>
    );
  }

  it('enables its button only for the exact word and empties the field when closed', async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    render(<Harness onConfirm={onConfirm} />);
    await user.click(screen.getByRole('button', { name: 'Delete everything' }));

    const dialog = screen.getByRole('dialog', { name: 'Delete 3 items' });
    expect(within(dialog).getByText('This cannot be undone.')).toBeInTheDocument();
    const field = within(dialog).getByRole('textbox', { name: 'Confirmation' });
    expect(field).toHaveFocus();
    const confirm = within(dialog).getByRole('button', { name: 'Delete forever' });

    for (const attempt of ['delete', 'DELETE ', ' DELETE', 'DELET']) {
      await user.clear(field);
      await user.type(field, attempt);
      expect(confirm).toBeDisabled();
    }
    await user.clear(field);
    await user.type(field, 'DELETE');
    expect(confirm).toBeEnabled();
    await user.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);

    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Delete everything' }));
    expect(screen.getByRole('textbox', { name: 'Confirmation' })).toHaveValue('');
  });

  it('takes another word and can leave out the irreversible note', () => {
    render(
      <TypedConfirmDialog open onOpenChange={() => undefined} title="Restore" confirmLabel="Restore" confirmWord="RESTORE" irreversible={false} onConfirm={() => undefined} />,
    );
    const dialog = screen.getByRole('dialog', { name: 'Restore' });
    expect(within(dialog).getByText('RESTORE')).toBeInTheDocument();
    expect(within(dialog).queryByText('This cannot be undone.')).not.toBeInTheDocument();
  });
});

describe('SegmentedControl', () => {
  const options = [
    { value: 'system', label: 'System' },
    { value: 'light', label: 'Light' },
    { value: 'dark', label: 'Dark' },
  ] as const;
  function Harness() {
    const [value, setValue] = useState<'system' | 'light' | 'dark'>('light');
    return <SegmentedControl value={value} onChange={setValue} options={options} label="Theme" />;
  }

  it('moves the choice with the arrows, stops at the ends, jumps with Home and End', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    const radio = (name: string) => screen.getByRole('radio', { name });
    expect(radio('Light')).toHaveAttribute('tabindex', '0');
    expect(radio('System')).toHaveAttribute('tabindex', '-1');

    await user.tab();
    expect(radio('Light')).toHaveFocus();
    const steps: [string, string][] = [
      ['{ArrowRight}', 'Dark'],
      ['{ArrowRight}', 'Dark'],
      ['{Home}', 'System'],
      ['{ArrowLeft}', 'System'],
      ['{End}', 'Dark'],
      ['{ArrowLeft}', 'Light'],
    ];
    for (const [key, chosen] of steps) {
      await user.keyboard(key);
      expect(radio(chosen)).toBeChecked();
      expect(radio(chosen)).toHaveFocus();
      expect(screen.getAllByRole('radio').filter((element) => element.tabIndex === 0)).toEqual([radio(chosen)]);
    }
  });
});

describe('ScanProgress', () => {
  const progress = (change: Partial<JobProgress>): JobProgress => ({
    jobId: 'j',
    kind: 'smart_clean',
    phase: 'scanning caches',
    filesScanned: 12_345,
    bytesScanned: 1_500_000,
    findings: 7,
    errors: 0,
    currentPath: null,
    elapsedMs: 30_000,
    estimatedRemainingMs: 90_000,
    paused: false,
    done: false,
    ...change,
  });

  it('shows a determinate bar and the remaining time when the estimate is known', () => {
    render(withQueries(<ScanProgress title="Smart Clean" progress={progress({})} />));
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '25');
    expect(screen.getByText('Scanning caches')).toBeInTheDocument();
    expect(screen.getByText('~1m 30s')).toBeInTheDocument();
    expect(screen.getByText('12,345')).toBeInTheDocument();
    expect(screen.getByText('1.5 MB')).toBeInTheDocument();
    expect(screen.queryByText('Elapsed')).not.toBeInTheDocument();
  });

  it.each([
    ['no estimate', { estimatedRemainingMs: null }],
    ['nothing checked yet', { filesScanned: 0 }],
  ])('runs the indeterminate bar and shows Elapsed with %s', (_name, change) => {
    render(withQueries(<ScanProgress title="Smart Clean" progress={progress(change)} />));
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-busy', 'true');
    expect(screen.getByText('Elapsed')).toBeInTheDocument();
    expect(screen.getByText('30s')).toBeInTheDocument();
  });

  it('reads "paused", offers Resume, and reports skipped items and the current path', async () => {
    const onResume = vi.fn();
    window.__VELMOR__ = {
      invoke: async () => ({ home: '/home/you' }),
      listen: async () => () => undefined,
    };
    render(
      withQueries(
        <ScanProgress
          title="Duplicates"
          paused
          onPause={() => undefined}
          onResume={onResume}
          findingsLabel="Groups"
          progress={progress({ errors: 1200, currentPath: '/Users/you/Pictures/a.jpg' })}
        />,
      ),
    );
    expect(screen.getByRole('heading', { name: 'Duplicates paused' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Pause' })).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Resume' }));
    expect(onResume).toHaveBeenCalled();
    expect(screen.getByText('Groups')).toBeInTheDocument();
    expect(screen.getByText("1,200 items couldn't be read — they were skipped.")).toBeInTheDocument();
    expect(screen.getByText('~/Pictures/a.jpg')).toBeInTheDocument();
  });

  it('says Starting… before the first record and offers no pause without both callbacks', () => {
    render(withQueries(<ScanProgress title="Large Files" progress={null} onPause={() => undefined} onCancel={() => undefined} />));
    expect(screen.getByText('Starting…')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Pause' })).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
  });
});

describe('RootPicker', () => {
  function Harness({ initial }: { initial: string[] }) {
    const [roots, setRoots] = useState(initial);
    return withQueries(<RootPicker roots={roots} onChange={setRoots} />);
  }

  it('appends the chosen folders once each, in order, through the shell’s folder picker', async () => {
    const invoke = vi.fn(async (command: string) =>
      command === 'plugin:dialog|open' ? ['/home/you/Music', '/home/you/Downloads', '/srv/data'] : { home: '/home/you' },
    );
    window.__VELMOR__ = { invoke, listen: async () => () => undefined };
    render(<Harness initial={['/home/you/Downloads']} />);
    await userEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: { title: 'Choose folders to scan', multiple: true, directory: true },
    });
    const removals = await screen.findAllByRole('button', { name: /^Remove / });
    expect(removals.map((button) => button.getAttribute('aria-label'))).toEqual([
      'Remove /home/you/Downloads',
      'Remove /home/you/Music',
      'Remove /srv/data',
    ]);
    await userEvent.click(screen.getByRole('button', { name: 'Remove /home/you/Music' }));
    expect(screen.queryByRole('button', { name: 'Remove /home/you/Music' })).not.toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: /^Remove / })).toHaveLength(2);
  });

  it.each([
    ['a cancelled picker', async () => null],
    ['a failing picker', async () => Promise.reject(new Error('no display'))],
  ])('leaves the roots unchanged with %s', async (_name, pick) => {
    window.__VELMOR__ = { invoke: vi.fn(pick), listen: async () => () => undefined };
    render(<Harness initial={['/a']} />);
    await userEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    expect(screen.getAllByRole('button', { name: /^Remove / }).map((b) => b.getAttribute('aria-label'))).toEqual(['Remove /a']);
  });

  it('does nothing outside the desktop shell', async () => {
    render(<Harness initial={['/a']} />);
    await userEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    expect(screen.getAllByRole('button', { name: /^Remove / })).toHaveLength(1);
  });
});

describe('progress visuals', () => {
  it.each([
    [50, 100, '50'],
    [5, 0, '0'],
    [150, 100, '100'],
    [-3, 100, '0'],
    [1, 3, '33'],
  ])('ProgressBar %d of %d fills %s %%', (value, max, percent) => {
    render(<ProgressBar value={value} max={max} label="Done" />);
    expect(screen.getByRole('progressbar', { name: 'Done' })).toHaveAttribute('aria-valuenow', percent);
  });

  it.each([
    [100, 'success'],
    [80, 'success'],
    [79, 'warning'],
    [60, 'warning'],
    [59, 'danger'],
    [0, 'danger'],
  ])('ScoreRing at %d is %s', (value, tone) => {
    render(<ScoreRing value={value} />);
    expect(screen.getByTestId('score-ring-fill')).toHaveAttribute('data-tone', tone);
  });

  it('ScoreRing draws an empty ring for null and takes a given tone', () => {
    const { unmount } = render(<ScoreRing value={null} />);
    expect(screen.queryByTestId('score-ring-fill')).not.toBeInTheDocument();
    unmount();
    render(<ScoreRing value={95} tone="violet" />);
    expect(screen.getByTestId('score-ring-fill')).toHaveAttribute('data-tone', 'violet');
  });

  it('SegmentBar is one image named by its segments, zero-wide with no total', () => {
    render(
      <SegmentBar
        total={0}
        segments={[
          { id: 'a', label: 'Apps', value: 5, color: 'var(--accent)' },
          { id: 'b', label: 'Photos', value: 5, color: 'var(--success)' },
        ]}
      />,
    );
    const bar = screen.getByRole('img', { name: 'Apps, Photos' });
    expect(within(bar).getByTitle('Apps')).toHaveStyle({ width: '0%' });
  });
});

describe('labels and panels', () => {
  it.each([
    ['safe', 'Low Risk', 'success'],
    ['review', 'Review', 'warning'],
    ['protected', 'Protected', 'accent'],
    ['blocked', 'Blocked', 'danger'],
  ] as const)('SafetyBadge %s reads %s in %s', (level, text, tone) => {
    render(<SafetyBadge level={level} />);
    expect(screen.getByText(text)).toHaveAttribute('data-tone', tone);
  });

  it.each([
    ['info', 'Info', 'neutral'],
    ['low', 'Low', 'accent'],
    ['medium', 'Medium', 'warning'],
    ['high', 'High', 'danger'],
    ['critical', 'Critical', 'danger'],
  ] as const)('SeverityBadge %s reads %s in %s', (severity, text, tone) => {
    render(<SeverityBadge severity={severity} />);
    expect(screen.getByText(text)).toHaveAttribute('data-tone', tone);
  });

  it('names shortcuts, card openers and actionable tiles', async () => {
    const onClick = vi.fn();
    render(
      <>
        <ShortcutKeys keys={['⌘', 'K']} />
        <CardHeader title="Storage" onOpen={() => undefined} />
        <CardHeader title={<em>Mixed</em>} onOpen={() => undefined} />
        <StatTile icon={null} value="3" label="Threats" onClick={onClick} />
      </>,
    );
    expect(screen.getByRole('img', { name: 'Shortcut ⌘ K' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open Storage' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open details' })).toBeInTheDocument();
    screen.getByRole('button', { name: 'Threats' }).focus();
    await userEvent.keyboard('{Enter}');
    await userEvent.keyboard(' ');
    expect(onClick).toHaveBeenCalledTimes(2);
  });

  it('FieldMessage prefers the error, then the success, then the hint', () => {
    const { rerender, container } = render(<FieldMessage id="m" error="Too short" success="Fine" hint="8+ letters" />);
    expect(screen.getByText('Too short')).toHaveAttribute('id', 'm');
    rerender(<FieldMessage id="m" success="Fine" hint="8+ letters" />);
    expect(screen.getByText('Fine')).toBeInTheDocument();
    rerender(<FieldMessage id="m" hint="8+ letters" />);
    expect(screen.getByText('8+ letters')).toBeInTheDocument();
    rerender(<FieldMessage id="m" />);
    expect(container).toBeEmptyDOMElement();
  });

  it('ErrorState offers Try again except when the desktop app is missing', async () => {
    const onRetry = vi.fn();
    const { rerender } = render(<ErrorState error={new VelmorError('NotFound', 'x')} onRetry={onRetry} />);
    expect(screen.getByRole('alert')).toHaveTextContent('No longer available');
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    rerender(<ErrorState error={new VelmorError('DesktopRuntimeRequired', 'x')} onRetry={onRetry} />);
    expect(screen.getByRole('alert')).toHaveTextContent('Desktop app required');
    expect(screen.queryByRole('button', { name: 'Try again' })).not.toBeInTheDocument();
  });

  it('Button is busy and disabled while loading', () => {
    render(<Button loading>Save</Button>);
    const button = screen.getByRole('button', { name: 'Save' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(button).toHaveAttribute('type', 'button');
  });
});


describe('HoverTooltip', () => {
  it('shows its text once the pointer rests on the element, not when it only passes', async () => {
    const user = userEvent.setup();
    const onPointerEnter = vi.fn();
    render(
      <>
        <HoverTooltip content="~/Videos/film.mkv">
          <span onPointerEnter={onPointerEnter}>Videos</span>
        </HoverTooltip>
        <span>elsewhere</span>
      </>,
    );
    await user.hover(screen.getByText('Videos'));
    await user.unhover(screen.getByText('Videos'));
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(screen.queryByRole('tooltip')).not.toBeInTheDocument();

    await user.hover(screen.getByText('Videos'));
    expect(await screen.findByRole('tooltip', {}, { timeout: 2000 })).toHaveTextContent('~/Videos/film.mkv');
    expect(onPointerEnter).toHaveBeenCalledTimes(2);
  });
});

describe('popover, menu button and confirmation', () => {
  it.each([
    { takeFocus: true, focused: 'Inside' },
    { takeFocus: false, focused: 'Open' },
  ])('a popover with takeFocus $takeFocus leaves the focus on "$focused" and gives it back on Escape', async ({ takeFocus, focused }) => {
    const user = userEvent.setup();
    render(
      <Popover width={200} takeFocus={takeFocus} trigger={<button type="button">Open</button>}>
        <button type="button">Inside</button>
      </Popover>,
    );
    await user.click(screen.getByRole('button', { name: 'Open' }));
    await screen.findByRole('button', { name: 'Inside' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: focused }));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('button', { name: 'Inside' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Open' }));
  });

  it('a menu button chooses an entry by keyboard alone', async () => {
    const user = userEvent.setup();
    const chosen = vi.fn();
    render(<MenuButton label="New Item" entries={['Login', 'Wi-Fi'].map((label) => ({ key: label, label, onSelect: () => chosen(label) }))} />);
    screen.getByRole('button', { name: 'New Item' }).focus();
    await user.keyboard('{Enter}');
    await screen.findByRole('menu');
    await user.keyboard('{ArrowDown}{Enter}');
    expect(chosen).toHaveBeenCalledWith('Wi-Fi');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('a menu entry that opens a dialog leaves the focus in the dialog and gets it back on close', async () => {
    const user = userEvent.setup();
    function Harness() {
      const [open, setOpen] = useState(false);
      const title = useRef<HTMLInputElement>(null);
      return (
        <>
          <MenuButton label="New Item" entries={[{ key: 'login', label: 'Login', onSelect: () => setOpen(true) }]} />
          <Modal open={open} onOpenChange={setOpen} title="New Login" initialFocus={title}>
            <input ref={title} aria-label="Title" />
          </Modal>
        </>
      );
    }
    render(<Harness />);
    await user.click(screen.getByRole('button', { name: 'New Item' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Login' }));
    await screen.findByRole('dialog');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Title' })));
    await user.keyboard('{Escape}');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'New Item' })));
  });

  it.each([
    { destructive: true, variant: 'danger' },
    { destructive: false, variant: 'primary' },
  ])('a confirmation with destructive $destructive draws its button as $variant', ({ destructive, variant }) => {
    render(<ConfirmDialog open onOpenChange={() => undefined} title="Delete “GitHub”?" confirmLabel="Delete item" destructive={destructive} onConfirm={() => undefined} />);
    expect(screen.getByRole('button', { name: 'Delete item' })).toHaveAttribute('data-variant', variant);
  });
});

describe('CodeText', () => {
  it('shows back-quoted spans as inline code without their back-quotes, and leaves a lone one', () => {
    const { container } = render(
      <p>
        <CodeText text="`npm install` / `pnpm install` recreates them; a lone ` stays" />
      </p>,
    );
    expect(container.textContent).toBe('npm install / pnpm install recreates them; a lone ` stays');
    expect([...container.querySelectorAll('code')].map((code) => code.textContent)).toEqual(['npm install', 'pnpm install']);
  });
});
