// The rows of an item's detail. Secrets reach the page only on an explicit
// reveal, live in their row's state alone and are masked again after 30 s,
// when the row changes item or field, when it goes away and when the vault
// locks. Copying a secret goes through the back end.
import { Copy, ExternalLink, Eye, EyeOff } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { vaultApi, type ItemDetail, type VaultField } from '../../api/vault';
import { IconButton } from '../../components/ui/button';
import { cx } from '../../components/ui/tone';
import { describeError } from '../../lib/errors';
import { formatRelativeTime } from '../../lib/format';
import { useVaultLockedListener } from './gate';
import { isOpenableWebsite, websiteHost, websiteHref } from './vocabulary';

export const REVEAL_TIMEOUT_MS = 30_000;
export const TOTP_PERIOD_MS = 30_000;
const TOTP_SKEW_MS = 150;

function errorToast(error: unknown) {
  const { title, description } = describeError(error);
  toast.error(title, { description });
}

export async function copySecretField(id: string, field: VaultField, label: string): Promise<void> {
  try {
    const seconds = await vaultApi.copyField(id, field);
    toast.success(`${label} copied`, { description: `Copied — clears in ${seconds} s` });
  } catch (error) {
    errorToast(error);
  }
}

export async function copyPlainText(text: string, label: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    toast.success(`${label} copied`);
  } catch {
    toast.error("Couldn't copy to the clipboard");
  }
}

// Asks the desktop shell to open a web address in the default browser: the
// shell opens user-started http(s) navigations there. Other schemes are
// refused here, before the shell is asked.
export function openWebsite(href: string): void {
  if (!isOpenableWebsite(href)) {
    toast.error("Couldn't open the website");
    return;
  }
  window.open(href, '_blank', 'noopener,noreferrer');
}

export function DetailSection({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5">
      {title !== undefined && <h3 className="text-[12px] font-semibold tracking-wide text-text-3 uppercase">{title}</h3>}
      <div className="divide-y divide-border rounded-[10px] border border-border bg-surface">{children}</div>
    </section>
  );
}

export function FieldRow({ label, children, actions, hint }: { label: string; children: ReactNode; actions?: ReactNode; hint?: string }) {
  return (
    <div className="group flex items-start gap-3 px-3.5 py-2.5">
      <div className="min-w-0 flex-1">
        <div className="text-[12px] text-text-2">{label}</div>
        <div className="mt-0.5 min-w-0 break-words">{children}</div>
        {hint !== undefined && <div className="mt-0.5 text-[12px] text-text-3">{hint}</div>}
      </div>
      {actions !== undefined && (
        <div className="flex shrink-0 items-center gap-0.5 opacity-70 group-focus-within:opacity-100 group-hover:opacity-100">{actions}</div>
      )}
    </div>
  );
}

export type PlainFieldRowProps = { label: string; value: string | null; mono?: boolean; itemId?: string; field?: VaultField; multiline?: boolean };

export function PlainFieldRow({ label, value, mono = false, itemId, field, multiline = false }: PlainFieldRowProps) {
  if (value === null || value === '') return null;
  const copy = () =>
    itemId !== undefined && field !== undefined ? void copySecretField(itemId, field, label) : void copyPlainText(value, label);
  return (
    <FieldRow
      label={label}
      actions={<IconButton size="sm" label={`Copy ${label.toLowerCase()}`} icon={<Copy className="size-3.5" />} onClick={copy} />}
    >
      <span className={cx('select-text', mono && 'font-mono', multiline && 'whitespace-pre-line')}>{value}</span>
    </FieldRow>
  );
}

export type SecretFieldRowProps = {
  itemId: string;
  field: VaultField;
  label: string;
  mask?: string;
  mono?: boolean;
  multiline?: boolean;
  copyable?: boolean;
  hint?: string;
  refreshEveryMs?: number;
};

export function SecretFieldRow({
  itemId,
  field,
  label,
  mask = '••••••••••••',
  mono = true,
  multiline = false,
  copyable = true,
  hint,
  refreshEveryMs,
}: SecretFieldRowProps) {
  const [value, setValue] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const counter = useRef(0);
  const hideTimer = useRef<number | undefined>(undefined);

  const hide = useCallback(() => {
    counter.current += 1;
    window.clearTimeout(hideTimer.current);
    hideTimer.current = undefined;
    setValue(null);
  }, []);

  const fetchValue = useCallback(async () => {
    counter.current += 1;
    const request = counter.current;
    try {
      const revealed = await vaultApi.revealField(itemId, field);
      if (counter.current === request) setValue(revealed);
    } catch (error) {
      if (counter.current === request) {
        setValue(null);
        errorToast(error);
      }
    }
  }, [itemId, field]);

  const reveal = async () => {
    setBusy(true);
    await fetchValue();
    setBusy(false);
    window.clearTimeout(hideTimer.current);
    hideTimer.current = window.setTimeout(hide, REVEAL_TIMEOUT_MS);
  };

  // A new item or field, and leaving, mask the row.
  useEffect(() => hide, [itemId, field, hide]);
  useVaultLockedListener(hide);

  const shown = value !== null;
  useEffect(() => {
    if (!shown || refreshEveryMs === undefined) return undefined;
    let interval: number | undefined;
    const first = window.setTimeout(
      () => {
        void fetchValue();
        interval = window.setInterval(() => void fetchValue(), refreshEveryMs);
      },
      refreshEveryMs - (Date.now() % refreshEveryMs) + TOTP_SKEW_MS,
    );
    return () => {
      window.clearTimeout(first);
      window.clearInterval(interval);
    };
  }, [shown, refreshEveryMs, fetchValue]);

  const lower = label.toLowerCase();
  return (
    <FieldRow
      label={label}
      hint={hint}
      actions={
        <>
          {shown ? (
            <IconButton size="sm" label={`Hide ${lower}`} aria-pressed icon={<EyeOff className="size-3.5" />} onClick={hide} />
          ) : (
            <IconButton
              size="sm"
              label={`Reveal ${lower}`}
              aria-pressed={false}
              disabled={busy}
              icon={<Eye className="size-3.5" />}
              onClick={() => void reveal()}
            />
          )}
          {copyable && (
            <IconButton
              size="sm"
              label={`Copy ${lower}`}
              icon={<Copy className="size-3.5" />}
              onClick={() => void copySecretField(itemId, field, label)}
            />
          )}
        </>
      }
    >
      {!shown ? (
        <span aria-label={`${label} hidden`} className="text-text-2 select-none">
          {mask}
        </span>
      ) : multiline ? (
        <pre className={cx('max-h-[288px] overflow-auto whitespace-pre-wrap select-text', mono ? 'font-mono' : 'font-sans')}>{value}</pre>
      ) : (
        <span className={cx('select-text tracking-wider', mono ? 'font-mono' : 'font-sans')}>{value}</span>
      )}
    </FieldRow>
  );
}

