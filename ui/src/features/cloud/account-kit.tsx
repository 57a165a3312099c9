// The pieces the sign-in panel and the dashboard share: the avatar, the
// text fields and their validation, the password help block and the ways
// an account error is shown.
import { ArrowLeft, Check, Circle, Eye, EyeOff, WifiOff } from 'lucide-react';
import { useState, type ChangeEvent, type MouseEvent, type ReactNode } from 'react';
import { Button } from '../../components/ui/button';
import { Callout, FieldMessage, InlineError } from '../../components/ui/panels';
import { cx } from '../../components/ui/tone';
import { VelmorError } from '../../lib/bridge';
import { productName } from '../../lib/brand';
import { StrengthMeter } from '../vault/gate';
import { estimatePasswordStrength } from '../vault/vocabulary';
import { cleanCloudMessage, MIN_ACCOUNT_PASSWORD_LENGTH, type FieldRule } from './account-text';

const avatarSize = { sm: 'size-7 text-[12px]', md: 'size-9 text-[14px]', lg: 'size-14 text-[22px]' } as const;

export function Avatar({ email, size = 'md' }: { email: string | null | undefined; size?: keyof typeof avatarSize }) {
  const initial = (email?.trim().charAt(0) || productName.charAt(0)).toUpperCase();
  return (
    <span
      aria-hidden
      className={cx('inline-flex shrink-0 items-center justify-center rounded-full bg-accent-soft font-semibold text-accent', avatarSize[size])}
    >
      {initial}
    </span>
  );
}

export const OFFLINE_TITLE = "You're offline — your local vault keeps working";

// Offline reads as a warning with what to do; anything else as the shared error.
export function ConnectionAwareError({ error }: { error: unknown }) {
  if (VelmorError.from(error).kind === 'NetworkUnavailable') {
    return (
      <Callout tone="warning" role="alert" icon={<WifiOff aria-hidden className="size-4" />} title={OFFLINE_TITLE}>
        Try again when you're back online.
      </Callout>
    );
  }
  return <InlineError error={error} />;
}

export function AlertLine({ children }: { children: ReactNode }) {
  return (
    <p role="alert" className="text-[13px] text-danger">
      {children}
    </p>
  );
}

// The service's refusal of what was typed reads as one red line; the rest
// as a connection-aware error.
export function FormError({ error, lineKinds = ['CloudRejected', 'InvalidArgument'] }: { error: unknown; lineKinds?: readonly string[] }) {
  if (error === null || error === undefined) return null;
  if (lineKinds.includes(VelmorError.from(error).kind)) return <AlertLine>{cleanCloudMessage(error)}</AlertLine>;
  return <ConnectionAwareError error={error} />;
}

type FieldFrameProps = { id: string; label: string; error: string | null; hint?: string | null; children: ReactNode };

function FieldFrame({ id, label, error, hint, children }: FieldFrameProps) {
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-[13px] font-medium">
        {label}
      </label>
      {children}
      <FieldMessage id={`${id}-message`} error={error} hint={hint} />
    </div>
  );
}

const inputClass = cx(
  'h-10 w-full rounded-[7px] border border-border-strong bg-surface pl-3 text-[14px] text-text outline-none',
  'focus:border-accent focus:shadow-[inset_0_0_0_1px_var(--accent)] aria-invalid:border-danger',
  'disabled:bg-surface-2 disabled:text-text-3',
);

export type TextFieldProps = {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  onBlur?: () => void;
  error?: string | null;
  hint?: string | null;
  type?: 'text' | 'email';
  autoComplete?: string;
  placeholder?: string;
  autoFocus?: boolean;
  disabled?: boolean;
};

// What every account field's input carries: no spelling help, and the
// field's message as its description while there is one.
function inputProps({ id, value, onChange, onBlur, error, hint, autoComplete, autoFocus, disabled }: Omit<TextFieldProps, 'label' | 'type' | 'placeholder'>) {
  return {
    value,
    onChange: (event: ChangeEvent<HTMLInputElement>) => onChange(event.target.value),
    onBlur,
    autoComplete,
    autoFocus,
    disabled,
    spellCheck: false,
    autoCorrect: 'off',
    autoCapitalize: 'off',
    'aria-invalid': error ? true : undefined,
    'aria-describedby': error || hint ? `${id}-message` : undefined,
  };
}

export function TextField({ id, label, value, onChange, onBlur, error = null, hint, type = 'text', autoComplete, placeholder, autoFocus, disabled }: TextFieldProps) {
  return (
    <FieldFrame id={id} label={label} error={error} hint={hint}>
      <input
        id={id}
        type={type}
        inputMode={type === 'email' ? 'email' : undefined}
        placeholder={placeholder}
        {...inputProps({ id, value, onChange, onBlur, error, hint, autoComplete, autoFocus, disabled })}
        className={cx(inputClass, 'pr-3')}
      />
    </FieldFrame>
  );
}

