// The system permissions the program can use: each one's state, what it gives
// access to and how it helps, and a way to the settings pane that grants it.
// Reading the list never asks the user for anything.
import { useQuery } from '@tanstack/react-query';
import { Bell, ExternalLink, FolderLock, HardDrive, KeyRound, KeySquare, Lock, RefreshCw, ShieldEllipsis } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { appApi, type PermissionStatus } from '../../api/app';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Card, IconTile, PageFrame, PageHeader } from '../../components/ui/frames';
import { ErrorState, InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { VelmorError } from '../../lib/bridge';
import { formatRelativeTime } from '../../lib/format';
import { PermissionStateMeta, permissionTileTone, permissionsSummary } from './privacy-model';
import { permissionsQuery } from './queries';

const permissionIcons: Readonly<Record<string, ReactNode>> = {
  full_disk_access: <HardDrive className="size-4" />,
  files_and_folders: <FolderLock className="size-4" />,
  notifications: <Bell className="size-4" />,
  keychain: <KeyRound className="size-4" />,
  endpoint_security: <ShieldEllipsis className="size-4" />,
};

function permissionIcon(id: string): ReactNode {
  return Object.hasOwn(permissionIcons, id) ? permissionIcons[id] : <Lock className="size-4" />;
}

export function PermissionsPage() {
  const list = useQuery(permissionsQuery);
  const checkAgain = (
    <Button
      icon={<RefreshCw aria-hidden className="size-3.5" />}
      loading={list.isFetching && !list.isPending}
      disabled={list.isPending && list.isFetching}
      onClick={() => void list.refetch()}
    >
      Check again
    </Button>
  );
  return (
    <PageFrame>
      <PageHeader
        icon={<KeySquare className="size-5" />}
        title="Permissions"
        description="Velmor works without any of these. Each one is optional and unlocks more complete results."
        actions={checkAgain}
      />
      <PermissionsBody list={list.data} error={list.isError ? list.error : null} receivedAt={list.dataUpdatedAt} onRetry={() => void list.refetch()} />
    </PageFrame>
  );
}

// receivedAt: when the list last arrived, in milliseconds since the epoch.
type BodyProps = { list: PermissionStatus[] | undefined; error: unknown; receivedAt: number; onRetry: () => void };

function PermissionsBody({ list, error, receivedAt, onRetry }: BodyProps) {
  if (error !== null) {
    return (
      <Card>
        <ErrorState error={error} onRetry={onRetry} />
      </Card>
    );
  }
  if (list === undefined) {
    return (
      <div role="status" aria-busy="true" aria-label="Loading" className="flex flex-col gap-3">
        {[0, 1, 2].map((row) => (
          <Card key={row} className="p-4">
            <Skeleton className="h-5 w-1/3" />
            <Skeleton className="mt-2 h-3 w-2/3" />
          </Card>
        ))}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-baseline gap-2 text-[13px]">
        <p aria-live="polite" className="flex-1 text-text-2">
          {permissionsSummary(list)}
        </p>
        <span className="text-[12px] text-text-3">Checked {formatRelativeTime(receivedAt / 1000).toLowerCase()}</span>
      </div>
      {list.length === 0 ? (
        <Card className="p-6 text-center text-text-2">No permissions were reported by Velmor's core.</Card>
      ) : (
        list.map((permission) => <PermissionCard key={permission.id} permission={permission} />)
      )}
    </div>
  );
}

const OPEN_SETTINGS = 'Open Settings';

function PermissionCard({ permission }: { permission: PermissionStatus }) {
  const meta = PermissionStateMeta[permission.state];
  const opener = usePaneOpener(permission.settingsPane);
  return (
    <Card role="group" aria-label={permission.name} className="flex flex-col gap-3 p-4">
      <div className="flex flex-wrap items-start gap-3">
        <IconTile icon={permissionIcon(permission.id)} tone={permissionTileTone(permission.state)} />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h2 className="text-[15px] font-semibold">{permission.name}</h2>
            <Badge tone={meta.tone}>{meta.badge}</Badge>
            <Badge tone="neutral">{permission.required ? 'Required' : 'Optional'}</Badge>
          </div>
          <p className="mt-1 text-[13px] text-text-2">{permission.why}</p>
        </div>
        {permission.settingsPane !== null && (
          <Button
            size="sm"
            variant={permission.state === 'granted' ? 'ghost' : 'secondary'}
            loading={opener.opening}
            icon={<ExternalLink aria-hidden className="size-3.5" />}
            aria-label={`${OPEN_SETTINGS} for ${permission.name}`}
            onClick={() => void opener.open()}
          >
            {OPEN_SETTINGS}
          </Button>
        )}
      </div>
      {opener.error !== null && <InlineError error={opener.error} />}
      <div className="grid gap-3 md:grid-cols-2">
        <InfoBox title="What Velmor accesses" text={permission.accesses} />
        <InfoBox title="How it helps" text={permission.improves} />
      </div>
      {/* The note of a refusal sends the user to Settings: only where there is a page to open. */}
      {meta.note !== null && (permission.state !== 'denied' || permission.settingsPane !== null) && (
        <p className="text-[12px] text-text-3">{meta.note}</p>
      )}
    </Card>
  );
}

function InfoBox({ title, text }: { title: string; text: string }) {
  return (
    <div className="rounded-[8px] border border-border bg-surface-2 p-3">
      <div className="text-[11px] font-semibold tracking-wide text-text-3 uppercase">{title}</div>
      <p className="mt-1 text-[13px]">{text}</p>
    </div>
  );
}

// A failure stays in the card until the next attempt; success changes
// nothing here: the user comes back and checks again.
function usePaneOpener(pane: string | null) {
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<VelmorError | null>(null);
  const open = async () => {
    if (pane === null) return;
    setError(null);
    setOpening(true);
    try {
      await appApi.openPrivacySettings(pane);
    } catch (reason) {
      setError(VelmorError.from(reason));
    } finally {
      setOpening(false);
    }
  };
  return { opening, error, open };
}
