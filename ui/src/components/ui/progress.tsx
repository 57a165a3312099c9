import type { ReactNode } from 'react';
import { cx, toneFill, toneStroke, type Tone } from './tone';

export function fillPercent(value: number, max: number): number {
  if (!(max > 0)) return 0;
  return Math.min(100, Math.max(0, (value / max) * 100));
}

export type ProgressBarProps = { value: number; max?: number; tone?: Tone; label?: string };

export function ProgressBar({ value, max = 100, tone = 'accent', label }: ProgressBarProps) {
  const percent = fillPercent(value, max);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
      className="h-1.5 w-full overflow-hidden rounded-full bg-surface-hover"
    >
      <div className={cx('h-full rounded-full transition-[width] duration-500', toneFill[tone])} style={{ width: `${percent}%` }} />
    </div>
  );
}

export function IndeterminateProgress({ label }: { label?: string }) {
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-busy="true"
      className="relative h-1.5 w-full overflow-hidden rounded-full bg-surface-hover"
    >
      <div className="absolute top-0 h-full w-1/3 rounded-full bg-accent animate-sweep" />
    </div>
  );
}

export type Segment = { id: string; label: string; value: number; color: string };

export function SegmentBar({ segments, total }: { segments: readonly Segment[]; total: number }) {
  return (
    <div
      role="img"
      aria-label={segments.map((segment) => segment.label).join(', ')}
      className="flex h-3.5 w-full overflow-hidden rounded-full bg-surface-hover"
    >
      {segments.map((segment) => (
        <div
          key={segment.id}
          title={segment.label}
          className="h-full transition-[width] duration-700"
          style={{ width: `${fillPercent(segment.value, total)}%`, background: segment.color }}
        />
      ))}
    </div>
  );
}

export function scoreTone(value: number): Tone {
  if (value >= 80) return 'success';
  if (value >= 60) return 'warning';
  return 'danger';
}

export type ScoreRingProps = {
  value: number | null;
  size?: number;
  stroke?: number;
  tone?: Tone;
  children?: ReactNode;
};

export function ScoreRing({ value, size = 140, stroke = 10, tone, children }: ScoreRingProps) {
  const radius = (size - stroke) / 2;
  const circumference = 2 * Math.PI * radius;
  const clamped = value === null ? 0 : Math.min(100, Math.max(0, value));
  const colour = tone ?? (value === null ? 'neutral' : scoreTone(clamped));
  return (
    <div className="relative inline-flex items-center justify-center" style={{ width: size, height: size }}>
      <svg width={size} height={size} aria-hidden className="-rotate-90">
        <circle cx={size / 2} cy={size / 2} r={radius} fill="none" strokeWidth={stroke} className="stroke-surface-hover" />
        {value !== null && (
          <circle
            data-testid="score-ring-fill"
            data-tone={colour}
            cx={size / 2}
            cy={size / 2}
            r={radius}
            fill="none"
            strokeWidth={stroke}
            strokeLinecap="round"
            strokeDasharray={circumference}
            strokeDashoffset={circumference * (1 - clamped / 100)}
            className={cx(toneStroke[colour], 'transition-[stroke-dashoffset] duration-[900ms] ease-[cubic-bezier(0.2,0.8,0.2,1)]')}
          />
        )}
      </svg>
      <div className="absolute inset-0 flex flex-col items-center justify-center">{children}</div>
    </div>
  );
}

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden className={cx('skeleton animate-shimmer', className)} />;
}

export function SkeletonList({ rows = 5 }: { rows?: number }) {
  return (
    <div role="status" aria-busy="true" aria-label="Loading" className="flex flex-col gap-3">
      {Array.from({ length: rows }, (_, index) => (
        <div key={index} className="flex items-center gap-3">
          <Skeleton className="size-9 shrink-0" />
          <div className="flex flex-1 flex-col gap-1.5">
            <Skeleton className="h-3 w-1/3" />
            <Skeleton className="h-3 w-1/2" />
          </div>
          <Skeleton className="h-3 w-12" />
        </div>
      ))}
    </div>
  );
}
