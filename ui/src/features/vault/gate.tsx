// The gate in front of every vault page: create the vault, unlock it, or show
// the page. The master password lives only in its field and, for the length
// of one call, in a local variable: each form empties its field before it
// sends the password, and no cache ever sees it.
import { useQueryClient } from '@tanstack/react-query';
import { Eye, EyeOff, Lock, ShieldCheck } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { toast } from 'sonner';
import { vaultApi, type VaultStatus } from '../../api/vault';
import { Button } from '../../components/ui/button';
import { Callout, ErrorState, FieldMessage } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { cx, toneFill, toneText } from '../../components/ui/tone';
import { listenEvent } from '../../lib/bridge';
import { describeError } from '../../lib/errors';
import { useSensitiveAction } from '../../lib/use-sensitive-action';
import { VAULT_LOCKED_EVENT } from '../jobs/events';
import { applyVaultStatus, useVaultStatus, vaultStatusQuery } from './queries';
import {
  actionErrorText,
  confirmationError,
  estimatePasswordStrength,
  masterPasswordError,
  MIN_MASTER_PASSWORD_LENGTH,
  STRENGTH_LABELS,
  strengthTone,
  unlockErrorText,
} from './vocabulary';

// Subscribes once per mount and always calls the latest callback.
export function useVaultLockedListener(onLocked: () => void): void {
  const latest = useRef(onLocked);
  useEffect(() => {
    latest.current = onLocked;
  }, [onLocked]);
  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    void listenEvent<null>(VAULT_LOCKED_EVENT, () => latest.current()).then((stop) => {
      if (active) unlisten = stop;
      else stop();
    });
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);
}

export function StrengthMeter({ score, compact = false, hideLabel = false }: { score: number; compact?: boolean; hideLabel?: boolean }) {
  const value = Math.max(0, Math.min(4, Math.round(score)));
  const label = STRENGTH_LABELS[value];
  const tone = strengthTone(value);
  return (
    <div
      role="meter"
      aria-valuemin={0}
      aria-valuemax={4}
      aria-valuenow={value}
      aria-label={`Strength: ${label}`}
      className="flex items-center gap-2"
    >
      <div className={cx('flex gap-1', compact ? 'w-24' : 'flex-1')}>
        {[1, 2, 3, 4].map((position) => (
          <span
            key={position}
            className={cx('h-1.5 flex-1 rounded-full', position <= value ? toneFill[tone] : 'bg-border-strong')}
          />
        ))}
      </div>
      {!hideLabel && <span className={cx('text-[12px] font-medium', toneText[tone])}>{label}</span>}
    </div>
  );
}

function GateCard({ icon, title, description, children }: { icon: ReactNode; title: string; description: string; children: ReactNode }) {
  return (
    <div className="flex min-h-[520px] items-center justify-center p-6">
      <div className="w-full max-w-[420px] rounded-[12px] border border-border bg-surface p-6 shadow-sm">
        <span aria-hidden className="mb-4 inline-flex size-11 items-center justify-center rounded-[10px] bg-accent-soft text-accent">
          {icon}
        </span>
        <h2 className="text-[18px] font-semibold">{title}</h2>
        <p className="mt-1 mb-5 text-text-2">{description}</p>
        {children}
      </div>
    </div>
  );
}

type MasterPasswordFieldProps = {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  onBlur?: () => void;
  error?: string | null;
  success?: string | null;
  autoComplete: 'new-password' | 'current-password';
  autoFocus?: boolean;
  disabled?: boolean;
  inputRef?: React.Ref<HTMLInputElement>;
};

