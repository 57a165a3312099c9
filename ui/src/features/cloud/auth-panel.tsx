// The signed-out panel: choose between signing in and creating an account,
// sign in through the browser, or use the email forms. Passwords live only
// in their fields and, for the length of one call, in a local variable:
// each form empties its password field before the call is sent.
import { useQueryClient } from '@tanstack/react-query';
import { KeyRound, Loader2, MailCheck } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { toast } from 'sonner';
import { cloudApi, type AccountSummary } from '../../api/cloud';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { SegmentedControl } from '../../components/ui/controls';
import { Callout } from '../../components/ui/panels';
import { Tooltip } from '../../components/ui/tooltip';
import { VelmorError } from '../../lib/bridge';
import { useSensitiveAction } from '../../lib/use-sensitive-action';
import { ConnectionAwareError, FormError, keepFieldFocus, PasswordField, PasswordHelp, SubViewHeader, TextField, useAttempt, useFieldValidation } from './account-kit';
import { accountFormRules } from './account-text';
import { cloudKeys } from './queries';

export type AuthMode = 'signin' | 'signup';
type AuthView = { name: 'auth' } | { name: 'verify'; email: string; sent: boolean } | { name: 'forgot' } | { name: 'reset'; email: string };
type Provider = 'google' | 'apple';

// The service's codes carry no fixed prefix this build knows of, so the
// placeholder shows only the ellipsis after a neutral word.
const CODE_PLACEHOLDER = 'Code…';
export const RESEND_SECONDS = 60;

function useSignedIn() {
  const client = useQueryClient();
  return (account: AccountSummary) => {
    toast.success('Signed in', account.email ? { description: `Signed in to velmor one as ${account.email}.` } : undefined);
    void client.invalidateQueries({ queryKey: cloudKeys.all });
  };
}

export type AuthPanelProps = { initialMode: AuthMode; googleAvailable: boolean; appleAvailable: boolean };

export function AuthPanel({ initialMode, googleAvailable, appleAvailable }: AuthPanelProps) {
  const [mode, setMode] = useState<AuthMode>(initialMode);
  const [view, setView] = useState<AuthView>({ name: 'auth' });
  const [email, setEmail] = useState('');
  const [waiting, setWaiting] = useState<Provider | null>(null);
  const backToSignIn = () => {
    setMode('signin');
    setView({ name: 'auth' });
  };
  const toVerify = (address: string, sent: boolean) => setView({ name: 'verify', email: address, sent });

  switch (view.name) {
    case 'verify':
      return <VerifyForm email={view.email} sent={view.sent} onBack={() => setView({ name: 'auth' })} onVerified={backToSignIn} />;
    case 'forgot':
      return (
        <ForgotForm
          email={email}
          setEmail={setEmail}
          onBack={() => setView({ name: 'auth' })}
          onSent={(address) => setView({ name: 'reset', email: address })}
        />
      );
    case 'reset':
      return <ResetForm email={view.email} onBack={() => setView({ name: 'forgot' })} onDone={backToSignIn} />;
    default:
      return (
        <div className="flex flex-col gap-5">
          <SegmentedControl
            label="Account"
            value={mode}
            onChange={setMode}
            options={[
              { value: 'signin', label: 'Sign in' },
              { value: 'signup', label: 'Create account' },
            ]}
          />
          <ProviderButtons waiting={waiting} setWaiting={setWaiting} googleAvailable={googleAvailable} appleAvailable={appleAvailable} />
          <div className="flex items-center gap-3 text-[12px] text-text-3">
            <span className="h-px flex-1 bg-border" />
            <span> or use your email </span>
            <span className="h-px flex-1 bg-border" />
          </div>
          {mode === 'signin' ? (
            <SignInForm
              email={email}
              setEmail={setEmail}
              disabled={waiting !== null}
              onForgot={() => setView({ name: 'forgot' })}
              onNotVerified={(address) => toVerify(address, false)}
            />
          ) : (
            <SignUpForm email={email} setEmail={setEmail} disabled={waiting !== null} onCreated={(address) => toVerify(address, true)} />
          )}
        </div>
      );
  }
}

