// A tinted line of information across a page, with an optional action at its
// right; and a row of pill-shaped filter toggles.
import { Info } from 'lucide-react';
import type { ReactNode } from 'react';
import { formatNumber } from '../../lib/format';
import { cx, toneText, type Tone } from './tone';

export type NoticeTone = Extract<Tone, 'accent' | 'warning' | 'success' | 'neutral' | 'violet'>;

const noticeFrame: Record<NoticeTone, string> = {
  accent: 'border-accent/25 bg-accent-soft',
  warning: 'border-warning/25 bg-warning-soft',
  success: 'border-success/25 bg-success-soft',
  neutral: 'border-border bg-surface-2',
  violet: 'border-violet/25 bg-violet-soft',
};

export type NoticeProps = { tone?: NoticeTone; icon?: ReactNode; action?: ReactNode; children: ReactNode };

export function Notice({ tone = 'accent', icon, action, children }: NoticeProps) {
  return (
    <div data-tone={tone} role="note" className={cx('flex items-center gap-3 rounded-[10px] border px-3.5 py-2.5', noticeFrame[tone])}>
      <span aria-hidden className={cx('inline-flex shrink-0 [&_svg]:size-4', toneText[tone])}>
        {icon ?? <Info />}
      </span>
      <div className="min-w-0 flex-1 text-text">{children}</div>
      {action !== undefined && <div className="shrink-0">{action}</div>}
    </div>
  );
}

export type FilterOption<V extends string> = { value: V; label: string; count?: number };
export type FilterChipsProps<V extends string> = {
  value: V;
  onChange: (value: V) => void;
  options: readonly FilterOption<V>[];
  label: string;
};

export function FilterChips<V extends string>({ value, onChange, options, label }: FilterChipsProps<V>) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap gap-1.5">
      {options.map((option) => {
        const current = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            aria-pressed={current}
            onClick={() => onChange(option.value)}
            className={cx(
              'inline-flex h-7 items-center gap-1.5 rounded-full border px-3 text-[12px] font-medium transition-colors',
              current ? 'border-accent bg-accent-soft text-accent' : 'border-border bg-surface text-text-2 hover:bg-surface-hover',
            )}
          >
            {option.label}
            {option.count !== undefined && <span className={cx('tabular', current ? 'text-accent' : 'text-text-3')}>{formatNumber(option.count)}</span>}
          </button>
        );
      })}
    </div>
  );
}
