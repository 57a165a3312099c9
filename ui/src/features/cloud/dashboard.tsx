// The signed-in dashboard: the account, the vault backup and sync, the
// signed-in devices and the danger zone.
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { Laptop, LogOut, Monitor, RefreshCw, RotateCcw, ShieldCheck, Smartphone, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { toast } from 'sonner';
import { cloudApi, type CloudSession, type CloudStatus, type ConflictSummary, type SyncReport } from '../../api/cloud';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { ConfirmDialog, TypedConfirmDialog } from '../../components/ui/dialogs';
import { Card, CardBody, CardHeader } from '../../components/ui/frames';
import { Callout } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { VelmorError } from '../../lib/bridge';
import { describeError } from '../../lib/errors';
import { formatRelativeTime } from '../../lib/format';
import { useSensitiveAction } from '../../lib/use-sensitive-action';
import { useVaultStatus, vaultConflictsQuery, vaultKeys } from '../vault/queries';
import { Avatar, ConnectionAwareError, FormError, PasswordField, useAttempt } from './account-kit';
import { conflictSentence, integrityTitle, orderSessions, platformName, platformShape, rollbackText, syncOutcomeText } from './account-text';
import { cloudKeys, cloudSessionsQuery } from './queries';

const linkClass = 'font-medium text-accent hover:underline';

function errorToast(error: unknown) {
  const { title, description } = describeError(error);
  toast.error(title, { description });
}

function markVaultAndCloudStale(client: QueryClient) {
  void client.invalidateQueries({ queryKey: vaultKeys.all });
  void client.invalidateQueries({ queryKey: cloudKeys.all });
}

// After sign-out or deletion: the device list belongs to the ended session.
function forgetSession(client: QueryClient) {
  client.removeQueries({ queryKey: cloudSessionsQuery.queryKey });
  void client.invalidateQueries({ queryKey: cloudKeys.all });
}

export function Dashboard({ status }: { status: CloudStatus }) {
  return (
    <div className="flex flex-col gap-5">
      <AccountCard status={status} />
      <div className="grid gap-5 lg:grid-cols-2">
        <SyncCard status={status} />
        <DevicesCard />
      </div>
      <DangerZone />
    </div>
  );
}

function AccountCard({ status }: { status: CloudStatus }) {
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const email = status.account?.email ?? null;
  const signOut = async () => {
    setBusy(true);
    try {
      await cloudApi.logout();
      toast.success('Signed out', { description: 'Your vault stays on this computer and keeps working.' });
    } catch (error) {
      errorToast(error);
    } finally {
      setBusy(false);
      forgetSession(client);
    }
  };
  return (
    <Card className="flex flex-wrap items-center gap-4 p-5">
      <Avatar email={email} size="lg" />
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <h2 className="truncate text-[17px] font-semibold">{email ?? 'velmor one account'}</h2>
          {status.account?.emailVerified ? <Badge tone="success">Verified</Badge> : <Badge tone="warning">Email not verified</Badge>}
        </div>
        <p className="text-text-2">Signed in to velmor one on this computer</p>
      </div>
      <Button icon={<LogOut aria-hidden className="size-3.5" />} loading={busy} onClick={() => void signOut()}>
        Sign out
      </Button>
    </Card>
  );
}

type SyncOutcome = { report: SyncReport } | { error: unknown } | null;

function SyncCard({ status }: { status: CloudStatus }) {
  const client = useQueryClient();
  const vault = useVaultStatus();
  const [outcome, setOutcome] = useState<SyncOutcome>(null);
  const [running, setRunning] = useState(false);
  const { sync, account } = status;
  const integrityFailures = vault.data?.integrityFailures ?? 0;

  const syncNow = async () => {
    setOutcome(null);
    setRunning(true);
    try {
      const report = await cloudApi.syncVault();
      setOutcome({ report });
      toast.success(syncOutcomeText(report));
    } catch (error) {
      setOutcome({ error });
    } finally {
      setRunning(false);
      markVaultAndCloudStale(client);
    }
  };

  return (
    <Card className="flex flex-col">
      <CardHeader
        title="Vault backup & sync"
        subtitle="End-to-end encrypted"
        action={<ShieldCheck aria-label="End-to-end encrypted" className="size-5 text-success" />}
      />
      <CardBody className="flex flex-1 flex-col gap-4">
        <p className="text-[13px] text-text-2">
          {"Your vault is encrypted on this computer with your vault master password before it's uploaded. velmor one only stores encrypted data and can't read it — your account password can't unlock it either. If you lose your master password, the vault can't be recovered."}
        </p>
        <dl className="grid grid-cols-2 gap-3">
          <Figure label="Last sync" value={formatRelativeTime(sync.lastSyncAt)} />
          <Figure label="Pending changes" value={sync.pendingChanges === 0 ? 'None' : String(sync.pendingChanges)} />
        </dl>
        {sync.conflicts > 0 && <ConflictPanel count={sync.conflicts} />}
        {integrityFailures > 0 && (
          <Callout tone="danger" title={integrityTitle(integrityFailures)}>
            {integrityFailures === 1 ? 'It is' : 'They are'} hidden because the data may have been tampered with or damaged. Your other items are safe.
          </Callout>
        )}
        {sync.linkedAccountId !== null && account !== null && sync.linkedAccountId !== account.id && (
          <Callout tone="warning">
            {"This computer's vault is linked to a different velmor one account. Sign in with that account to sync it."}
          </Callout>
        )}
        {outcome !== null && 'report' in outcome && <SyncReportNotice report={outcome.report} />}
        {outcome !== null && 'error' in outcome && <SyncErrorNotice error={outcome.error} />}
        <div className="mt-auto">
          <Button variant="primary" icon={<RefreshCw aria-hidden className="size-3.5" />} loading={running} onClick={() => void syncNow()}>
            {running ? 'Syncing…' : 'Sync now'}
          </Button>
        </div>
      </CardBody>
    </Card>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-[8px] border border-border bg-surface-2 px-3 py-2">
      <dt className="text-[12px] text-text-3">{label}</dt>
      <dd className="text-[15px] font-semibold">{value}</dd>
    </div>
  );
}

function SyncReportNotice({ report }: { report: SyncReport }) {
  return (
    <>
      <Callout tone="success" role="status" title={syncOutcomeText(report)}>
        {report.action === 'restored_vault' ? (
          <Link to="/vault" className={linkClass}>
            Open Password Vault
          </Link>
        ) : undefined}
      </Callout>
      {report.rollbacksRejected > 0 && (
        <Callout tone="danger" title="Sync protection triggered">
          {rollbackText(report.rollbacksRejected)}
        </Callout>
      )}
    </>
  );
}

function SyncErrorNotice({ error }: { error: unknown }) {
  const converted = VelmorError.from(error);
  const openVault = (
    <Link to="/vault" className={linkClass}>
      Open Password Vault
    </Link>
  );
  switch (converted.kind) {
    case 'CloudConflict':
      return (
        <Callout tone="warning" role="alert" title="Sync paused to protect your data">
          <p>{converted.message}</p>
          <p className="mt-1">Nothing was overwritten. The vault on this computer is unchanged and keeps working.</p>
        </Callout>
      );
    case 'VaultLocked':
      return (
        <Callout role="alert" title="Unlock your vault to sync">
          Sync needs your unlocked vault. {openVault}
        </Callout>
      );
    case 'VaultNotInitialized':
      return (
        <Callout role="alert" title="No vault on this computer yet">
          Create Velmor Vault or restore it from your account. {openVault}
        </Callout>
      );
    default:
      return <ConnectionAwareError error={error} />;
  }
}

// The copies are decrypted data: they are read only while the vault is unlocked.
function ConflictPanel({ count }: { count: number }) {
  const vault = useVaultStatus();
  const unlocked = vault.data !== undefined && vault.data !== null && vault.data.initialized && !vault.data.locked;
  return (
    <div className="flex flex-col gap-2">
      <Callout title={conflictSentence(count)}>Another device changed the same item first; its version was kept and yours was saved here.</Callout>
      {unlocked ? (
        <ConflictList />
      ) : (
        <p className="text-[13px] text-text-2">
          <Link to="/vault" className={linkClass}>
            Unlock your vault
          </Link>{' '}
          to review these copies.
        </p>
      )}
    </div>
  );
}

function ConflictList() {
  const conflicts = useQuery(vaultConflictsQuery);
  if (conflicts.isPending) return <Skeleton className="h-10 w-full" />;
  if (conflicts.isError) return <ConnectionAwareError error={conflicts.error} />;
  return (
    <ul aria-label="Conflict copies" className="flex flex-col divide-y divide-border rounded-[8px] border border-border">
      {conflicts.data.map((copy) => (
        <ConflictRow key={copy.id} copy={copy} />
      ))}
    </ul>
  );
}

function ConflictRow({ copy }: { copy: ConflictSummary }) {
  const client = useQueryClient();
  const [running, setRunning] = useState<'restore' | 'discard' | null>(null);
  const act = async (action: 'restore' | 'discard') => {
    setRunning(action);
    try {
      if (action === 'restore') {
        const item = await cloudApi.restoreConflict(copy.id);
        toast.success('Restored as a separate item', { description: item.title });
      } else {
        await cloudApi.discardConflict(copy.id);
        toast.success('Conflict copy discarded');
      }
    } catch (error) {
      errorToast(error);
    } finally {
      setRunning(null);
      markVaultAndCloudStale(client);
    }
  };
  const title = copy.readable ? (copy.title ?? '') : 'Unreadable copy (failed integrity check)';
  return (
    <li className="flex flex-wrap items-center gap-2 px-3 py-2">
      <div className="min-w-0 flex-1">
        <div className="truncate font-medium">{title}</div>
        <div className="text-[12px] text-text-3">{formatRelativeTime(copy.createdAt)}</div>
      </div>
      {copy.readable && (
        <Button size="sm" icon={<RotateCcw aria-hidden className="size-3.5" />} loading={running === 'restore'} disabled={running !== null} onClick={() => void act('restore')}>
          Restore copy
        </Button>
      )}
      <Button
        size="sm"
        variant="ghost"
        loading={running === 'discard'}
        disabled={running !== null}
        onClick={() => void act('discard')}
        className="hover:text-danger"
      >
        Discard copy
      </Button>
    </li>
  );
}

function DevicesCard() {
  const sessions = useQuery(cloudSessionsQuery);
  return (
    <Card className="flex flex-col">
      <CardHeader title="Devices" subtitle="Where you're signed in to velmor one" />
      <CardBody className="flex flex-col gap-2">
        {sessions.isPending ? (
          <div role="status" aria-label="Loading devices" className="flex flex-col gap-2">
            <Skeleton className="h-12 w-full" />
            <Skeleton className="h-12 w-full" />
          </div>
        ) : sessions.isError ? (
          <div className="flex flex-col items-start gap-2">
            <ConnectionAwareError error={sessions.error} />
            <Button size="sm" onClick={() => void sessions.refetch()}>
              Try again
            </Button>
          </div>
        ) : sessions.data.length === 0 ? (
          <p className="text-text-2">No other devices are signed in.</p>
        ) : (
          <ul aria-label="Devices" className="flex flex-col divide-y divide-border">
            {orderSessions(sessions.data).map((session) => (
              <DeviceRow key={session.id} session={session} />
            ))}
          </ul>
        )}
      </CardBody>
    </Card>
  );
}

const platformIcon = { phone: Smartphone, laptop: Laptop, monitor: Monitor } as const;

function DeviceRow({ session }: { session: CloudSession }) {
  const Icon = platformIcon[platformShape(session.platform)];
  const [confirming, setConfirming] = useState(false);
  return (
    <li className="flex items-center gap-3 py-2.5">
      <span aria-hidden className="inline-flex size-9 shrink-0 items-center justify-center rounded-[8px] bg-surface-2 text-text-2">
        <Icon className="size-4" />
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate font-medium">{session.deviceName ?? 'Unnamed device'}</span>
          {session.current && <Badge tone="accent">This computer</Badge>}
        </div>
        <div className="text-[12px] text-text-3">
          {platformName(session.platform)} · Last active {formatRelativeTime(session.lastUsedAt).toLowerCase()}
        </div>
      </div>
      {!session.current && (
        <>
          <Button size="sm" variant="ghost" aria-label={`Sign out ${session.deviceName ?? 'this device'}`} onClick={() => setConfirming(true)}>
            Sign out
          </Button>
          {confirming && <RevokeDialog session={session} onClose={() => setConfirming(false)} />}
        </>
      )}
    </li>
  );
}

function RevokeDialog({ session, onClose }: { session: CloudSession; onClose: () => void }) {
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);
  const confirm = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await cloudApi.revokeSession(session.id);
      toast.success(`Signed out of ${session.deviceName ?? 'device'}`);
      onClose();
    } catch (error) {
      setFailure(error);
      if (VelmorError.from(error).kind === 'CloudAuth') void client.invalidateQueries({ queryKey: cloudKeys.all });
    } finally {
      setBusy(false);
      void client.invalidateQueries({ queryKey: cloudSessionsQuery.queryKey });
    }
  };
  // The dialog is mounted only while open: closing it drops its error.
  return (
    <ConfirmDialog
      open
      onOpenChange={(open) => !open && onClose()}
      title={`Sign out of ${session.deviceName ?? 'this device'}?`}
      description="That device will need to sign in again to back up or sync its vault. Its local vault is not affected."
      confirmLabel="Sign out device"
      loading={busy}
      busy={busy}
      onConfirm={() => void confirm()}
    >
      {failure !== null && <ConnectionAwareError error={failure} />}
    </ConfirmDialog>
  );
}

