// The last step: the first Smart Clean, or straight to the dashboard.
import { ArrowRight, Sparkles } from 'lucide-react';
import { Button } from '../../components/ui/button';
import { Card } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';

type ScanStepProps = {
  busy: boolean;
  // The failed exit's error first, else the Smart Clean job's (a refused start or a failed job).
  error: unknown;
  onStart: () => void;
  onLater: () => void;
};

export function ScanStep({ busy, error, onStart, onLater }: ScanStepProps) {
  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col items-center gap-3 p-6 text-center">
        <Button
          variant="primary"
          size="lg"
          loading={busy}
          icon={<Sparkles aria-hidden className="size-4" />}
          onClick={onStart}
          className="h-12 px-6 text-[15px]"
        >
          {busy ? 'Starting Smart Clean…' : 'Start Smart Clean'}
        </Button>
        <p className="text-[13px] text-text-2">Takes about a minute. You&apos;ll see results before anything is moved.</p>
        <button
          type="button"
          disabled={busy}
          onClick={onLater}
          className="inline-flex items-center gap-1 text-[13px] font-medium text-accent hover:underline disabled:cursor-not-allowed disabled:opacity-50"
        >
          {"Go to dashboard — I'll scan later "}
          <ArrowRight aria-hidden className="size-3.5" />
        </button>
      </Card>
      {error !== null && error !== undefined && <InlineError error={error} />}
    </div>
  );
}