export type PasswordFieldProps = Omit<TextFieldProps, 'type' | 'placeholder' | 'autoComplete'> & {
  autoComplete: 'current-password' | 'new-password';
};

export function PasswordField({ id, label, value, onChange, onBlur, error = null, hint, autoComplete, autoFocus, disabled }: PasswordFieldProps) {
  const [shown, setShown] = useState(false);
  return (
    <FieldFrame id={id} label={label} error={error} hint={hint}>
      <div className="relative">
        <input
          id={id}
          type={shown ? 'text' : 'password'}
          {...inputProps({ id, value, onChange, onBlur, error, hint, autoComplete, autoFocus, disabled })}
          className={cx(inputClass, 'pr-10')}
        />
        <button
          type="button"
          aria-label={shown ? 'Hide password' : 'Show password'}
          aria-pressed={shown}
          disabled={disabled}
          onClick={() => setShown((current) => !current)}
          className="absolute top-1/2 right-1.5 inline-flex size-7 -translate-y-1/2 items-center justify-center rounded-[6px] text-text-2 hover:bg-surface-hover"
        >
          {shown ? <EyeOff aria-hidden className="size-4" /> : <Eye aria-hidden className="size-4" />}
        </button>
      </div>
    </FieldFrame>
  );
}

// A field's message shows once the field lost the focus or the form was
// submitted; `check()` submits: it focuses the first failing field (in the
// order of `rules`) and says whether every rule holds.
export function useFieldValidation<Field extends string>(
  rules: Readonly<Record<Field, FieldRule>>,
  ids: Readonly<Record<Field, string>>,
  values: Readonly<Record<Field, string>>,
) {
  const [touched, setTouched] = useState<ReadonlySet<Field>>(new Set());
  const [submitted, setSubmitted] = useState(false);
  const fields = Object.keys(rules) as Field[];
  return {
    messageOf: (field: Field) => (submitted || touched.has(field) ? rules[field](values[field]) : null),
    blur: (field: Field) => setTouched((current) => (current.has(field) ? current : new Set(current).add(field))),
    check: () => {
      setSubmitted(true);
      const failing = fields.find((field) => rules[field](values[field]) !== null);
      if (failing === undefined) return true;
      document.getElementById(ids[failing])?.focus();
      return false;
    },
    reset: () => {
      setTouched(new Set());
      setSubmitted(false);
    },
  };
}

// One attempt at a form's call: the failure shown under the form is cleared
// as the attempt starts and then holds what the call threw, if anything.
export function useAttempt(): [unknown, (run: () => Promise<void>) => Promise<void>] {
  const [failure, setFailure] = useState<unknown>(null);
  const attempt = async (run: () => Promise<void>) => {
    setFailure(null);
    try {
      await run();
    } catch (error) {
      setFailure(error);
    }
  };
  return [failure, attempt];
}

// For the buttons under a form's fields. Pressing one would first take the
// focus from the field, whose message then appears and moves the button away
// from the pointer before the press ends, so the click would be lost: the
// field keeps the focus instead, and the click's own handler checks the form.
export function keepFieldFocus(event: MouseEvent) {
  event.preventDefault();
}

// Under a new password: the length requirement, the strength estimate and a reminder.
export function PasswordHelp({ password }: { password: string }) {
  const met = password.length >= MIN_ACCOUNT_PASSWORD_LENGTH;
  return (
    <div className="flex flex-col gap-2 text-[12px]">
      <p className={cx('flex items-center gap-1.5', met ? 'text-success' : 'text-text-2')}>
        {met ? <Check aria-hidden className="size-3.5" /> : <Circle aria-hidden className="size-3.5" />}
        <span>
          At least {MIN_ACCOUNT_PASSWORD_LENGTH} characters <span className="sr-only">{met ? '(met)' : '(not met yet)'}</span>
        </span>
      </p>
      {password.length > 0 && <StrengthMeter score={estimatePasswordStrength(password)} />}
      <p className="text-text-3">Use a different password from your vault master password.</p>
    </div>
  );
}

export function SubViewHeader({ title, description, onBack }: { title: string; description: ReactNode; onBack: () => void }) {
  return (
    <div className="mb-4">
      <Button variant="ghost" size="sm" icon={<ArrowLeft aria-hidden className="size-3.5" />} onClick={onBack} className="-ml-2 mb-2">
        Back
      </Button>
      <h2 className="text-[18px] font-semibold">{title}</h2>
      <p className="mt-1 text-text-2">{description}</p>
    </div>
  );
}