type ProviderButtonsProps = {
  waiting: Provider | null;
  setWaiting: (provider: Provider | null) => void;
  googleAvailable: boolean;
  appleAvailable: boolean;
};

// Each attempt has a number: an answer that arrives after the user cancelled
// (or started again) is not shown, but the status is read again in case the
// sign-in completed in the browser after all.
function ProviderButtons({ waiting, setWaiting, googleAvailable, appleAvailable }: ProviderButtonsProps) {
  const client = useQueryClient();
  const signedIn = useSignedIn();
  const attempt = useRef(0);
  const [failure, setFailure] = useState<unknown>(null);

  const start = async (provider: Provider) => {
    attempt.current += 1;
    const mine = attempt.current;
    setFailure(null);
    setWaiting(provider);
    try {
      const account = await (provider === 'google' ? cloudApi.signInGoogle() : cloudApi.signInApple());
      if (attempt.current !== mine) return void client.invalidateQueries({ queryKey: cloudKeys.all });
      setWaiting(null);
      signedIn(account);
    } catch (error) {
      if (attempt.current !== mine) return void client.invalidateQueries({ queryKey: cloudKeys.all });
      setWaiting(null);
      setFailure(error);
    }
  };
  const cancel = () => {
    attempt.current += 1;
    setWaiting(null);
    if (waiting === 'google') cloudApi.cancelGoogle().catch(() => undefined);
  };

  if (waiting !== null) {
    return (
      <div role="status" className="flex flex-col items-center gap-2 rounded-[10px] border border-border bg-surface-2 px-4 py-5 text-center">
        <Loader2 aria-hidden className="size-5 animate-spin text-accent" />
        <p className="font-semibold">Continue in your browser</p>
        <p className="text-[13px] text-text-2">
          Finish signing in with {waiting === 'google' ? 'Google' : 'Apple'} in the browser window that opened. This page updates automatically.
        </p>
        <Button variant="ghost" size="sm" onClick={cancel}>
          Cancel
        </Button>
      </div>
    );
  }
  const appleButton = (
    <Button size="lg" className="w-full" disabled={!appleAvailable} icon={<AppleMark />} onClick={() => void start('apple')}>
      Continue with Apple
      {!appleAvailable && (
        <Badge tone="neutral" className="ml-1">
          Coming soon
        </Badge>
      )}
    </Button>
  );
  return (
    <div className="flex flex-col gap-2">
      <Button size="lg" className="w-full" disabled={!googleAvailable} icon={<GoogleMark />} onClick={() => void start('google')}>
        Continue with Google
      </Button>
      {!googleAvailable && <p className="text-center text-[12px] text-text-3">Google sign-in isn't configured in this build</p>}
      {appleAvailable ? (
        appleButton
      ) : (
        <Tooltip content="Requires Sign in with Apple to be enabled for this app">
          <span className="block w-full" tabIndex={0}>
            {appleButton}
          </span>
        </Tooltip>
      )}
      {failure !== null && <ConnectionAwareError error={failure} />}
    </div>
  );
}

function GoogleMark() {
  return (
    <svg aria-hidden viewBox="0 0 24 24" className="size-4">
      <path fill="#4285F4" d="M22.6 12.3c0-.8-.1-1.5-.2-2.3H12v4.3h5.9a5 5 0 0 1-2.2 3.3v2.8h3.6c2.1-1.9 3.3-4.8 3.3-8.1Z" />
      <path fill="#34A853" d="M12 23c3 0 5.5-1 7.3-2.7l-3.6-2.8c-1 .7-2.2 1.1-3.7 1.1-2.9 0-5.3-1.9-6.2-4.5H2.1v2.9A11 11 0 0 0 12 23Z" />
      <path fill="#FBBC05" d="M5.8 14.1a6.6 6.6 0 0 1 0-4.2V7H2.1a11 11 0 0 0 0 9.9l3.7-2.8Z" />
      <path fill="#EA4335" d="M12 5.4c1.6 0 3.1.6 4.2 1.7l3.2-3.2A11 11 0 0 0 2.1 7l3.7 2.9C6.7 7.3 9.1 5.4 12 5.4Z" />
    </svg>
  );
}

function AppleMark() {
  return (
    <svg aria-hidden viewBox="0 0 24 24" className="size-4" fill="currentColor">
      <path d="M16.4 12.6c0-2.5 2-3.7 2.1-3.8a4.6 4.6 0 0 0-3.6-2c-1.5-.2-3 .9-3.7.9-.8 0-2-.9-3.2-.9a4.8 4.8 0 0 0-4 2.5c-1.7 3-.4 7.4 1.2 9.8.8 1.2 1.8 2.5 3 2.4 1.2 0 1.7-.8 3.1-.8s1.9.8 3.2.8c1.3 0 2.2-1.2 3-2.4a10 10 0 0 0 1.4-2.8 4.3 4.3 0 0 1-2.5-3.7ZM14 5.3A4.3 4.3 0 0 0 15 2a4.4 4.4 0 0 0-2.9 1.5 4.1 4.1 0 0 0-1 3.1c1.1.1 2.2-.5 2.9-1.3Z" />
    </svg>
  );
}

type EmailProps = { email: string; setEmail: (email: string) => void };

function EmailField({ id, email, setEmail, onBlur, error, disabled, autoFocus }: EmailProps & { id: string; onBlur: () => void; error: string | null; disabled?: boolean; autoFocus?: boolean }) {
  return (
    <TextField
      id={id}
      label="Email"
      type="email"
      autoComplete="username"
      value={email}
      onChange={setEmail}
      onBlur={onBlur}
      error={error}
      disabled={disabled}
      autoFocus={autoFocus}
    />
  );
}

function SignInForm({ email, setEmail, disabled, onForgot, onNotVerified }: EmailProps & { disabled: boolean; onForgot: () => void; onNotVerified: (email: string) => void }) {
  const login = useSensitiveAction(cloudApi.login);
  const signedIn = useSignedIn();
  const [password, setPassword] = useState('');
  const [failure, attempt] = useAttempt();
  const ids = { email: 'account-signin-email', password: 'account-signin-password' };
  const validation = useFieldValidation(accountFormRules.signin, ids, { email, password });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (login.isPending || disabled || !validation.check()) return;
    const secret = password;
    setPassword('');
    validation.reset();
    void attempt(async () => {
      try {
        signedIn(await login.run(email.trim(), secret));
      } catch (error) {
        if (VelmorError.from(error).kind !== 'CloudEmailNotVerified') throw error;
        onNotVerified(email.trim());
      }
    });
  };

  return (
    <form aria-label="Sign in" noValidate onSubmit={submit} className="flex flex-col gap-4">
      <EmailField id={ids.email} email={email} setEmail={setEmail} onBlur={() => validation.blur('email')} error={validation.messageOf('email')} disabled={disabled} />
      <div>
        <PasswordField
          id={ids.password}
          label="Password"
          autoComplete="current-password"
          value={password}
          onChange={setPassword}
          onBlur={() => validation.blur('password')}
          error={validation.messageOf('password')}
          disabled={disabled}
        />
        <button type="button" onMouseDown={keepFieldFocus} onClick={onForgot} disabled={disabled} className="mt-1.5 text-[12px] font-medium text-accent hover:underline disabled:opacity-50">
          Forgot password?
        </button>
      </div>
      {failure !== null && <ConnectionAwareError error={failure} />}
      <Button type="submit" onMouseDown={keepFieldFocus} variant="primary" size="lg" loading={login.isPending} disabled={disabled} className="w-full">
        Sign in
      </Button>
    </form>
  );
}

