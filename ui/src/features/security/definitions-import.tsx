// The threat-definitions card of Velmor Shield: what is installed, and the
// import of a signed bundle with its signature file, both chosen in the
// desktop shell's file dialog.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { CircleCheck, FileKey, ShieldX, Upload } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { securityApi, type DefinitionsImport } from '../../api/security';
import { Button } from '../../components/ui/button';
import { Card, CardHeader, IconTile } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { isDesktopRuntime, VelmorError } from '../../lib/bridge';
import { formatNumber } from '../../lib/format';
import { openFileDialog } from '../../lib/shell';
import { securityKeys, securityStatusQuery } from './queries';

export const BUILT_IN_DEFINITIONS = 'Built-in (EICAR test signature only)';

export type DefinitionsImportState = {
  busy: boolean;
  result: DefinitionsImport | null;
  error: VelmorError | null;
  start: () => Promise<void>;
};

// Both files are asked for in turn; a cancelled (or multiple) choice ends the
// import quietly. Whatever the outcome, the security queries go stale, since
// the back end records a refusal in the threat history.
export function useDefinitionsImport(): DefinitionsImportState {
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<DefinitionsImport | null>(null);
  const [error, setError] = useState<VelmorError | null>(null);

  const run = async () => {
    if (!isDesktopRuntime) {
      setError(new VelmorError('DesktopRuntimeRequired', "Velmor's engines run natively in the desktop app."));
      return;
    }
    const bundle = await openFileDialog({
      title: 'Choose a signed definitions bundle (.json)',
      filters: [{ name: 'Definitions bundle', extensions: ['json'] }],
    });
    if (bundle === null) return;
    const signature = await openFileDialog({
      title: 'Choose the matching signature file (.sig)',
      filters: [{ name: 'Signature', extensions: ['sig'] }],
    });
    if (signature === null) return;
    setBusy(true);
    try {
      const installed = await securityApi.importDefinitions(bundle, signature);
      setResult(installed);
      toast.success(`Threat definitions ${installed.version} installed`, { description: `${formatNumber(installed.entries)} signed entries.` });
    } catch (reason) {
      setError(VelmorError.from(reason));
    }
  };

  const start = async () => {
    setError(null);
    setResult(null);
    try {
      await run();
    } catch (reason) {
      setError(VelmorError.from(reason));
    } finally {
      setBusy(false);
      void queryClient.invalidateQueries({ queryKey: securityKeys.all });
    }
  };
  return { busy, result, error, start };
}

export function ThreatDefinitionsCard() {
  const status = useQuery(securityStatusQuery);
  const definitions = useDefinitionsImport();
  return (
    <Card>
      <CardHeader title="Threat definitions" subtitle="Only bundles signed with Velmor's trusted key are installed." />
      <div className="flex flex-col gap-3 p-4">
        <div className="flex items-center gap-3">
          <IconTile icon={<FileKey className="size-4" />} tone="violet" />
          {status.isPending ? (
            <div className="flex flex-col gap-1.5">
              <Skeleton className="h-6 w-16" />
              <Skeleton className="h-3.5 w-48" />
            </div>
          ) : status.data === undefined ? (
            <p className="text-text-2">Definition status unavailable.</p>
          ) : (
            <div>
              <div className="tabular text-[22px] leading-tight font-semibold">{formatNumber(status.data.definitionsCount)}</div>
              <div className="text-[12.5px] text-text-3">Version: {status.data.definitionsVersion ?? BUILT_IN_DEFINITIONS}</div>
            </div>
          )}
        </div>
        <p className="text-[12.5px] text-text-3">
          Each bundle's Ed25519 signature is verified before it's read, and older versions are refused. Builds without a trusted signing key
          cannot install definitions.
        </p>
        <div>
          <Button icon={<Upload aria-hidden className="size-3.5" />} loading={definitions.busy} onClick={() => void definitions.start()}>
            Import signed definitions…
          </Button>
        </div>
        {definitions.result !== null && (
          <div role="status" className="flex items-start gap-2 rounded-[8px] border border-l-[3px] border-border border-l-success bg-surface p-3">
            <CircleCheck aria-hidden className="mt-0.5 size-4 shrink-0 text-success" />
            <p>
              Installed definitions <strong>{definitions.result.version}</strong> with {formatNumber(definitions.result.entries)} signed entries.
            </p>
          </div>
        )}
        {definitions.error !== null && <DefinitionsImportError error={definitions.error} />}
      </div>
    </Card>
  );
}

function AlertBox({ icon, title, children }: { icon: ReactNode; title: string; children: string }) {
  return (
    <div role="alert" className="flex gap-2 rounded-[8px] border border-l-[3px] border-border border-l-danger bg-danger-soft p-3">
      <span className="mt-0.5 shrink-0 text-danger">{icon}</span>
      <div>
        <div className="font-semibold">{title}</div>
        <p className="text-text-2">{children}</p>
      </div>
    </div>
  );
}

export function DefinitionsImportError({ error }: { error: VelmorError }) {
  if (error.kind === 'SignatureInvalid') {
    return (
      <AlertBox icon={<ShieldX aria-hidden className="size-4" />} title="Signature verification failed">
        These definitions were not installed. The bundle is unsigned, was modified, or was signed by an untrusted key. The rejection was recorded
        in Threat History.
      </AlertBox>
    );
  }
  if (error.kind === 'NotYetAvailable') {
    return (
      <AlertBox icon={<FileKey aria-hidden className="size-4" />} title="Definition updates not yet available in this build">
        This build of Velmor has no trusted signing key configured, so it cannot install definition bundles. The built-in EICAR test signature
        remains active.
      </AlertBox>
    );
  }
  return <InlineError error={error} />;
}
