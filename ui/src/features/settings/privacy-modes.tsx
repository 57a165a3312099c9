// The three AI privacy modes: one table for the chooser of Settings and
// onboarding and for the Privacy Center's list, and the chooser itself.
import { Check, CloudOff, FileSearch, Sparkles, type LucideIcon } from 'lucide-react';
import type { PrivacyMode } from '../../api/app';
import { Badge } from '../../components/ui/badges';
import { useRadioCards } from '../../components/ui/choice';
import { cx } from '../../components/ui/tone';

export type PrivacyModeOption = {
  value: PrivacyMode;
  label: string;
  // Marks the mode a new install has.
  tag: string | null;
  icon: LucideIcon;
  summary: string;
  details: readonly [string, string];
  // The Privacy Center's own description of the mode.
  centerDescription: string;
};

// A new install stores Offline Only, so that is the mode tagged "Default".
export const PrivacyModeOptions: readonly PrivacyModeOption[] = [
  {
    value: 'offline_only',
    label: 'Offline Only',
    tag: 'Default',
    icon: CloudOff,
    summary: 'Nothing is sent to Velmor AI.',
    details: ['AI Assistant and AI organization plans are turned off', 'Cleaning, security scans and Velmor Vault work fully offline'],
    centerDescription: 'No AI requests at all. Every Velmor engine keeps working locally.',
  },
  {
    value: 'metadata_ai',
    label: 'Metadata AI',
    tag: null,
    icon: FileSearch,
    summary: 'Velmor AI may receive metadata only.',
    details: ['File and app names, sizes, dates and storage totals', 'Never file contents, never vault data'],
    centerDescription:
      'Velmor AI receives only aggregate app state — storage totals, scan summaries and counts. No file contents, full paths, passwords or vault data.',
  },
  {
    value: 'enhanced_ai',
    label: 'Enhanced AI',
    tag: null,
    icon: Sparkles,
    summary: 'Metadata plus short excerpts you approve.',
    details: ['For example, file names inside a folder you choose to organize', 'Full file contents are never sent automatically; never vault data'],
    centerDescription:
      'Intended to add short excerpts you approve. Today it sends exactly the same metadata as Metadata AI — nothing more is transmitted yet.',
  },
];

export function privacyModeOption(mode: PrivacyMode): PrivacyModeOption {
  return PrivacyModeOptions.find((option) => option.value === mode) ?? (PrivacyModeOptions[0] as PrivacyModeOption);
}

export type PrivacyModeChooserProps = {
  value: PrivacyMode;
  onChange: (mode: PrivacyMode) => void;
  disabled?: boolean;
};

const modeValues = PrivacyModeOptions.map((option) => option.value);

// A radio group of three cards, side by side (stacked on narrow windows).
export function PrivacyModeChooser({ value, onChange, disabled = false }: PrivacyModeChooserProps) {
  const { chosen, choose, onKeyDown, cardRef } = useRadioCards(modeValues, value, onChange, disabled);
  return (
    <div role="radiogroup" aria-label="AI privacy mode" aria-disabled={disabled || undefined} onKeyDown={onKeyDown} className="grid gap-3 md:grid-cols-3">
      {PrivacyModeOptions.map((option, index) => {
        const selected = index === chosen;
        const Icon = option.icon;
        return (
          <button
            key={option.value}
            ref={cardRef(index)}
            type="button"
            role="radio"
            aria-checked={selected}
            tabIndex={selected ? 0 : -1}
            disabled={disabled}
            onClick={() => choose(index)}
            className={cx(
              'flex flex-col items-start gap-2 rounded-[10px] border bg-surface p-4 text-left outline-none focus-visible:ring-2 focus-visible:ring-accent/40 disabled:cursor-not-allowed disabled:opacity-60',
              selected ? 'border-accent ring-1 ring-accent' : 'border-border hover:bg-surface-hover',
            )}
          >
            <span className="flex w-full items-center gap-2">
              <Icon aria-hidden className={cx('size-4', selected ? 'text-accent' : 'text-text-2')} />
              <span className="text-[12px] font-semibold tracking-[0.06em] uppercase">{option.label}</span>
              {option.tag !== null && <Badge tone="neutral">{option.tag}</Badge>}
              {selected && (
                <span aria-hidden className="ml-auto inline-flex size-4 items-center justify-center rounded-full bg-accent text-on-accent">
                  <Check className="size-3" />
                </span>
              )}
            </span>
            <span className="text-[13px] font-medium">{option.summary}</span>
            <ul className="flex flex-col gap-1 text-[12px] text-text-3">
              {option.details.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </button>
        );
      })}
    </div>
  );
}
