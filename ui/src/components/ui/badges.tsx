import type { HTMLAttributes, ReactNode } from 'react';
import type { SafetyLevel } from '../../api/scans';
import type { Severity } from '../../api/security';
import { cx, toneTint, type Tone } from './tone';

export type BadgeProps = HTMLAttributes<HTMLSpanElement> & { tone?: Tone };

export function Badge({ tone = 'neutral', className, ...rest }: BadgeProps) {
  return (
    <span
      data-tone={tone}
      className={cx('inline-flex items-center rounded-[6px] px-1.5 py-0.5 text-[11px] font-medium', toneTint[tone], className)}
      {...rest}
    />
  );
}

const safety: Record<SafetyLevel, [string, Tone]> = {
  safe: ['Low Risk', 'success'],
  review: ['Review', 'warning'],
  protected: ['Protected', 'accent'],
  blocked: ['Blocked', 'danger'],
};

export function SafetyBadge({ level }: { level: SafetyLevel }) {
  const [text, tone] = safety[level];
  return <Badge tone={tone}>{text}</Badge>;
}

const severities: Record<Severity, [string, Tone]> = {
  info: ['Info', 'neutral'],
  low: ['Low', 'accent'],
  medium: ['Medium', 'warning'],
  high: ['High', 'danger'],
  critical: ['Critical', 'danger'],
};

export function SeverityBadge({ severity }: { severity: Severity }) {
  const [text, tone] = severities[severity];
  return <Badge tone={tone}>{text}</Badge>;
}

export type StatusPillProps = {
  tone: Extract<Tone, 'success' | 'warning' | 'danger' | 'neutral'>;
  icon?: ReactNode;
  children: ReactNode;
};

export function StatusPill({ tone, icon, children }: StatusPillProps) {
  return (
    <span
      data-tone={tone}
      className={cx('inline-flex h-[22px] max-w-full items-center gap-1 rounded-full px-2 text-[12px] font-medium', toneTint[tone])}
    >
      {icon !== undefined && (
        <span aria-hidden className="inline-flex size-3 shrink-0 items-center [&_svg]:size-3 [&_svg]:stroke-[2.5]">
          {icon}
        </span>
      )}
      <span className="truncate">{children}</span>
    </span>
  );
}

export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex h-[22px] min-w-[22px] items-center justify-center rounded-[5px] border border-border bg-surface-2 px-1 font-mono text-[11px] text-text-2">
      {children}
    </kbd>
  );
}

export function ShortcutKeys({ keys }: { keys: readonly string[] }) {
  return (
    <span role="img" aria-label={`Shortcut ${keys.join(' ')}`} className="inline-flex items-center gap-1">
      {keys.map((key) => (
        <Kbd key={key}>{key}</Kbd>
      ))}
    </span>
  );
}