const DELETE_LINE_KINDS = ['CloudAuth', 'CloudRejected', 'CloudRateLimited', 'CloudConflict', 'InvalidArgument'] as const;

function DangerZone() {
  const [open, setOpen] = useState(false);
  return (
    <Card className="border-danger/40 p-5">
      <div className="flex flex-wrap items-center gap-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-[15px] font-semibold text-danger">Danger zone</h2>
          <p className="font-medium">Deleting your account can't be undone.</p>
          <p className="mt-1 text-[13px] text-text-2">
            Delete your velmor one account and the encrypted vault backup stored in it. The vault on this computer is kept and keeps working.
          </p>
        </div>
        <Button variant="danger-soft" icon={<Trash2 aria-hidden className="size-3.5" />} onClick={() => setOpen(true)}>
          Delete account
        </Button>
      </div>
      {open && <DeleteAccountDialog onClose={() => setOpen(false)} />}
    </Card>
  );
}

// Mounted only while open, so closing forgets the password, the typed word and the error.
function DeleteAccountDialog({ onClose }: { onClose: () => void }) {
  const client = useQueryClient();
  const remove = useSensitiveAction(cloudApi.deleteAccount);
  const [password, setPassword] = useState('');
  const [failure, attempt] = useAttempt();
  const confirm = async () => {
    if (remove.isPending) return;
    const secret = password;
    setPassword('');
    await attempt(async () => {
      await remove.run(secret.length === 0 ? null : secret);
      toast.success('velmor one account deleted', { description: 'Your vault on this computer is still here and keeps working.' });
      onClose();
      forgetSession(client);
    });
  };
  return (
    <TypedConfirmDialog
      open
      onOpenChange={(next) => !next && onClose()}
      title="Delete velmor one account"
      description="This permanently deletes your account, its devices and the encrypted vault backup stored in it. The vault on this computer is not deleted."
      confirmLabel="Delete account"
      confirmWord="DELETE"
      loading={remove.isPending}
      busy={remove.isPending}
      onConfirm={() => void confirm()}
    >
      <PasswordField
        id="account-delete-password"
        label="Account password"
        autoComplete="current-password"
        value={password}
        onChange={setPassword}
        hint="Required if your account has a password. If you only use Google sign-in, leave it empty — you may need to have signed in within the last 10 minutes."
      />
      <FormError error={failure} lineKinds={DELETE_LINE_KINDS} />
    </TypedConfirmDialog>
  );
}
