import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { finding } from '../../test/findings';
import { FindingGroupCard, InformationalFindings } from './finding-groups';
import { SelectionBar } from './parts';
import { groupFindingsByRule } from './selection';

function wrap(children: ReactNode) {
  return <QueryClientProvider client={new QueryClient()}>{children}</QueryClientProvider>;
}

function Card({ findings, initial }: { findings: Parameters<typeof groupFindingsByRule>[0]; initial: string[] }) {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set(initial));
  const [group] = groupFindingsByRule(findings).groups;
  if (group === undefined) return null;
  return (
    <>
      <FindingGroupCard group={group} selected={selected} onSelectedChange={setSelected} defaultOpen />
      <output>{[...selected].sort().join(',')}</output>
    </>
  );
}

describe('FindingGroupCard', () => {
  it('explains a box that cannot be checked, counts only actionable paths as selected, and the header box adds only those', async () => {
    const user = userEvent.setup();
    const findings = [
      finding('/c/cache', 'Caches', 5000, 'safe', 'move_to_trash'),
      finding('/c/keep', 'Caches', 7000, 'safe', 'none'),
      finding('/c/locked', 'Caches', 3000, 'blocked', 'move_to_trash', { safetyReasons: ['System folder'] }),
    ];
    // A stored selection that holds a path the rule leaves alone does not count.
    render(wrap(<Card findings={findings} initial={['/c/keep']} />));
    expect(screen.getByText('None selected')).toBeInTheDocument();
    expect(screen.getByRole('checkbox', { name: "Select keep is not selectable: Velmor doesn't recommend removing this item" })).toBeDisabled();
    expect(screen.getByRole('checkbox', { name: 'Select locked is not selectable: System folder' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: /^Protect/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Show cache in Files' })).toBeInTheDocument();

    await user.click(screen.getByRole('checkbox', { name: 'Select all items in Caches' }));
    expect(screen.getByText('/c/cache,/c/keep')).toBeInTheDocument();
    expect(screen.getByText('5.0 KB selected')).toBeInTheDocument();
    // Clicking a row the rule leaves alone changes nothing.
    await user.click(screen.getByText('locked'));
    expect(screen.getByText('/c/cache,/c/keep')).toBeInTheDocument();
  });

  it('shows a protected box for a group with nothing selectable, and 60 rows until asked for all', async () => {
    const user = userEvent.setup();
    const many = Array.from({ length: 61 }, (_, index) => finding(`/m/${index}`, 'Many', 100 + index, index === 0 ? 'safe' : 'protected', 'move_to_trash'));
    const { container, unmount } = render(wrap(<Card findings={many} initial={[]} />));
    // Counted through the DOM: role queries over this many rows are slow in jsdom.
    expect(container.querySelectorAll('[data-row]')).toHaveLength(60);
    await user.click(screen.getByText('Show all 61 items'));
    expect(container.querySelectorAll('[data-row]')).toHaveLength(61);
    unmount();

    const none = [finding('/p/a', 'Locked', 1, 'protected', 'move_to_trash')];
    render(wrap(<Card findings={none} initial={[]} />));
    expect(screen.getByRole('checkbox', { name: 'Select all items in Locked is not selectable: Every item in this group is protected' })).toBeDisabled();
  });
});

describe('list furniture', () => {
  it('lists informational findings with their reason and no box', () => {
    render(wrap(<InformationalFindings findings={[finding('/i/mail', 'Mail', 10, 'safe', 'none', { reason: 'Mail keeps these.' })]} />));
    expect(screen.getByRole('heading', { name: 'For your information' })).toBeInTheDocument();
    expect(screen.getByText('Mail keeps these.')).toBeInTheDocument();
    expect(screen.queryByRole('checkbox')).toBeNull();
    const { container } = render(wrap(<InformationalFindings findings={[]} />));
    expect(container).toBeEmptyDOMElement();
  });

  it.each([
    [0, 0, 'No items selected', false],
    [1, 1500, '1 item selected · 1.5 KB', true],
    [3, 2e9, '3 items selected · 2.0 GB', true],
  ])('the selection bar with %i items', (count, bytes, text, clearable) => {
    render(<SelectionBar count={count} bytes={bytes} onAction={() => undefined} onClear={() => undefined} />);
    expect(screen.getByText((_, element) => element?.tagName === 'P' && element.textContent === text)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Clear' }) !== null).toBe(clearable);
    expect(screen.getByRole('button', { name: 'Review & Clean' }).hasAttribute('disabled')).toBe(count === 0);
  });
});
