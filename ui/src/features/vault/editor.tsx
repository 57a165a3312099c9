// The dialog that adds or edits a vault item. It never receives a stored
// secret: secret fields start empty and an empty one keeps the stored value.
// Typed secrets are wiped on open, close, save and unmount.
import { useQueryClient } from '@tanstack/react-query';
import { Eye, EyeOff, Star } from 'lucide-react';
import { useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { toast } from 'sonner';
import { vaultApi, type GeneratorOptions, type ItemDetail, type ItemKind } from '../../api/vault';
import { Button, IconButton } from '../../components/ui/button';
import { TextArea, TextInput } from '../../components/ui/controls';
import { Modal } from '../../components/ui/dialogs';
import { FieldMessage } from '../../components/ui/panels';
import { cx } from '../../components/ui/tone';
import { StrengthMeter } from './gate';
import { DEFAULT_GENERATOR_OPTIONS, PasswordGenerator } from './generator';
import { EMPTY_SECRETS, editorFieldsFrom, toSaveItemInput, WIFI_SECURITY_OPTIONS, type EditorFields, type EditorSecrets } from './editor-input';
import { vaultQueryKeys } from './queries';
import { actionErrorText, estimatePasswordStrength, ItemKindMeta } from './vocabulary';

function LabeledField({ label, htmlFor, hint, children }: { label: string; htmlFor: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-1 flex-col">
      <label htmlFor={htmlFor} className="mb-1 text-[13px] font-medium">
        {label}
      </label>
      {children}
      <FieldMessage hint={hint} />
    </div>
  );
}

type SecretInputProps = {
  id: string;
  value: string;
  onChange: (value: string) => void;
  stored: boolean;
  placeholder?: string;
  autoComplete?: string;
  inputMode?: 'numeric' | 'text';
  extra?: ReactNode;
};

function SecretInput({ id, value, onChange, stored, placeholder, autoComplete = 'off', inputMode, extra }: SecretInputProps) {
  const [shown, setShown] = useState(false);
  return (
    <div className="relative">
      <TextInput
        id={id}
        type={shown ? 'text' : 'password'}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        placeholder={stored ? 'Unchanged' : placeholder}
        autoComplete={autoComplete}
        inputMode={inputMode}
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        className="pr-16 font-mono"
      />
      <div className="absolute top-1/2 right-1 flex -translate-y-1/2 items-center">
        {extra}
        <button
          type="button"
          aria-label={shown ? 'Hide' : 'Show'}
          onClick={() => setShown((current) => !current)}
          className="inline-flex size-7 items-center justify-center rounded-[6px] text-text-2 hover:bg-surface-hover"
        >
          {shown ? <EyeOff aria-hidden className="size-4" /> : <Eye aria-hidden className="size-4" />}
        </button>
      </div>
    </div>
  );
}

export type ItemEditorProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  kind: ItemKind;
  item?: ItemDetail;
  onSaved?: (item: ItemDetail) => void;
};

