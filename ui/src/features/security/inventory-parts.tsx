// What Startup Items and Network Activity share: the trust tones, the count
// tiles, the review/everything tabs and the state of one row's action.
import type { UseQueryResult } from '@tanstack/react-query';
import { Info } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import type { Trust } from '../../api/security';
import { Card } from '../../components/ui/frames';
import { ErrorState } from '../../components/ui/panels';
import { SkeletonList } from '../../components/ui/progress';
import { cx, toneText, type Tone } from '../../components/ui/tone';
import { VelmorError } from '../../lib/bridge';
import { describeError, readableMessage } from '../../lib/errors';
import { formatNumber } from '../../lib/format';

export const TrustTones: Record<Trust, Tone> = {
  apple: 'success',
  identified: 'success',
  ad_hoc: 'warning',
  unsigned: 'warning',
  invalid: 'danger',
  unknown: 'neutral',
  missing: 'neutral',
  not_code: 'neutral',
};

export function trustTone(trust: string): Tone {
  return Object.hasOwn(TrustTones, trust) ? TrustTones[trust as Trust] : 'neutral';
}

export type ShowTab = 'review' | 'all';

export function showTabs(needsReview: number, total: number): { value: ShowTab; label: string }[] {
  return [
    { value: 'review', label: `Worth a look (${formatNumber(needsReview)})` },
    { value: 'all', label: `Everything (${formatNumber(total)})` },
  ];
}

// Warning above zero, success at zero.
export const reviewTone = (count: number): Tone => (count > 0 ? 'warning' : 'success');

// The information card above each list: a heading and its paragraphs.
export function Explainer({ title, paragraphs }: { title: string; paragraphs: readonly string[] }) {
  return (
    <Card className="flex items-start gap-3 p-4">
      <Info aria-hidden className="mt-0.5 size-4 shrink-0 text-accent" />
      <div className="flex flex-col gap-1.5">
        <h2 className="font-semibold">{title}</h2>
        {paragraphs.map((paragraph) => (
          <p key={paragraph} className="text-[13px] text-text-2">
            {paragraph}
          </p>
        ))}
      </div>
    </Card>
  );
}

// A list's read: six placeholder rows, the error with Try again, or the view.
export function QueryView<T>({ query, children }: { query: UseQueryResult<T>; children: (data: T) => ReactNode }) {
  if (query.isPending) {
    return (
      <Card className="p-4">
        <SkeletonList rows={6} />
      </Card>
    );
  }
  if (query.isError) {
    return (
      <Card>
        <ErrorState error={query.error} onRetry={() => void query.refetch()} />
      </Card>
    );
  }
  return <>{children(query.data)}</>;
}

export type CountTileProps = { value: string; label: string; tone?: Tone };

export function CountTile({ value, label, tone }: CountTileProps) {
  return (
    <Card className="px-4 py-3">
      <div className={cx('tabular text-[22px] leading-tight font-semibold', tone !== undefined && toneText[tone])}>{value}</div>
      <div className="text-[12.5px] text-text-2">{label}</div>
    </Card>
  );
}

// The text a failed row action shows: the description, or the title when
// the description is empty; a refusal reads with a capital first letter.
export function actionErrorText(error: unknown): string {
  const converted = VelmorError.from(error);
  if (converted.kind === 'InvalidArgument' && converted.message.trim() !== '') return readableMessage(converted.message);
  const { title, description } = describeError(converted);
  return description.trim() === '' ? title : description;
}

export type RowAction = {
  busy: boolean;
  error: string | null;
  // Runs `call`; on success `onDone` (close the confirmation, re-read the
  // list), on failure keeps the error text. Never rejects.
  run: (call: () => Promise<unknown>, onDone: () => void) => Promise<void>;
};

export function useRowAction(): RowAction {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (call: () => Promise<unknown>, onDone: () => void) => {
    setBusy(true);
    setError(null);
    try {
      await call();
      onDone();
    } catch (reason) {
      setError(actionErrorText(reason));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}
