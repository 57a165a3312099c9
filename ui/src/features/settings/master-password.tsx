// Changing the vault's master password. The passwords live only in the three
// fields while typed and leave by a direct call, never through the query cache.
import { useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { flushSync } from 'react-dom';
import { Link } from 'react-router';
import { isFeatureEnabled } from '../../lib/edition';
import { toast } from 'sonner';
import { vaultApi } from '../../api/vault';
import { Button } from '../../components/ui/button';
import { SettingRow } from '../../components/ui/frames';
import { Skeleton } from '../../components/ui/progress';
import { VelmorError } from '../../lib/bridge';
import { useSensitiveAction } from '../../lib/use-sensitive-action';
import { MasterPasswordField, StrengthMeter } from '../vault/gate';
import { vaultQueryKeys, useVaultStatus } from '../vault/queries';
import { MIN_MASTER_PASSWORD_LENGTH, actionErrorText, estimatePasswordStrength } from '../vault/vocabulary';
import { Group } from './blocks';

export type MasterPasswordDraft = { current: string; next: string; confirmation: string };

export function canChangeMasterPassword({ current, next, confirmation }: MasterPasswordDraft): boolean {
  return current.length > 0 && next.length >= MIN_MASTER_PASSWORD_LENGTH && confirmation === next;
}

export function newPasswordNote(next: string): string {
  return next.length < MIN_MASTER_PASSWORD_LENGTH ? 'At least 10 characters' : 'Estimate only — Velmor checks strength when you save';
}

export function changeErrorText(error: unknown): string {
  if (VelmorError.from(error).kind === 'DecryptionFailed') return 'Current master password is incorrect.';
  return actionErrorText(error);
}

export function MasterPasswordGroup() {
  const status = useVaultStatus();
  return (
    <Group title="Master password">
      {status.isPending && !status.isError ? (
        <div className="py-3" aria-label="Loading vault status">
          <Skeleton className="h-4 w-48" />
        </div>
      ) : status.data?.initialized === true ? (
        <MasterPasswordForm />
      ) : (
        <SettingRow
          label="No vault yet"
          description={isFeatureEnabled('vault') ? 'Create Velmor Vault to set a master password.' : 'This edition has no vault to create.'}
          control={
            // An edition without the vault has no vault page: no link that would land on Home.
            isFeatureEnabled('vault') ? (
              <Link to="/vault" className="text-[13px] font-medium text-accent hover:underline">
                Create vault
              </Link>
            ) : null
          }
        />
      )}
    </Group>
  );
}

const EMPTY: MasterPasswordDraft = { current: '', next: '', confirmation: '' };

function MasterPasswordForm() {
  const client = useQueryClient();
  const change = useSensitiveAction(vaultApi.changeMasterPassword);
  const [draft, setDraft] = useState<MasterPasswordDraft>(EMPTY);
  const [failure, setFailure] = useState<string | null>(null);
  const set = (field: keyof MasterPasswordDraft) => (value: string) => setDraft((previous) => ({ ...previous, [field]: value }));
  const mismatch = draft.confirmation.length > 0 && draft.confirmation !== draft.next;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canChangeMasterPassword(draft) || change.isPending) return;
    const { current, next } = draft;
    // The fields are empty on screen before the passwords leave the page.
    flushSync(() => {
      setDraft(EMPTY);
      setFailure(null);
    });
    try {
      await change.run(current, next);
      toast.success('Master password changed', { description: 'Use your new master password next time you unlock.' });
      void client.invalidateQueries({ queryKey: vaultQueryKeys.status });
    } catch (error) {
      setFailure(changeErrorText(error));
    }
  };

  return (
    <form aria-label="Change master password" noValidate onSubmit={submit} className="flex flex-col gap-3 py-4">
      <h4 className="text-[13px] font-medium">Change master password</h4>
      <MasterPasswordField id="settings-current-master" label="Current master password" value={draft.current} onChange={set('current')} autoComplete="current-password" />
      <div className="grid gap-3 sm:grid-cols-2">
        <MasterPasswordField id="settings-new-master" label="New master password" value={draft.next} onChange={set('next')} autoComplete="new-password" />
        <MasterPasswordField id="settings-confirm-master" label="Confirm new password" value={draft.confirmation} onChange={set('confirmation')} autoComplete="new-password" />
      </div>
      {draft.next.length > 0 && (
        <div className="flex items-center gap-3">
          <StrengthMeter score={estimatePasswordStrength(draft.next)} compact />
          <span className="text-[12px] text-text-3">{newPasswordNote(draft.next)}</span>
        </div>
      )}
      {mismatch && <p className="text-[12px] text-danger">New passwords don&apos;t match.</p>}
      {failure !== null && (
        <p role="alert" className="text-[13px] text-danger">
          {failure}
        </p>
      )}
      <div className="flex items-center gap-4 border-t border-border pt-3">
        <p className="flex-1 text-[12px] text-text-3">
          Your items are re-protected with a key derived from the new password. Velmor can&apos;t recover a forgotten master password.
        </p>
        <Button type="submit" variant="primary" disabled={!canChangeMasterPassword(draft)} loading={change.isPending}>
          Change Password
        </Button>
      </div>
    </form>
  );
}
