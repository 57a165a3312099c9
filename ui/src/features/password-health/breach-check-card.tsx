// The opt-in breach check. It runs only while breach checks are allowed in
// the settings and only after the user confirms; its report lives as long as
// the card and is never cached or stored by the page.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { CircleCheck, ShieldAlert } from 'lucide-react';
import { useState } from 'react';
import { vaultApi, type BreachCheckReport } from '../../api/vault';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Switch } from '../../components/ui/controls';
import { ConfirmDialog } from '../../components/ui/dialogs';
import { Card, CardHeader } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';
import { formatNumber } from '../../lib/format';
import { privacyKeys } from '../privacy/queries';
import { useSettings } from '../settings/use-settings';
import { breachFootnote, breachHeadline } from './health-vocabulary';

// The host the texts name before any check ran. The back end's report names
// the host it really used (a build setting), shown as it comes.
export const BREACH_RANGE_HOST = 'api.pwnedpasswords.com';

const Host = () => <span className="font-mono text-[12px] text-text">{BREACH_RANGE_HOST}</span>;

export function BreachCheckCard() {
  const { settings, update } = useSettings();
  const client = useQueryClient();
  const [confirming, setConfirming] = useState(false);
  const [lastReport, setLastReport] = useState<BreachCheckReport | null>(null);
  const check = useMutation({
    mutationFn: vaultApi.breachCheck,
    onSuccess: (report) => {
      setLastReport(report);
      void client.invalidateQueries({ queryKey: privacyKeys.all });
    },
    onSettled: () => setConfirming(false),
  });
  if (settings === undefined) return null;
  const enabled = settings.breachCheckEnabled;

  return (
    <Card>
      <CardHeader title="Breach check" subtitle="Optional. Compares your passwords with known data breaches using k-anonymity." />
      <div className="flex flex-col gap-3 p-4">
        <div className="rounded-[8px] border border-border bg-surface-2 p-3 text-[12px] text-text-2">
          <div className="mb-1 font-semibold text-text">What is sent</div>
          The first 5 characters of each password's SHA-1 hash to <Host />
          {'. The service returns hash endings that share that prefix and the comparison happens on this computer. Passwords and full hashes never leave your computer.'}
        </div>
        {enabled ? (
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="text-text-2">Runs only when you click Check.</span>
            <Button variant="primary" loading={check.isPending} onClick={() => setConfirming(true)}>
              Check for Breaches
            </Button>
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            <span className="text-text-2">Breach checking is turned off.</span>
            <div className="flex items-center justify-between gap-3">
              <span className="font-medium">Allow breach checks</span>
              <Switch
                checked={false}
                label="Allow breach checks"
                onChange={(checked) => void update((current) => ({ ...current, breachCheckEnabled: checked }))}
              />
            </div>
          </div>
        )}
        {check.error !== null && <InlineError error={check.error} />}
        {lastReport !== null && <BreachReportView report={lastReport} />}
      </div>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title="Check passwords for breaches?"
        description={
          <>
            Velmor will send the first 5 characters of each password's SHA-1 hash to <Host />
            {'. Passwords and full hashes never leave this computer. The check is recorded in the Privacy Center.'}
          </>
        }
        confirmLabel="Check Now"
        loading={check.isPending}
        busy={check.isPending}
        onConfirm={() => check.mutate()}
      />
    </Card>
  );
}

function BreachReportView({ report }: { report: BreachCheckReport }) {
  const clean = report.breached.length === 0;
  return (
    <div className="flex flex-col gap-2" data-testid="breach-report">
      <div className="flex items-center gap-2 font-medium">
        {clean ? (
          <CircleCheck role="img" aria-label="No breaches" className="size-4 shrink-0 text-success" />
        ) : (
          <ShieldAlert role="img" aria-label="Breaches found" className="size-4 shrink-0 text-danger" />
        )}
        <span>{breachHeadline(report)}</span>
      </div>
      {!clean && (
        <ul aria-label="Breached logins" className="divide-y divide-border rounded-[8px] border border-border">
          {report.breached.map((entry) => (
            <li key={entry.itemId} className="flex items-center justify-between gap-2 px-3 py-2">
              <span className="min-w-0 truncate">{entry.title}</span>
              <Badge tone="danger">Seen {formatNumber(entry.breachCount)}×</Badge>
            </li>
          ))}
        </ul>
      )}
      <p className="text-[12px] text-text-3">{breachFootnote(report)}</p>
    </div>
  );
}
