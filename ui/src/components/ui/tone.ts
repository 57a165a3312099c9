// The colour tones a component can take, as utility classes over the tokens.
export type Tone = 'accent' | 'success' | 'warning' | 'danger' | 'violet' | 'neutral';

export const toneText: Record<Tone, string> = {
  accent: 'text-accent',
  success: 'text-success',
  warning: 'text-warning',
  danger: 'text-danger',
  violet: 'text-violet',
  neutral: 'text-text-2',
};

export const toneTint: Record<Tone, string> = {
  accent: 'bg-accent-soft text-accent',
  success: 'bg-success-soft text-success',
  warning: 'bg-warning-soft text-warning',
  danger: 'bg-danger-soft text-danger',
  violet: 'bg-violet-soft text-violet',
  neutral: 'bg-surface-hover text-text-2',
};

export const toneFill: Record<Tone, string> = {
  accent: 'bg-accent',
  success: 'bg-success',
  warning: 'bg-warning',
  danger: 'bg-danger',
  violet: 'bg-violet',
  neutral: 'bg-text-2',
};

export const toneStroke: Record<Tone, string> = {
  accent: 'stroke-accent',
  success: 'stroke-success',
  warning: 'stroke-warning',
  danger: 'stroke-danger',
  violet: 'stroke-violet',
  neutral: 'stroke-text-2',
};

export function cx(...classes: (string | false | null | undefined)[]): string {
  return classes.filter(Boolean).join(' ');
}
