// Stand-ins for the pages of this build: each names its page and says it is
// not available yet. The scan pages also show the job their kind follows, so
// the job store can be watched end to end; none of them starts a job.
import { useQueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { toast } from 'sonner';
import { appApi, type Settings } from '../api/app';
import { productName, productSlogan } from '../app/brand';
import { allNavGroups } from '../app/navigation';
import { Button } from '../components/ui/button';
import { Card, Logo, PageFrame, PageHeader } from '../components/ui/frames';
import { useAutostart, useJob, type JobEntry } from '../features/jobs';
import { settingsQuery } from '../features/settings/use-settings';
import { describeError } from '../lib/errors';
import { formatNumber } from '../lib/format';

const NOT_AVAILABLE = 'This page is not available in this build yet.';

function iconFor(route: string): ReactNode {
  const entry = allNavGroups.flatMap((group) => group.entries).find((candidate) => candidate.route === route);
  if (entry === undefined) return undefined;
  const Icon = entry.icon;
  return <Icon className="size-5" />;
}

function Placeholder({ title, route, children }: { title: string; route: string; children?: ReactNode }) {
  return (
    <PageFrame>
      <PageHeader title={title} description={NOT_AVAILABLE} icon={iconFor(route)} />
      {children}
    </PageFrame>
  );
}

// "completed · comparing images · 12 files scanned"
export function followedJobText(job: Pick<JobEntry, 'status' | 'progress'>): string {
  const parts: string[] = [job.status];
  if (job.progress !== null) {
    const files = job.progress.filesScanned;
    parts.push(job.progress.phase, `${formatNumber(files)} ${files === 1 ? 'file' : 'files'} scanned`);
  }
  return parts.join(' · ');
}

function ScanPlaceholder({ title, route, kind }: { title: string; route: string; kind: string }) {
  const { job, running } = useJob(kind);
  const [requested, setRequested] = useState(false);
  useAutostart(kind, true, running, () => setRequested(true));
  return (
    <Placeholder title={title} route={route}>
      {(job !== null || requested) && (
        <Card className="flex flex-col gap-1 p-4 text-text-2">
          {job !== null && (
            <p>
              Last scan: <span data-testid="followed-job" className="text-text">{followedJobText(job)}</span>
            </p>
          )}
          {requested && <p data-testid="autostart-requested">Scan requested on arrival</p>}
        </Card>
      )}
    </Placeholder>
  );
}

export function OnboardingPage() {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const finish = async () => {
    setBusy(true);
    try {
      await appApi.completeOnboarding();
      client.setQueryData<Settings>(settingsQuery.queryKey, (current) =>
        current === undefined ? current : { ...current, onboardingCompleted: true },
      );
      void client.invalidateQueries({ queryKey: settingsQuery.queryKey });
      void navigate('/', { replace: true });
    } catch (reason) {
      const { title, description } = describeError(reason);
      toast.error(title, { description });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex h-full items-center justify-center overflow-y-auto bg-bg p-8">
      <div className="flex max-w-md flex-col items-center gap-3 text-center">
        <Logo size={56} />
        <h1 className="text-[26px] font-semibold">Welcome to {productName}</h1>
        <p className="text-text-2">{productSlogan}</p>
        <p className="text-text-3">The guided setup is not available in this build yet.</p>
        <Button variant="primary" size="lg" loading={busy} onClick={() => void finish()} className="mt-2">
          Continue
        </Button>
      </div>
    </div>
  );
}

export const HomePage = () => <Placeholder title="Home" route="/" />;
export const AssistantPage = () => <Placeholder title="AI Assistant" route="/assistant" />;
export const SmartCleanPage = () => <ScanPlaceholder title="Smart Clean" route="/clean/smart" kind="smart_clean" />;
export const LargeFilesPage = () => <ScanPlaceholder title="Large Files" route="/clean/large-files" kind="large_files" />;
export const DuplicatesPage = () => <ScanPlaceholder title="Duplicates" route="/clean/duplicates" kind="duplicates" />;
export const OldFilesPage = () => <ScanPlaceholder title="Old Files" route="/clean/old-files" kind="old_files" />;
export const DeveloperCleanPage = () => (
  <ScanPlaceholder title="Developer Clean" route="/clean/developer" kind="developer" />
);
export const ApplicationsPage = () => <Placeholder title="Applications" route="/clean/applications" />;
export const CleanupHistoryPage = () => <Placeholder title="Cleanup History" route="/clean/history" />;
export const FilesPage = () => <Placeholder title="Files" route="/organize/files" />;
export const DownloadsPage = () => <Placeholder title="Downloads" route="/organize/downloads" />;
export const PhotosPage = () => <Placeholder title="Photos" route="/organize/photos" />;
export const DocumentsPage = () => <Placeholder title="Documents" route="/organize/documents" />;
export const SecurityCenterPage = () => <Placeholder title="Security Center" route="/protect/security" />;
export const MalwareScanPage = () => <Placeholder title="Malware Scan" route="/protect/scan" />;
export const StartupItemsPage = () => <Placeholder title="Startup Items" route="/protect/startup" />;
export const NetworkActivityPage = () => <Placeholder title="Network Activity" route="/protect/network" />;
export const QuarantinePage = () => <Placeholder title="Quarantine" route="/protect/quarantine" />;
export const ThreatHistoryPage = () => <Placeholder title="Threat History" route="/protect/history" />;
export const PasswordVaultPage = () => <Placeholder title="Password Vault" route="/vault" />;
export const PasswordHealthPage = () => <Placeholder title="Password Health" route="/vault/health" />;
export const SecureNotesPage = () => <Placeholder title="Secure Notes" route="/vault/notes" />;
export const IdentitiesPage = () => <Placeholder title="Identities" route="/vault/identities" />;
export const PasskeysPage = () => <Placeholder title="Passkeys" route="/vault/passkeys" />;
export const PrivacyCenterPage = () => <Placeholder title="Privacy Center" route="/privacy" />;
export const PermissionsPage = () => <Placeholder title="Permissions" route="/privacy/permissions" />;
export const AccountPage = () => <Placeholder title="Account" route="/account" />;
export const SettingsPage = () => <Placeholder title="Settings" route="/settings" />;
