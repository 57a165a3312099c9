// Two choice controls: a small select (a native one, so the keyboard and the
// screen reader behave as everywhere else) and a radio group of cards.
import { ChevronDown } from 'lucide-react';
import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import { cx } from './tone';

export type SelectOption<V extends string> = { value: V; label: string };
export type SelectProps<V extends string> = {
  value: V;
  onChange: (value: V) => void;
  options: readonly SelectOption<V>[];
  label: string;
  width?: number;
  disabled?: boolean;
};

export function Select<V extends string>({ value, onChange, options, label, width, disabled }: SelectProps<V>) {
  return (
    <span className="relative inline-flex" style={width === undefined ? undefined : { width }}>
      <select
        aria-label={label}
        value={value}
        disabled={disabled}
        onChange={(event) => {
          const chosen = options.find((option) => option.value === event.target.value);
          if (chosen !== undefined) onChange(chosen.value);
        }}
        className="h-8 w-full appearance-none rounded-[7px] border border-border-strong bg-surface pr-7 pl-2.5 text-[13px] text-text outline-none focus-visible:border-accent focus-visible:ring-2 focus-visible:ring-accent/30 disabled:opacity-50"
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <ChevronDown aria-hidden className="pointer-events-none absolute top-1/2 right-2 size-3.5 -translate-y-1/2 text-text-3" />
    </span>
  );
}

export type RadioCardOption<V extends string> = { value: V; title: string; description?: ReactNode; detail?: ReactNode; icon?: ReactNode };
export type RadioCardGroupProps<V extends string> = {
  value: V;
  onChange: (value: V) => void;
  options: readonly RadioCardOption<V>[];
  label: string;
};

// The keyboard of a radio group of cards: arrows move the choice (wrapping
// like any radio group), Home and End jump, and the focus follows the choice.
export function useRadioCards<V extends string>(values: readonly V[], value: V, onChange: (value: V) => void, disabled = false) {
  const cards = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = Math.max(0, values.indexOf(value));
  const choose = (index: number) => {
    const option = values[index];
    if (option === undefined || disabled) return;
    if (option !== value) onChange(option);
    cards.current[index]?.focus();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const count = values.length;
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    const target = step !== undefined ? (chosen + step + count) % count : { Home: 0, End: count - 1 }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    choose(target);
  };
  const cardRef = (index: number) => (element: HTMLButtonElement | null) => {
    cards.current[index] = element;
  };
  return { chosen, choose, onKeyDown, cardRef };
}

export function RadioCardGroup<V extends string>({ value, onChange, options, label }: RadioCardGroupProps<V>) {
  const { chosen, choose, onKeyDown, cardRef } = useRadioCards(
    options.map((option) => option.value),
    value,
    onChange,
  );
  return (
    <div role="radiogroup" aria-label={label} onKeyDown={onKeyDown} className="grid gap-3 sm:grid-cols-3">
      {options.map((option, index) => {
        const selected = index === chosen;
        return (
          <button
            key={option.value}
            ref={cardRef(index)}
            type="button"
            role="radio"
            aria-checked={selected}
            tabIndex={selected ? 0 : -1}
            onClick={() => choose(index)}
            className={cx(
              'flex flex-col items-start gap-1.5 rounded-[10px] border bg-surface p-4 text-left outline-none focus-visible:ring-2 focus-visible:ring-accent/40',
              selected ? 'border-accent ring-1 ring-accent' : 'border-border hover:bg-surface-hover',
            )}
          >
            {option.icon !== undefined && <span className={cx('mb-1', selected ? 'text-accent' : 'text-text-2')}>{option.icon}</span>}
            <span className="font-semibold">{option.title}</span>
            {option.description !== undefined && <span className="text-[12.5px] text-text-2">{option.description}</span>}
            {option.detail !== undefined && <span className="text-[12px] text-text-3">{option.detail}</span>}
          </button>
        );
      })}
    </div>
  );
}