function SignUpForm({ email, setEmail, disabled, onCreated }: EmailProps & { disabled: boolean; onCreated: (email: string) => void }) {
  const signup = useSensitiveAction(cloudApi.signup);
  const [password, setPassword] = useState('');
  const [failure, attempt] = useAttempt();
  const ids = { email: 'account-signup-email', password: 'account-signup-password' };
  const validation = useFieldValidation(accountFormRules.signup, ids, { email, password });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (signup.isPending || disabled || !validation.check()) return;
    const secret = password;
    setPassword('');
    validation.reset();
    void attempt(async () => {
      await signup.run(email.trim(), secret);
      onCreated(email.trim());
    });
  };

  return (
    <form aria-label="Create account" noValidate onSubmit={submit} className="flex flex-col gap-4">
      <EmailField id={ids.email} email={email} setEmail={setEmail} onBlur={() => validation.blur('email')} error={validation.messageOf('email')} disabled={disabled} />
      <PasswordField
        id={ids.password}
        label="Account password"
        autoComplete="new-password"
        value={password}
        onChange={setPassword}
        onBlur={() => validation.blur('password')}
        error={validation.messageOf('password')}
        disabled={disabled}
      />
      <PasswordHelp password={password} />
      <Callout icon={<KeyRound aria-hidden className="size-4" />} title="Your vault master password stays with you">
        {"This account password only signs you in. Your vault is encrypted on this computer with your separate vault master password before anything is uploaded — it is never sent to velmor one, so we can't read your vault."}{' '}
        <strong className="text-text">
          If you lose your vault master password, your vault can't be recovered. Resetting your account password won't bring it back.
        </strong>
      </Callout>
      <FormError error={failure} />
      <Button type="submit" onMouseDown={keepFieldFocus} variant="primary" size="lg" loading={signup.isPending} disabled={disabled} className="w-full">
        Create account
      </Button>
    </form>
  );
}