export function ItemEditor({ open, onOpenChange, kind, item, onSaved }: ItemEditorProps) {
  const client = useQueryClient();
  const ids = useId();
  const [fields, setFields] = useState<EditorFields>(() => editorFieldsFrom(item));
  const [secrets, setSecrets] = useState<EditorSecrets>(EMPTY_SECRETS);
  const [titleError, setTitleError] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [generatorOptions, setGeneratorOptions] = useState<GeneratorOptions>(DEFAULT_GENERATOR_OPTIONS);
  const savingRef = useRef(false);
  const titleRef = useRef<HTMLInputElement>(null);
  const meta = ItemKindMeta[kind];
  const editing = item !== undefined;

  // Opening or a new item refills the plain fields and wipes the secrets;
  // closing wipes the secrets too (and unmounting takes them with the state).
  const [shownFor, setShownFor] = useState({ open, item });
  if (shownFor.open !== open || shownFor.item !== item) {
    setShownFor({ open, item });
    setSecrets(EMPTY_SECRETS);
    if (open) {
      setFields(editorFieldsFrom(item));
      setTitleError(null);
      setFailure(null);
      setGeneratorOptions(DEFAULT_GENERATOR_OPTIONS);
    }
  }

  const set = <K extends keyof EditorFields>(key: K, value: EditorFields[K]) => {
    setFields((current) => ({ ...current, [key]: value }));
    if (key === 'title' && typeof value === 'string' && value.trim() !== '') setTitleError(null);
  };
  const setSecret = (key: keyof EditorSecrets, value: string) => setSecrets((current) => ({ ...current, [key]: value }));

  const save = async () => {
    if (savingRef.current) return;
    if (fields.title.trim() === '') {
      setTitleError('Add a title so you can find this item later.');
      titleRef.current?.focus();
      return;
    }
    setTitleError(null);
    setFailure(null);
    savingRef.current = true;
    setSaving(true);
    try {
      const saved = await vaultApi.save(toSaveItemInput(kind, item?.id, fields, secrets));
      setSecrets(EMPTY_SECRETS);
      client.setQueryData(vaultQueryKeys.item(saved.id), saved);
      void client.invalidateQueries({ queryKey: vaultQueryKeys.items });
      void client.invalidateQueries({ queryKey: vaultQueryKeys.status });
      void client.invalidateQueries({ queryKey: vaultQueryKeys.health });
      toast.success(editing ? 'Changes saved' : `${meta.label} added`);
      onSaved?.(saved);
      onOpenChange(false);
    } catch (error) {
      setFailure(actionErrorText(error));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && (event.key === 's' || event.key === 'S' || event.key === 'Enter')) {
      event.preventDefault();
      void save();
    }
  };

  const id = (name: string) => `${ids}-${name}`;
  const input = (name: keyof EditorFields, label: string, extra: Partial<React.InputHTMLAttributes<HTMLInputElement>> = {}) => (
    <LabeledField label={label} htmlFor={id(name)}>
      <TextInput id={id(name)} value={String(fields[name])} onChange={(event) => set(name, event.target.value)} {...extra} />
    </LabeledField>
  );
  const passwordField = (
    <LabeledField label="Password" htmlFor={id('password')}>
      <SecretInput
        id={id('password')}
        value={secrets.password}
        onChange={(value) => setSecret('password', value)}
        stored={item?.hasPassword ?? false}
        autoComplete="new-password"
        extra={
          <PasswordGenerator options={generatorOptions} onOptionsChange={setGeneratorOptions} onUse={(value) => setSecret('password', value)} />
        }
      />
      {secrets.password !== '' && (
        <div className="mt-1.5 flex items-center gap-2">
          <StrengthMeter score={estimatePasswordStrength(secrets.password)} compact />
          <span className="text-[12px] text-text-3">Quick estimate · Password Health gives the full analysis</span>
        </div>
      )}
    </LabeledField>
  );
  const note = kind === 'secure_note';
  const notesField = (
    <LabeledField
      label={note ? 'Note' : 'Notes'}
      htmlFor={id('notes')}
      hint={editing && item.hasNotes ? 'Leave empty to keep the existing note.' : undefined}
    >
      <TextArea
        id={id('notes')}
        rows={note ? 10 : 3}
        value={secrets.notes}
        onChange={(event) => setSecret('notes', event.target.value)}
        placeholder={editing && item.hasNotes ? 'Unchanged' : 'Encrypted notes'}
      />
    </LabeledField>
  );

  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      width={560}
      initialFocus={titleRef}
      busy={saving}
      title={editing ? `Edit ${item.title}` : `New ${meta.label}`}
      description={editing ? 'Secret fields stay unchanged unless you type a new value.' : "Everything is encrypted on this computer before it's stored."}
      footer={
        <>
          {failure !== null && (
            <p role="alert" className="mr-auto max-w-[260px] self-center text-[13px] text-danger">
              {failure}
            </p>
          )}
          <Button disabled={saving} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void save()}>
            {editing ? 'Save changes' : `Add ${meta.label}`}
          </Button>
        </>
      }
    >
      <form
        noValidate
        onKeyDown={onKeyDown}
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
        className="flex flex-col gap-3.5"
      >
        <div className="flex items-end gap-2">
          <div className="flex min-w-0 flex-1 flex-col">
            <label htmlFor={id('title')} className="mb-1 text-[13px] font-medium">
              Title
            </label>
            <TextInput
              ref={titleRef}
              id={id('title')}
              maxLength={200}
              value={fields.title}
              onChange={(event) => set('title', event.target.value)}
              placeholder={kind === 'login' ? 'e.g. GitHub' : meta.label}
              aria-invalid={titleError !== null || undefined}
              aria-describedby={titleError !== null ? id('title-message') : undefined}
            />
          </div>
          <IconButton
            label={fields.favorite ? 'Remove from favorites' : 'Add to favorites'}
            aria-pressed={fields.favorite}
            icon={<Star className={cx('size-4', fields.favorite && 'fill-warning text-warning')} />}
            onClick={() => set('favorite', !fields.favorite)}
          />
        </div>
        {titleError !== null && <FieldMessage id={id('title-message')} error={titleError} />}
        {kind === 'login' && (
          <>
            {input('username', 'Username or email', { autoComplete: 'off', spellCheck: false })}
            {passwordField}
            <LabeledField label="Websites" htmlFor={id('urls')} hint="One per line.">
              <TextArea id={id('urls')} rows={2} spellCheck={false} placeholder="https://example.com" value={fields.urls} onChange={(event) => set('urls', event.target.value)} />
            </LabeledField>
            <LabeledField label="One-time password secret" htmlFor={id('totp')} hint="Base32 setup key from the site's two-factor settings.">
              <SecretInput id={id('totp')} value={secrets.totpSecret} onChange={(value) => setSecret('totpSecret', value)} stored={item?.hasTotp ?? false} placeholder="Optional" />
            </LabeledField>
          </>
        )}
        {kind === 'credit_card' && (
          <>
            {input('cardholder', 'Cardholder name')}
            <LabeledField label="Card number" htmlFor={id('card')}>
              <SecretInput id={id('card')} value={secrets.cardNumber} onChange={(value) => setSecret('cardNumber', value)} stored={item?.hasCardNumber ?? false} placeholder="1234 5678 9012 3456" inputMode="numeric" />
            </LabeledField>
            <div className="flex gap-3">
              {input('cardExpiry', 'Expiry', { placeholder: 'MM/YY', className: 'font-mono' })}
              <LabeledField label="Security code" htmlFor={id('cvv')}>
                <SecretInput id={id('cvv')} value={secrets.cardCvv} onChange={(value) => setSecret('cardCvv', value)} stored={item?.hasCvv ?? false} placeholder="CVV" inputMode="numeric" />
              </LabeledField>
            </div>
          </>
        )}
        {kind === 'identity' && (
          <>
            <div className="flex gap-3">
              {input('firstName', 'First name')}
              {input('lastName', 'Last name')}
            </div>
            <div className="flex gap-3">
              {input('email', 'Email', { type: 'email' })}
              {input('phone', 'Phone', { type: 'tel' })}
            </div>
            <LabeledField label="Address" htmlFor={id('address')}>
              <TextArea id={id('address')} rows={3} value={fields.address} onChange={(event) => set('address', event.target.value)} />
            </LabeledField>
          </>
        )}
        {kind === 'wifi' && (
          <>
            <div className="flex gap-3">
              {input('ssid', 'Network name (SSID)')}
              <LabeledField label="Security" htmlFor={id('security')}>
                <select
                  id={id('security')}
                  value={fields.wifiSecurity}
                  onChange={(event) => set('wifiSecurity', event.target.value)}
                  className="h-8 w-full rounded-[7px] border border-border-strong bg-surface px-2 text-[13px] text-text outline-none focus:border-accent"
                >
                  {WIFI_SECURITY_OPTIONS.map((option) => (
                    <option key={option}>{option}</option>
                  ))}
                </select>
              </LabeledField>
            </div>
            {passwordField}
          </>
        )}
        {notesField}
        {input('tags', 'Tags', { placeholder: 'work, finance' })}
      </form>
    </Modal>
  );
}
