// The steps that explain: what the program does, and how it protects.
import { Lock, ShieldCheck, Sparkles } from 'lucide-react';
import type { ReactNode } from 'react';
import { Badge } from '../../components/ui/badges';
import { Switch } from '../../components/ui/controls';
import { Card, IconTile } from '../../components/ui/frames';
import { Callout, InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { isFeatureEnabled } from '../../lib/edition';
import { useSettings } from '../settings/use-settings';

const allPillars: readonly { title: string; icon: ReactNode; text: string; promise: string; needs?: 'vault' }[] = [
  {
    title: 'Clean',
    icon: <Sparkles className="size-4" />,
    text: 'Find caches, large and old files, duplicates and developer junk.',
    promise: 'Everything goes to the Trash first and can be undone.',
  },
  {
    title: 'Protect',
    icon: <ShieldCheck className="size-4" />,
    text: 'Scan for malware on demand with signed definitions.',
    promise: 'Anything suspicious is quarantined, never silently deleted.',
  },
  {
    title: 'Manage',
    icon: <Lock className="size-4" />,
    text: 'Keep passwords, cards and notes in Velmor Vault.',
    promise: 'Encrypted with a key only your master password unlocks.',
    needs: 'vault',
  },
];
// An edition without the vault does not promise one.
const pillars = allPillars.filter((pillar) => pillar.needs === undefined || isFeatureEnabled(pillar.needs));

const privacyPromise = isFeatureEnabled('ai')
  ? 'Your files are analyzed on this computer. File contents and vault data are never sent to Velmor AI, and every network request is listed in the Privacy Center.'
  : 'Your files are analyzed on this computer, and every network request is listed in the Privacy Center.';

export function UnderstandStep() {
  return (
    <div className="flex flex-col gap-4">
      <ul className="flex flex-col gap-3">
        {pillars.map((pillar) => (
          <li key={pillar.title}>
            <Card className="flex items-start gap-3 p-4">
              <IconTile icon={pillar.icon} />
              <div>
                <h3 className="text-[15px] font-semibold">{pillar.title}</h3>
                <p className="mt-0.5 text-text-2">{pillar.text}</p>
                <p className="mt-0.5 font-medium">{pillar.promise}</p>
              </div>
            </Card>
          </li>
        ))}
      </ul>
      <Callout tone="success" title="Our privacy promise">
        {privacyPromise}
      </Callout>
    </div>
  );
}

function CapabilityCard({ title, badge, children }: { title: string; badge: ReactNode; children: string }) {
  return (
    <Card className="flex flex-col gap-2 p-4">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="text-[15px] font-semibold">{title}</h3>
        {badge}
      </div>
      <p className="text-[13px] text-text-2">{children}</p>
    </Card>
  );
}

// busy: an exit is on its way; a write sent now could carry the settings
// from before onboarding was completed.
export function SecurityStep({ busy }: { busy: boolean }) {
  return (
    <div className="flex flex-col gap-4">
      <div className="grid gap-3 sm:grid-cols-2">
        <CapabilityCard title="On-demand scanning" badge={<Badge tone="success">Available</Badge>}>
          Quick, full and custom scans run whenever you choose, entirely on this computer.
        </CapabilityCard>
        <CapabilityCard title="Real-time protection" badge={<Badge tone="neutral">Not yet available</Badge>}>
          {"Requires a privileged file-access monitor (fanotify), which Velmor doesn't ship yet."}
        </CapabilityCard>
      </div>
      <ScanDownloadsSetting busy={busy} />
    </div>
  );
}

function ScanDownloadsSetting({ busy }: { busy: boolean }) {
  const { settings, error, update } = useSettings();
  if (settings === undefined) {
    if (error !== null) return <InlineError error={error} />;
    return <Skeleton className="h-16 w-full" />;
  }
  return (
    <Card className="flex items-center gap-4 p-4">
      <div className="min-w-0 flex-1">
        <h3 className="text-[15px] font-semibold">Scan Downloads when Velmor opens</h3>
        <p className="mt-0.5 text-[13px] text-text-2">A quick check of new downloads each launch.</p>
      </div>
      <Switch
        label="Scan Downloads on launch"
        checked={settings.security.scanDownloadsOnLaunch}
        disabled={busy}
        onChange={(checked) =>
          void update((current) => ({ ...current, security: { ...current.security, scanDownloadsOnLaunch: checked } }))
        }
      />
    </Card>
  );
}
