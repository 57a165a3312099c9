import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { PrivacyModeChooser } from './privacy-modes';

describe('PrivacyModeChooser', () => {
  it('offers the three modes in order, tags the stored default and reports a choice by click or arrow', async () => {
    const onChange = vi.fn();
    render(<PrivacyModeChooser value="metadata_ai" onChange={onChange} />);
    const group = screen.getByRole('radiogroup', { name: 'AI privacy mode' });
    const cards = within(group).getAllByRole('radio');
    expect(cards.map((card) => card.textContent?.split('.')[0])).toEqual([
      'Offline OnlyDefaultNothing is sent to Velmor AI',
      'Metadata AIVelmor AI may receive metadata only',
      'Enhanced AIMetadata plus short excerpts you approve',
    ]);
    expect(cards[1]).toHaveAttribute('aria-checked', 'true');
    await userEvent.click(screen.getByRole('radio', { name: /Enhanced AI/ }));
    expect(onChange).toHaveBeenLastCalledWith('enhanced_ai');
    cards[1]?.focus();
    await userEvent.keyboard('{ArrowLeft}');
    expect(onChange).toHaveBeenLastCalledWith('offline_only');
  });

});