export function MasterPasswordField({ id, label, value, onChange, onBlur, error, success, autoComplete, autoFocus, disabled, inputRef }: MasterPasswordFieldProps) {
  const [shown, setShown] = useState(false);
  const messageId = `${id}-message`;
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-[13px] font-medium">
        {label}
      </label>
      <div className="relative">
        <input
          ref={inputRef}
          id={id}
          type={shown ? 'text' : 'password'}
          value={value}
          onChange={(event) => onChange(event.target.value)}
          onBlur={onBlur}
          autoComplete={autoComplete}
          autoFocus={autoFocus}
          disabled={disabled}
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          aria-invalid={error ? true : undefined}
          aria-describedby={error || success ? messageId : undefined}
          className={cx(
            'h-10 w-full rounded-[7px] border border-border-strong bg-surface pr-10 pl-3 text-[15px] text-text outline-none',
            'focus:border-accent focus:shadow-[inset_0_0_0_1px_var(--accent)] aria-invalid:border-danger',
            'disabled:bg-surface-2 disabled:text-text-3',
          )}
        />
        <button
          type="button"
          aria-label={shown ? 'Hide password' : 'Show password'}
          aria-pressed={shown}
          onClick={() => setShown((current) => !current)}
          className="absolute top-1/2 right-1.5 inline-flex size-7 -translate-y-1/2 items-center justify-center rounded-[6px] text-text-2 hover:bg-surface-hover"
        >
          {shown ? <EyeOff aria-hidden className="size-4" /> : <Eye aria-hidden className="size-4" />}
        </button>
      </div>
      <FieldMessage id={messageId} error={error} success={success} />
    </div>
  );
}

export type CreateVaultFormProps = { compact?: boolean; onCreated?: (status: VaultStatus) => void };

export function CreateVaultForm({ compact = false, onCreated }: CreateVaultFormProps) {
  const client = useQueryClient();
  const create = useSensitiveAction(vaultApi.create);
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [touched, setTouched] = useState({ password: false, confirmation: false });
  const [submitted, setSubmitted] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const confirmationRef = useRef<HTMLInputElement>(null);

  const passwordError = masterPasswordError(password);
  const matchError = confirmationError(password, confirmation);
  const showPasswordError = (touched.password || submitted) && passwordError !== null;
  const showMatchError = (touched.confirmation || submitted) && matchError !== null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (create.isPending) return;
    setSubmitted(true);
    if (passwordError !== null) return passwordRef.current?.focus();
    if (matchError !== null) return confirmationRef.current?.focus();
    const secret = password;
    setPassword('');
    setConfirmation('');
    setTouched({ password: false, confirmation: false });
    setSubmitted(false);
    setFailure(null);
    try {
      const status = await create.run(secret);
      applyVaultStatus(client, status);
      toast.success('Velmor Vault created', { description: 'Your vault is encrypted and unlocked.' });
      onCreated?.(status);
    } catch (error) {
      setFailure(actionErrorText(error));
    }
  };

  return (
    <form aria-label="Create vault" noValidate onSubmit={submit} className="flex flex-col gap-4">
      <MasterPasswordField
        id="vault-new-master"
        label="Master password"
        value={password}
        onChange={setPassword}
        onBlur={() => setTouched((current) => ({ ...current, password: true }))}
        error={showPasswordError ? passwordError : null}
        autoComplete="new-password"
        autoFocus={!compact}
        inputRef={passwordRef}
      />
      {password.length > 0 && (
        <div className="flex flex-col gap-1">
          <StrengthMeter score={estimatePasswordStrength(password)} />
          <span className="text-[12px] text-text-3">Estimate only</span>
        </div>
      )}
      <MasterPasswordField
        id="vault-confirm-master"
        label="Confirm master password"
        value={confirmation}
        onChange={setConfirmation}
        onBlur={() => setTouched((current) => ({ ...current, confirmation: true }))}
        error={showMatchError ? matchError : null}
        success={passwordError === null && matchError === null ? 'Passwords match' : null}
        autoComplete="new-password"
        inputRef={confirmationRef}
      />
      <Callout tone="warning" title="velmor one can't recover a forgotten master password">
        {`It is never stored or sent anywhere. Use a long passphrase you'll remember — at least ${MIN_MASTER_PASSWORD_LENGTH} characters.`}
      </Callout>
      {failure !== null && (
        <p role="alert" className="text-[13px] text-danger">
          {failure}
        </p>
      )}
      <Button type="submit" variant="primary" size="lg" loading={create.isPending} className="w-full">
        Create Vault
      </Button>
    </form>
  );
}

