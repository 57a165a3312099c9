import { Check, Minus } from 'lucide-react';
import { Checkbox as RadixCheckbox, Switch as RadixSwitch } from 'radix-ui';
import { forwardRef, useId, useLayoutEffect, useRef, useState, type InputHTMLAttributes, type KeyboardEvent, type RefObject, type TextareaHTMLAttributes } from 'react';
import { cx } from './tone';

export const TextInput = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function TextInput(
  { className, type = 'text', ...rest },
  ref,
) {
  return (
    <input
      ref={ref}
      type={type}
      className={cx(
        'h-8 w-full rounded-[7px] border border-border-strong bg-surface px-2.5 text-[13px] text-text outline-none',
        'focus:border-accent focus:shadow-[inset_0_0_0_1px_var(--accent)]',
        'aria-invalid:border-danger aria-invalid:focus:shadow-[inset_0_0_0_1px_var(--danger)]',
        'disabled:bg-surface-2 disabled:text-text-3',
        className,
      )}
      {...rest}
    />
  );
});

// A text field of several lines that the user can make taller.
export const TextArea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function TextArea(
  { className, ...rest },
  ref,
) {
  return (
    <textarea
      ref={ref}
      className={cx(
        'w-full resize-y rounded-[7px] border border-border-strong bg-surface px-2.5 py-1.5 text-[13px] text-text outline-none',
        'placeholder:text-text-3 focus:border-accent focus:shadow-[inset_0_0_0_1px_var(--accent)]',
        'aria-invalid:border-danger disabled:bg-surface-2 disabled:text-text-3',
        className,
      )}
      {...rest}
    />
  );
});

export type SliderProps = {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  // The text shown above the track, beside the current value.
  label: string;
  // The accessible name when it says more than the visible label.
  accessibleName?: string;
  disabled?: boolean;
};

// A native range input, so arrows, Page Up/Down, Home and End and the screen
// reader behave as everywhere else; the value is shown beside the label.
export function Slider({ value, onChange, min, max, step = 1, label, accessibleName, disabled }: SliderProps) {
  const labelId = useId();
  return (
    <div className="flex flex-col gap-1.5 text-[13px]">
      <div className="flex justify-between">
        <span id={labelId}>{label}</span>
        <span aria-hidden className="text-text-2 tabular-nums">
          {value}
        </span>
      </div>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        aria-label={accessibleName}
        aria-labelledby={accessibleName === undefined ? labelId : undefined}
        onChange={(event) => onChange(Number(event.target.value))}
        className="h-4 w-full cursor-pointer accent-[var(--accent)] disabled:cursor-not-allowed disabled:opacity-50"
      />
    </div>
  );
}

export type SwitchProps = {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
};

export function Switch({ checked, onChange, label, disabled }: SwitchProps) {
  return (
    <RadixSwitch.Root
      checked={checked}
      onCheckedChange={onChange}
      aria-label={label}
      disabled={disabled}
      className="relative inline-flex h-5 w-[34px] shrink-0 items-center rounded-full bg-border-strong transition-colors data-[state=checked]:bg-accent disabled:cursor-not-allowed disabled:opacity-50"
    >
      <RadixSwitch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-4" />
    </RadixSwitch.Root>
  );
}

export type CheckboxProps = {
  checked: boolean | 'indeterminate';
  onChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
};

export function Checkbox({ checked, onChange, label, disabled }: CheckboxProps) {
  return (
    <RadixCheckbox.Root
      checked={checked}
      onCheckedChange={(state) => onChange(state === true)}
      // The row beneath a checkbox often has its own click action.
      onClick={(event) => event.stopPropagation()}
      aria-label={label}
      disabled={disabled}
      className="inline-flex size-4 shrink-0 items-center justify-center rounded-[4px] border border-border-strong bg-surface text-on-accent data-[state=checked]:border-accent data-[state=checked]:bg-accent data-[state=indeterminate]:border-accent data-[state=indeterminate]:bg-accent disabled:cursor-not-allowed disabled:opacity-50"
    >
      <RadixCheckbox.Indicator>
        {checked === 'indeterminate' ? <Minus aria-hidden className="size-3" /> : <Check aria-hidden className="size-3" />}
      </RadixCheckbox.Indicator>
    </RadixCheckbox.Root>
  );
}

export type SegmentedOption<V extends string> = { value: V; label: string };
export type SegmentedControlProps<V extends string> = {
  value: V;
  onChange: (value: V) => void;
  options: readonly SegmentedOption<V>[];
  label: string;
};

type PillBox = { left: number; width: number };

// Segments are as wide as their labels, so the pill takes the chosen button's
// own box, measured again whenever a segment or the group changes size.
function usePillBox(
  group: RefObject<HTMLDivElement | null>,
  buttons: RefObject<(HTMLButtonElement | null)[]>,
  chosen: number,
): PillBox | null {
  const [box, setBox] = useState<PillBox | null>(null);
  useLayoutEffect(() => {
    const measure = () => {
      const button = buttons.current[chosen];
      if (button === null || button === undefined) return;
      const next = { left: button.offsetLeft, width: button.offsetWidth };
      setBox((previous) => (previous?.left === next.left && previous.width === next.width ? previous : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    if (group.current !== null) observer.observe(group.current);
    for (const button of buttons.current) if (button !== null) observer.observe(button);
    return () => observer.disconnect();
  }, [group, buttons, chosen]);
  return box;
}

// A radio group: arrows move the choice (stopping at the ends), Home and End jump.
export function SegmentedControl<V extends string>({ value, onChange, options, label }: SegmentedControlProps<V>) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = Math.max(0, options.findIndex((option) => option.value === value));

  const choose = (index: number) => {
    const option = options[index];
    if (option === undefined) return;
    if (option.value !== value) onChange(option.value);
    buttons.current[index]?.focus();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = { ArrowRight: chosen + 1, ArrowLeft: chosen - 1, Home: 0, End: options.length - 1 }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    choose(Math.min(Math.max(target, 0), options.length - 1));
  };

  const group = useRef<HTMLDivElement>(null);
  const pill = usePillBox(group, buttons, chosen);
  return (
    <div
      ref={group}
      role="radiogroup"
      aria-label={label}
      onKeyDown={onKeyDown}
      className="relative inline-flex h-8 rounded-[8px] border border-border bg-surface-hover p-0.5"
    >
      {/* The pill's edge is the accent, so the choice stands out from the track (3:1 and more) in both schemes. */}
      {pill !== null && (
        <span
          aria-hidden
          data-segment-pill
          className="absolute top-0.5 bottom-0.5 rounded-[6px] border border-accent bg-surface shadow-sm transition-[left,width] duration-200"
          style={{ left: pill.left, width: pill.width }}
        />
      )}
      {options.map((option, index) => {
        const selected = index === chosen;
        return (
          <button
            key={option.value}
            ref={(element) => {
              buttons.current[index] = element;
            }}
            type="button"
            role="radio"
            aria-checked={selected}
            tabIndex={selected ? 0 : -1}
            onClick={() => choose(index)}
            className={cx(
              'relative z-[1] rounded-[6px] px-3 text-[12px] font-medium whitespace-nowrap',
              selected ? 'text-text' : 'text-text-2',
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
