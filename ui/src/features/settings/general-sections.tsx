// The sections about the program itself: General, Appearance, Notifications,
// Permissions, Scanning, Cleanup, Updates, Advanced and About.
import { useQuery } from '@tanstack/react-query';
import { ShieldCheck, Sparkles } from 'lucide-react';
import { Link, useNavigate } from 'react-router';
import { toast } from 'sonner';
import { type PermissionState, type Settings, type Theme } from '../../api/app';
import { scansApi } from '../../api/scans';
import { RootPicker } from '../../components/root-picker';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { SegmentedControl, Switch } from '../../components/ui/controls';
import { Card, SettingRow } from '../../components/ui/frames';
import { Callout, ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import type { Tone } from '../../components/ui/tone';
import { useAppInfo } from '../../lib/app-info';
import { productName, productSlogan } from '../../lib/brand';
import { describeError } from '../../lib/errors';
import { permissionsQuery } from '../privacy/queries';
import { ChoiceList, Group, NotYetAvailableRow, SectionHeading, type RecordSectionProps } from './blocks';
import { formatAgeDays, formatGigabytes, formatMegabytes, largeFileSizesMb, oldFileAgesDays, reclaimableThresholdsGb } from './choices';
import { NotificationPermissionRow } from './notification-permission';
import { privacyModeOption } from './privacy-modes';
import { useOpenSection } from './sections';

const themeLabels: Record<Theme, string> = { system: 'System', dark: 'Dark', light: 'Light' };

function VersionText() {
  const info = useAppInfo();
  if (info.isPending && !info.isError) return <Skeleton className="h-4 w-16" />;
  return <span className="text-[13px] text-text-2 tabular-nums">{info.data?.version ?? '—'}</span>;
}

function ChevronButton({ children, onClick }: { children: string; onClick: () => void }) {
  return (
    <Button variant="ghost" size="sm" onClick={onClick}>
      {`${children} ›`}
    </Button>
  );
}

export function GeneralSection({ settings }: RecordSectionProps) {
  const open = useOpenSection();
  const navigate = useNavigate();
  const mode = privacyModeOption(settings.privacyMode);
  return (
    <div>
      <SectionHeading title="General" description="An overview of how velmor one is set up on this computer." />
      <Group>
        <SettingRow label="Version" description="velmor one for Linux" control={<VersionText />} />
        <SettingRow label="AI privacy mode" description={mode.summary} control={<ChevronButton onClick={() => open('ai')}>{mode.label}</ChevronButton>} />
        <SettingRow label="Appearance" control={<ChevronButton onClick={() => open('appearance')}>{themeLabels[settings.theme]}</ChevronButton>} />
      </Group>
      <Group title="Setup">
        <SettingRow
          label="Setup assistant"
          description="Walk through permissions, AI, security and Velmor Vault again."
          control={
            <Button size="sm" icon={<Sparkles aria-hidden className="size-3.5" />} onClick={() => navigate('/onboarding')}>
              Open Setup
            </Button>
          }
        />
      </Group>
    </div>
  );
}

const themeOptions: readonly { value: Theme; label: string }[] = [
  { value: 'light', label: ' Light' },
  { value: 'dark', label: ' Dark' },
  { value: 'system', label: ' System' },
];

export function AppearanceSection({ settings, update }: RecordSectionProps) {
  return (
    <div>
      <SectionHeading title="Appearance" description="Velmor follows your computer by default." />
      <Group>
        <SettingRow
          label="Theme"
          control={
            <SegmentedControl
              label="Theme"
              value={settings.theme}
              options={themeOptions}
              onChange={(theme) => void update((current) => ({ ...current, theme }))}
            />
          }
        />
      </Group>
    </div>
  );
}

type NotificationSwitch = { field: 'scanCompleted' | 'securityAlerts' | 'passwordAlerts'; label: string; description?: string };
const alertSwitches: readonly NotificationSwitch[] = [
  { field: 'scanCompleted', label: 'Scan completed' },
  { field: 'securityAlerts', label: 'Security alerts', description: 'Threats found and files quarantined.' },
  { field: 'passwordAlerts', label: 'Password alerts', description: 'Weak, reused or breached passwords.' },
];

export function NotificationsSection({ settings, update }: RecordSectionProps) {
  const { notifications } = settings;
  const set = <K extends keyof Settings['notifications']>(field: K) => (value: Settings['notifications'][K]) =>
    void update((current) => ({ ...current, notifications: { ...current.notifications, [field]: value } }));
  return (
    <div>
      <SectionHeading title="Notifications" description="Velmor only notifies you about things you'd want to act on." />
      <Group title="System permission">
        <NotificationPermissionRow />
      </Group>
      <Group>
        <SettingRow label="Enable notifications" control={<Switch label="Enable notifications" checked={notifications.enabled} onChange={set('enabled')} />} />
        {alertSwitches.map(({ field, label, description }) => (
          <SettingRow
            key={field}
            label={label}
            description={description}
            // Off with notifications, yet each keeps its own value for when they come back.
            control={<Switch label={label} checked={notifications[field]} disabled={!notifications.enabled} onChange={set(field)} />}
          />
        ))}
        <SettingRow
          label="Reclaimable space alert"
          description="Notify when safe-to-clean data grows beyond this size."
          control={
            <ChoiceList
              label="Reclaimable threshold"
              value={notifications.reclaimableThresholdGb}
              options={reclaimableThresholdsGb}
              format={formatGigabytes}
              onChange={set('reclaimableThresholdGb')}
            />
          }
        />
      </Group>
    </div>
  );
}

const permissionBadges: Record<PermissionState, { tone: Tone; label: string }> = {
  granted: { tone: 'success', label: 'Granted' },
  denied: { tone: 'warning', label: 'Not granted' },
  unknown: { tone: 'neutral', label: 'Unknown' },
  not_applicable: { tone: 'neutral', label: 'Not needed' },
  not_yet_available: { tone: 'neutral', label: 'Not yet available' },
};

export function PermissionsSection() {
  const permissions = useQuery(permissionsQuery);
  return (
    <div>
      <SectionHeading title="Permissions" description="Velmor works without special permissions; granting them makes results more complete." />
      <Group>
        {permissions.isPending && !permissions.isError ? (
          <div role="status" aria-label="Loading permissions" className="flex flex-col gap-3 py-4">
            <Skeleton className="h-4 w-2/3" />
            <Skeleton className="h-4 w-1/2" />
          </div>
        ) : permissions.data === undefined ? (
          <ErrorState error={permissions.error} onRetry={() => void permissions.refetch()} />
        ) : (
          permissions.data.map((permission) => {
            const badge = permissionBadges[permission.state];
            return <SettingRow key={permission.id} label={permission.name} description={permission.improves} control={<Badge tone={badge.tone}>{badge.label}</Badge>} />;
          })
        )}
      </Group>
      <Link to="/privacy/permissions" className="text-[13px] font-medium text-accent hover:underline">
        Manage permissions ›
      </Link>
    </div>
  );
}

export function ScanningSection({ settings, update }: RecordSectionProps) {
  const set = <K extends keyof Settings['scanning']>(field: K) => (value: Settings['scanning'][K]) =>
    void update((current) => ({ ...current, scanning: { ...current.scanning, [field]: value } }));
  return (
    <div>
      <SectionHeading title="Scanning" description="Defaults for Large Files, Old Files and Developer Clean." />
      <Group>
        <SettingRow
          label="Include hidden files"
          description="Scan dot-files and hidden folders. Protected system locations are always skipped."
          control={<Switch label="Include hidden files" checked={settings.scanning.includeHiddenFiles} onChange={set('includeHiddenFiles')} />}
        />
        <SettingRow
          label="Large file minimum size"
          control={
            <ChoiceList
              label="Large file minimum size"
              value={settings.scanning.largeFileMinMb}
              options={largeFileSizesMb}
              format={formatMegabytes}
              onChange={set('largeFileMinMb')}
            />
          }
        />
        <SettingRow
          label="Old files not opened in"
          control={
            <ChoiceList label="Old file age" value={settings.scanning.oldFileDays} options={oldFileAgesDays} format={formatAgeDays} onChange={set('oldFileDays')} />
          }
        />
      </Group>
      <Group title="Locations">
        <div className="flex flex-col gap-4 py-4">
          <RootPicker label="Large and old file locations" roots={settings.scanning.largeFileRoots} onChange={set('largeFileRoots')} />
          <div className="flex flex-col gap-1">
            <RootPicker label="Developer project folders" roots={settings.scanning.developerProjectRoots} onChange={set('developerProjectRoots')} />
            <p className="text-[12px] text-text-3">Developer Clean looks for build artifacts (node_modules, target, DerivedData…) inside these folders.</p>
          </div>
        </div>
      </Group>
    </div>
  );
}

export function CleanupSection({ settings, update }: RecordSectionProps) {
  return (
    <div>
      <SectionHeading title="Cleanup" description="How Velmor removes files. Cleanups move items to the Trash and can be undone from Cleanup History." />
      <Group>
        <SettingRow
          label="Automatic safe cleanup"
          description="Off by default. When on, only items rated Safe could be cleaned without asking. Items needing review or in protected locations always require your confirmation."
          control={
            <Switch
              label="Automatic safe cleanup"
              checked={settings.automaticSafeCleanup}
              onChange={(automaticSafeCleanup) => void update((current) => ({ ...current, automaticSafeCleanup }))}
            />
          }
        />
      </Group>
      <Callout tone="warning" title="This preference is not acted on yet">
        It will only be honoured by scheduled cleaning, which is not yet available. Today Velmor never cleans anything automatically — every cleanup
        starts with your confirmation.
      </Callout>
    </div>
  );
}

export function UpdatesSection() {
  return (
    <div>
      <SectionHeading title="Updates" />
      <Group>
        <NotYetAvailableRow
          title="Application updates"
          description="Automatic, signed app updates are planned. For now, download new versions of velmor one manually."
        />
        <SettingRow
          label="Threat definitions"
          description="Security definitions are installed only from cryptographically signed bundles and verified before use."
          control={
            <Link to="/protect/security" className="text-[13px] font-medium text-accent hover:underline">
              Security Center ›
            </Link>
          }
        />
      </Group>
    </div>
  );
}

async function reveal(path: string) {
  try {
    await scansApi.reveal(path);
  } catch (error) {
    const { title, description } = describeError(error);
    toast.error(title, { description });
  }
}

function FolderText({ path }: { path: string }) {
  return <span className="selectable font-mono text-[12px] break-all">{path}</span>;
}

export function AdvancedSection() {
  const info = useAppInfo();
  return (
    <div>
      <SectionHeading title="Advanced" description="Diagnostics for troubleshooting. Nothing here is sent anywhere." />
      {info.data !== undefined ? (
        <Group>
          <SettingRow
            label="Data folder"
            description={<FolderText path={info.data.dataDir} />}
            control={<Button size="sm" onClick={() => void reveal(info.data.dataDir)}>Reveal</Button>}
          />
          <SettingRow
            label="Logs"
            description={<FolderText path={info.data.logDir} />}
            control={<Button size="sm" onClick={() => void reveal(info.data.logDir)}>Reveal Logs</Button>}
          />
          <SettingRow label="Database schema version" control={<span className="text-[13px] tabular-nums">{info.data.schemaVersion}</span>} />
          <SettingRow label="Build" control={<span className="text-[13px]">{info.data.debug ? 'Debug' : 'Release'}</span>} />
        </Group>
      ) : info.isPending && !info.isError ? (
        <div role="status" aria-label="Loading diagnostics" className="flex flex-col gap-3">
          <Skeleton className="h-24 w-full" />
        </div>
      ) : (
        <ErrorState error={info.error} onRetry={() => void info.refetch()} />
      )}
    </div>
  );
}

export function AboutSection() {
  const info = useAppInfo();
  return (
    <Card className="mx-auto flex max-w-[460px] flex-col items-center gap-2 px-8 py-10 text-center">
      <span aria-hidden className="mb-2 inline-flex size-14 items-center justify-center rounded-[14px] bg-accent-soft text-accent">
        <ShieldCheck className="size-7" />
      </span>
      <h2 className="text-[20px] font-semibold">{productName}</h2>
      <p className="text-[13px] text-text-2">{productSlogan}</p>
      <p className="text-[12px] text-text-3 tabular-nums">Version {info.data?.version ?? '—'}</p>
      <p className="mt-2 text-[13px] text-text-2">
        Your files are analyzed on this computer. Velmor Vault is encrypted with a key only your master password can unlock.
      </p>
    </Card>
  );
}