export function UnlockVaultForm({ status }: { status: VaultStatus }) {
  const client = useQueryClient();
  const unlock = useSensitiveAction(vaultApi.unlock);
  const [password, setPassword] = useState('');
  const [failure, setFailure] = useState<string | null>(null);
  // The countdown restarts when the status's delay changes, and after every
  // failed attempt even when the re-read status replies the same delay.
  const [retry, setRetry] = useState({ from: status.retryAfterSeconds, seen: status.retryAfterSeconds, key: 0 });
  if (retry.seen !== status.retryAfterSeconds) {
    setRetry({ from: status.retryAfterSeconds, seen: status.retryAfterSeconds, key: retry.key + 1 });
  }
  const remaining = useCountdownKeyed(retry.from, retry.key);
  const inputRef = useRef<HTMLInputElement>(null);
  const waiting = remaining > 0;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (unlock.isPending || waiting) return;
    if (password.length === 0) {
      setFailure('Enter your master password.');
      inputRef.current?.focus();
      return;
    }
    const secret = password;
    setPassword('');
    setFailure(null);
    try {
      const reply = await unlock.run(secret);
      applyVaultStatus(client, reply);
    } catch (error) {
      setFailure(unlockErrorText(error));
      try {
        const reread = await vaultApi.status();
        client.setQueryData(vaultStatusQuery.queryKey, reread);
        setRetry((current) => ({ from: reread.retryAfterSeconds, seen: reread.retryAfterSeconds, key: current.key + 1 }));
      } catch {
        // The error line already tells what happened; the old status stays.
      }
      window.setTimeout(() => inputRef.current?.focus(), 0);
    }
  };

  return (
    <GateCard
      icon={<Lock className="size-5" />}
      title="Velmor Vault is locked"
      description="Enter your master password to unlock. Decryption happens locally on this computer."
    >
      <form aria-label="Unlock vault" noValidate onSubmit={submit} className="flex flex-col gap-4">
        <MasterPasswordField
          id="vault-unlock-master"
          label="Master password"
          value={password}
          onChange={setPassword}
          error={failure}
          autoComplete="current-password"
          autoFocus
          disabled={waiting}
          inputRef={inputRef}
        />
        <p aria-live="polite" className="text-[13px] text-warning empty:hidden">
          {waiting ? `Too many attempts. Try again in ${remaining}s.` : ''}
        </p>
        <Button type="submit" variant="primary" size="lg" loading={unlock.isPending} disabled={waiting} className="w-full">
          Unlock
        </Button>
      </form>
    </GateCard>
  );
}

// Counts down from `start`; a new `start` or a new `key` starts it again.
function useCountdownKeyed(start: number, key: number): number {
  const [state, setState] = useState({ start, key, remaining: start });
  if (state.start !== start || state.key !== key) setState({ start, key, remaining: start });
  const remaining = state.start !== start || state.key !== key ? start : state.remaining;
  useEffect(() => {
    if (remaining <= 0) return undefined;
    const timer = window.setTimeout(
      () => setState((current) => (current.start === start && current.key === key ? { ...current, remaining: current.remaining - 1 } : current)),
      1000,
    );
    return () => window.clearTimeout(timer);
  }, [remaining, start, key]);
  return remaining;
}

export function LockVaultButton() {
  const client = useQueryClient();
  const status = useVaultStatus();
  const [busy, setBusy] = useState(false);
  if (!status.data?.initialized || status.data.locked) return null;
  const lock = async () => {
    setBusy(true);
    try {
      applyVaultStatus(client, await vaultApi.lock());
    } catch (error) {
      const { title, description } = describeError(error);
      toast.error(title, { description });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button icon={<Lock aria-hidden className="size-3.5" />} loading={busy} onClick={() => void lock()}>
      Lock
    </Button>
  );
}

function GateLoading() {
  return (
    <div className="flex min-h-[520px] items-center justify-center p-6">
      <div role="status" aria-busy="true" aria-label="Loading vault" className="flex w-[420px] flex-col gap-3">
        <Skeleton className="size-11" />
        <Skeleton className="h-5 w-2/3" />
        <Skeleton className="h-10 w-full" />
        <Skeleton className="h-10 w-full" />
      </div>
    </div>
  );
}

export function VaultGate({ children }: { children: ReactNode }) {
  const status = useVaultStatus();
  if (status.isPending) return <GateLoading />;
  if (status.isError || status.data === undefined || status.data === null) {
    return <ErrorState error={status.error} onRetry={() => void status.refetch()} />;
  }
  if (!status.data.initialized) {
    return (
      <GateCard
        icon={<ShieldCheck className="size-5" />}
        title="Create Velmor Vault"
        description="Store logins, cards, notes and identities encrypted with AES-256-GCM and a key derived from your master password."
      >
        <CreateVaultForm />
      </GateCard>
    );
  }
  if (status.data.locked) return <UnlockVaultForm status={status.data} />;
  return <>{children}</>;
}