// Whole seconds left until `seconds` from the start (or from the last
// restart) have passed, read from the clock once a second.
function useCountdown(seconds: number): [number, (from: number) => void] {
  const [endsAt, setEndsAt] = useState(() => Date.now() + seconds * 1000);
  const [now, setNow] = useState(() => Date.now());
  const remaining = Math.max(0, Math.ceil((endsAt - now) / 1000));
  const running = remaining > 0;
  useEffect(() => {
    if (!running) return undefined;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [running, endsAt]);
  const restart = (from: number) => {
    const start = Date.now();
    setNow(start);
    setEndsAt(start + from * 1000);
  };
  return [remaining, restart];
}

function VerifyForm({ email, sent, onBack, onVerified }: { email: string; sent: boolean; onBack: () => void; onVerified: () => void }) {
  const verify = useSensitiveAction(cloudApi.verifyEmail);
  const resend = useSensitiveAction(cloudApi.resendVerification);
  const [code, setCode] = useState('');
  const [failure, attempt] = useAttempt();
  const [countdown, restartCountdown] = useCountdown(sent ? RESEND_SECONDS : 0);
  const ids = { code: 'account-verify-code' };
  const validation = useFieldValidation(accountFormRules.verify, ids, { code });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (verify.isPending || !validation.check()) return;
    void attempt(async () => {
      await verify.run(code.trim());
      toast.success('Email verified', { description: 'Sign in to finish setting up your velmor one account.' });
      onVerified();
    });
  };
  const sendAgain = () =>
    attempt(async () => {
      await resend.run(email);
      restartCountdown(RESEND_SECONDS);
      toast.success('Code sent', { description: `Check ${email}.` });
    });

  const address = <strong className="text-text">{email}</strong>;
  return (
    <form aria-label="Verify email" noValidate onSubmit={submit} className="flex flex-col gap-4">
      <SubViewHeader
        title="Check your email"
        onBack={onBack}
        description={
          sent ? (
            <>We emailed a code to {address}. Paste it below to verify your address.</>
          ) : (
            <>Your email isn't verified yet. Enter the code we emailed to {address}, or send a new one.</>
          )
        }
      />
      <TextField
        id={ids.code}
        label="Verification code"
        autoComplete="one-time-code"
        placeholder={CODE_PLACEHOLDER}
        autoFocus
        value={code}
        onChange={setCode}
        onBlur={() => validation.blur('code')}
        error={validation.messageOf('code')}
      />
      <FormError error={failure} />
      <Button type="submit" onMouseDown={keepFieldFocus} variant="primary" size="lg" loading={verify.isPending} icon={<MailCheck aria-hidden className="size-4" />} className="w-full">
        Verify email
      </Button>
      <p className="text-center text-[13px] text-text-2">
        Didn't get it?{' '}
        <button
          type="button"
          disabled={countdown > 0 || resend.isPending}
          onMouseDown={keepFieldFocus}
          onClick={() => void sendAgain()}
          className="font-medium text-accent hover:underline disabled:cursor-not-allowed disabled:text-text-3 disabled:no-underline"
        >
          {resend.isPending ? 'Sending…' : countdown > 0 ? `Resend in ${countdown}s` : 'Resend code'}
        </button>
      </p>
    </form>
  );
}

