// What Startup Items and Network Activity share: the trust tones, the count
// tiles, the review/everything tabs and the state of one row's action.
import { useState } from 'react';
import type { Trust } from '../../api/security';
import { Card } from '../../components/ui/frames';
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