function EmptyRow({ label, text }: { label: string; text: string }) {
  return (
    <FieldRow label={label}>
      <span className="text-text-3">{text}</span>
    </FieldRow>
  );
}

export function KindFields({ item }: { item: ItemDetail }) {
  switch (item.kind) {
    case 'login': {
      const nothing = !item.username && !item.hasPassword && !item.hasTotp;
      return (
        <>
          <DetailSection>
            <PlainFieldRow label="Username" value={item.username} itemId={item.id} field="username" />
            {item.hasPassword && (
              <SecretFieldRow
                itemId={item.id}
                field="password"
                label="Password"
                hint={item.passwordUpdatedAt ? `Changed ${formatRelativeTime(item.passwordUpdatedAt)}` : undefined}
              />
            )}
            {item.hasTotp && (
              <SecretFieldRow
                itemId={item.id}
                field="totpCode"
                label="One-time code"
                mask="••• •••"
                refreshEveryMs={TOTP_PERIOD_MS}
                hint="Refreshes every 30 seconds while visible"
              />
            )}
            {nothing && <EmptyRow label="Credentials" text="No username or password saved." />}
          </DetailSection>
          {item.urls.length > 0 && (
            <DetailSection title="Websites">
              {item.urls.map((entry) => {
                const host = websiteHost(entry);
                return (
                  <FieldRow
                    key={entry}
                    label={host}
                    actions={
                      <IconButton
                        size="sm"
                        label={`Open ${host}`}
                        icon={<ExternalLink className="size-3.5" />}
                        onClick={() => openWebsite(websiteHref(entry))}
                      />
                    }
                  >
                    <span className="text-accent select-text">{entry}</span>
                  </FieldRow>
                );
              })}
            </DetailSection>
          )}
        </>
      );
    }
    case 'credit_card':
      return (
        <DetailSection>
          <PlainFieldRow label="Cardholder" value={item.cardholder} />
          {item.hasCardNumber && (
            <SecretFieldRow
              itemId={item.id}
              field="cardNumber"
              label="Card number"
              mask={item.cardLast4 ? `•••• •••• •••• ${item.cardLast4}` : '•••• •••• •••• ••••'}
            />
          )}
          <PlainFieldRow label="Expiry" value={item.cardExpiry} mono />
          {item.hasCvv && <SecretFieldRow itemId={item.id} field="cardCvv" label="Security code" mask="•••" />}
        </DetailSection>
      );
    case 'identity': {
      const nothing = [item.firstName, item.lastName, item.email, item.phone, item.address].every((value) => !value);
      return (
        <DetailSection>
          <PlainFieldRow label="First name" value={item.firstName} />
          <PlainFieldRow label="Last name" value={item.lastName} />
          <PlainFieldRow label="Email" value={item.email} />
          <PlainFieldRow label="Phone" value={item.phone} />
          <PlainFieldRow label="Address" value={item.address} multiline />
          {nothing && <EmptyRow label="Details" text="No identity details saved." />}
        </DetailSection>
      );
    }
    case 'wifi':
      return (
        <DetailSection>
          <PlainFieldRow label="Network name" value={item.ssid} />
          <PlainFieldRow label="Security" value={item.wifiSecurity} />
          {item.hasPassword && <SecretFieldRow itemId={item.id} field="password" label="Password" />}
        </DetailSection>
      );
    case 'secure_note':
      return null;
  }
}

export function NotesSection({ item }: { item: ItemDetail }) {
  const note = item.kind === 'secure_note';
  if (!item.hasNotes) {
    return note ? (
      <DetailSection>
        <EmptyRow label="Note" text="This note is empty." />
      </DetailSection>
    ) : null;
  }
  return (
    <DetailSection title={note ? 'Note' : 'Notes'}>
      <SecretFieldRow itemId={item.id} field="notes" label={note ? 'Contents' : 'Notes'} mask={'•'.repeat(23)} mono={false} multiline />
    </DetailSection>
  );
}