function ForgotForm({ email, setEmail, onBack, onSent }: EmailProps & { onBack: () => void; onSent: (email: string) => void }) {
  const forgot = useSensitiveAction(cloudApi.forgotPassword);
  const [failure, attempt] = useAttempt();
  const ids = { email: 'account-forgot-email' };
  const validation = useFieldValidation(accountFormRules.forgot, ids, { email });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (forgot.isPending || !validation.check()) return;
    void attempt(async () => {
      await forgot.run(email.trim());
      onSent(email.trim());
    });
  };

  return (
    <form aria-label="Forgot password" noValidate onSubmit={submit} className="flex flex-col gap-4">
      <SubViewHeader
        title="Reset your account password"
        description="Enter your account email. If an account exists, we'll email you a reset code."
        onBack={onBack}
      />
      <EmailField id={ids.email} email={email} setEmail={setEmail} onBlur={() => validation.blur('email')} error={validation.messageOf('email')} autoFocus />
      <FormError error={failure} />
      <Button type="submit" onMouseDown={keepFieldFocus} variant="primary" size="lg" loading={forgot.isPending} className="w-full">
        Send reset code
      </Button>
    </form>
  );
}

function ResetForm({ email, onBack, onDone }: { email: string; onBack: () => void; onDone: () => void }) {
  const reset = useSensitiveAction(cloudApi.resetPassword);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [failure, attempt] = useAttempt();
  const ids = { code: 'account-reset-code', password: 'account-reset-password' };
  const validation = useFieldValidation(accountFormRules.reset, ids, { code, password });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (reset.isPending || !validation.check()) return;
    const secret = password;
    setPassword('');
    validation.reset();
    void attempt(async () => {
      await reset.run(code.trim(), secret);
      toast.success('Account password reset', { description: 'Sign in with your new password.' });
      onDone();
    });
  };

  return (
    <form aria-label="Reset password" noValidate onSubmit={submit} className="flex flex-col gap-4">
      <SubViewHeader
        title="Choose a new account password"
        description={`If an account exists for ${email}, we emailed it a reset code.`}
        onBack={onBack}
      />
      <TextField
        id={ids.code}
        label="Reset code"
        autoComplete="one-time-code"
        placeholder={CODE_PLACEHOLDER}
        autoFocus
        value={code}
        onChange={setCode}
        onBlur={() => validation.blur('code')}
        error={validation.messageOf('code')}
      />
      <PasswordField
        id={ids.password}
        label="New account password"
        autoComplete="new-password"
        value={password}
        onChange={setPassword}
        onBlur={() => validation.blur('password')}
        error={validation.messageOf('password')}
      />
      <PasswordHelp password={password} />
      <Callout tone="warning">Resetting your account password does not change your vault master password.</Callout>
      <FormError error={failure} />
      <Button type="submit" onMouseDown={keepFieldFocus} variant="primary" size="lg" loading={reset.isPending} className="w-full">
        Reset password
      </Button>
    </form>
  );
}
