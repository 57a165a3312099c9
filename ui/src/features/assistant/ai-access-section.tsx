// How the included Velmor AI is reached: its state, the gateway, and (in
// Settings) the reset of the anonymous installation id.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { RotateCcw, Sparkles } from 'lucide-react';
import { toast } from 'sonner';
import { aiApi } from '../../api/ai';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { describeError } from '../../lib/errors';
import { gatewayHost } from './ai-model';
import { aiKeys, useAiStatus } from './queries';

function AccessBadge({ loading, available, offlineOnly }: { loading: boolean; available: boolean; offlineOnly: boolean }) {
  if (loading) return <Skeleton className="h-5 w-20 rounded-[6px]" />;
  if (available) return <Badge tone="success">Connected</Badge>;
  if (offlineOnly) return <Badge tone="neutral">Off (Offline Only)</Badge>;
  return <Badge tone="warning">Unreachable</Badge>;
}

function ResetInstallIdButton() {
  const client = useQueryClient();
  const reset = useMutation({
    mutationFn: aiApi.resetInstallId,
    onSuccess: () => toast.success('Anonymous ID reset', { description: "Future Velmor AI requests can't be linked to earlier ones." }),
    onError: (error) => {
      const { title, description } = describeError(error);
      toast.error(title, { description });
    },
    onSettled: () => client.invalidateQueries({ queryKey: aiKeys.all }),
  });
  return (
    <Button size="sm" variant="secondary" loading={reset.isPending} icon={<RotateCcw aria-hidden className="size-3.5" />} onClick={() => reset.mutate()}>
      Reset anonymous ID
    </Button>
  );
}

export function AiAccessSection({ compact = false }: { compact?: boolean }) {
  const { status, available, isPending, isError, error } = useAiStatus();
  const loading = isPending && status === null;
  return (
    <div className="space-y-2">
      <div className="flex flex-wrap items-center gap-2">
        <Sparkles aria-hidden className="size-4 text-accent" />
        <span className="font-medium">Velmor AI</span>
        {!isError || status !== null ? (
          <AccessBadge loading={loading} available={available} offlineOnly={status?.privacyMode === 'offline_only'} />
        ) : null}
        <Badge tone="accent">No sign-in needed</Badge>
      </div>
      {status !== null && !available && status.reason !== null && <p className="text-[12px] text-text-3">{status.reason}</p>}
      {isError && <InlineError error={error} />}
      <p className="text-[13px] text-text-2">
        Included with velmor one through <span className="font-medium text-text">{gatewayHost(status)}</span>. Requests include an anonymous,
        random install ID (not your name, email or hardware serial) so the service can apply fair-use limits.
      </p>
      {!compact && <ResetInstallIdButton />}
    </div>
  );
}
