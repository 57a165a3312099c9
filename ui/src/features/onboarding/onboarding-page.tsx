// The first-run wizard, outside the shell: a welcome screen, then the steps
// of the edition. Choices are saved as they are made; every way out records
// onboarding as completed (see useOnboardingExit).
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { scansApi } from '../../api/scans';
import { Button } from '../../components/ui/button';
import { Logo } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';
import { cx } from '../../components/ui/tone';
import { Tooltip } from '../../components/ui/tooltip';
import { productName } from '../../lib/brand';
import { isFeatureEnabled } from '../../lib/edition';
import { startWindowDrag } from '../../lib/shell';
import { useJob } from '../jobs/use-job';
import { AccountStep, VaultStep } from './account-steps';
import { AiStep } from './ai-step';
import { SecurityStep, UnderstandStep } from './intro-steps';
import { PermissionsStep } from './permissions-step';
import { ScanStep } from './scan-step';
import { arrowTarget, stepsFor, type OnboardingStep, type StepId } from './steps';
import { useOnboardingExit, type ExitPath } from './use-onboarding-exit';

const steps = stepsFor(isFeatureEnabled);

const stepTexts: Readonly<Record<StepId, { title: string; description: string }>> = {
  understand: {
    title: 'Understand your computer',
    description: 'velmor one brings storage, security and passwords together in one calm place.',
  },
  permissions: {
    title: 'Choose permissions',
    description: 'Velmor works without any of these. Granting them makes scans more complete. You can continue now and grant them later.',
  },
  ai: {
    title: 'Configure AI',
    description: "Velmor AI can explain what's using space and suggest organization plans. Choose what it may see.",
  },
  security: {
    title: 'Configure security',
    description: 'Velmor scans on demand using signed threat definitions and moves threats to quarantine, where they can be restored.',
  },
  vault: {
    title: 'Create Velmor Vault',
    description: 'Store passwords, cards and notes encrypted on this computer. Your master password never leaves your device.',
  },
  account: {
    title: 'Back up your vault with a velmor one account',
    description: 'Optional. Everything in velmor one works without an account. With one, you can back up your encrypted vault and restore it on another computer.',
  },
  scan: {
    title: 'Run your first scan',
    description: 'Smart Clean looks for caches, logs and leftovers that are safe to remove. Nothing is deleted without your review.',
  },
};

export function OnboardingPage() {
  const [position, setPosition] = useState(0);
  const { busy, error, exit } = useOnboardingExit();
  const smartClean = useJob('smart_clean');
  const count = steps.length;

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const target = arrowTarget(event, position, count);
      if (target === null) return;
      event.preventDefault();
      setPosition(target);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [position, count]);

  const startFirstScan = async (): Promise<boolean> => {
    if ((await smartClean.start(scansApi.startSmartScan)) !== null) return true;
    toast.error("Couldn't start Smart Clean", { description: 'You can start it from Smart Clean at any time.' });
    return false;
  };

  const step = steps[position - 1];
  return (
    <div className="flex h-full flex-col bg-bg">
      <header
        data-drag-region
        onMouseDown={startWindowDrag}
        className="drag-region flex h-12 shrink-0 items-center gap-2 border-b border-border px-4"
      >
        <Logo size={20} />
        <span className="text-[14px] font-semibold">{productName}</span>
        {position > 0 && (
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => void exit('/')} className="no-drag ml-auto">
            Skip setup
          </Button>
        )}
      </header>
      {step === undefined ? (
        <Welcome onStart={() => setPosition(1)} />
      ) : (
        <>
          <main className="min-h-0 flex-1 overflow-y-auto">
            <div className="mx-auto flex w-full max-w-[720px] flex-col gap-5 px-7 py-8">
              <StepHeader key={step.id} step={step} position={position} count={count} />
              {step.id === 'scan' ? (
                <ScanStep
                  busy={busy}
                  error={error ?? smartClean.error}
                  onStart={() => void exit('/clean/smart', startFirstScan)}
                  onLater={() => void exit('/')}
                />
              ) : (
                <>
                  <StepBody
                    id={step.id}
                    busy={busy}
                    onNext={() => setPosition(position + 1)}
                    onExit={(path) => void exit(path)}
                  />
                  {error !== null && <InlineError error={error} />}
                </>
              )}
            </div>
          </main>
          <Footer
            position={position}
            busy={busy}
            onMove={setPosition}
            onFinish={() => void exit('/')}
          />
        </>
      )}
    </div>
  );
}

function Welcome({ onStart }: { onStart: () => void }) {
  return (
    <main className="flex min-h-0 flex-1 items-center justify-center overflow-y-auto p-8">
      <div className="flex max-w-[440px] flex-col items-center gap-3 text-center">
        <Logo size={72} />
        <h1 className="mt-2 text-[28px] leading-tight font-semibold">Welcome to velmor one</h1>
        <p className="text-[12px] font-medium tracking-wide text-text-3">clean · protect · manage</p>
        <p className="text-text-2">
          A few quick choices and your computer is ready. Every optional step can be skipped and changed later in Settings.
        </p>
        {/* The one control of the screen: Enter starts at once. */}
        <Button variant="primary" size="lg" autoFocus onClick={onStart} className="mt-3 px-8">
          Get Started
        </Button>
      </div>
    </main>
  );
}

// The step's title takes the focus when the control that led here went away
// (the welcome screen's button), so the keyboard goes on from the step.
function StepHeader({ step, position, count }: { step: OnboardingStep; position: number; count: number }) {
  const title = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (document.activeElement === null || document.activeElement === document.body) title.current?.focus();
  }, []);
  const texts = stepTexts[step.id];
  return (
    <div>
      <p className="text-[12px] font-medium tracking-wide text-text-3">
        {`step ${position} of ${count}`}
      </p>
      {/* Focused only to carry the keyboard on: no ring, as on any heading. */}
      <h1 ref={title} tabIndex={-1} style={{ outline: 'none' }} className="mt-1 text-[24px] leading-tight font-semibold">
        {texts.title}
      </h1>
      <p className="mt-1 text-text-2">{texts.description}</p>
    </div>
  );
}

type StepBodyProps = { id: Exclude<StepId, 'scan'>; busy: boolean; onNext: () => void; onExit: (path: ExitPath) => void };

function StepBody({ id, busy, onNext, onExit }: StepBodyProps): ReactNode {
  switch (id) {
    case 'understand':
      return <UnderstandStep />;
    case 'permissions':
      return <PermissionsStep />;
    case 'ai':
      return <AiStep busy={busy} />;
    case 'security':
      return <SecurityStep busy={busy} />;
    case 'vault':
      return <VaultStep onCreated={onNext} />;
    case 'account':
      return <AccountStep busy={busy} onExit={onExit} onNotNow={onNext} />;
  }
}

type FooterProps = { position: number; busy: boolean; onMove: (position: number) => void; onFinish: () => void };

function Footer({ position, busy, onMove, onFinish }: FooterProps) {
  const count = steps.length;
  const optional = steps[position - 1]?.optional ?? false;
  const last = position === count;
  return (
    <footer data-wizard-footer className="flex shrink-0 items-center gap-3 border-t border-border bg-surface px-6 py-3">
      <div className="flex flex-1 justify-start">
        <Button variant="ghost" onClick={() => onMove(position - 1)}>
          Back
        </Button>
      </div>
      <nav aria-label="Steps" className="flex items-center gap-1.5">
        {steps.map((step, index) => (
          <StepDot key={step.id} step={step} number={index + 1} position={position} onMove={onMove} />
        ))}
      </nav>
      <div className="flex flex-1 items-center justify-end gap-2">
        {optional && (
          <Button variant="ghost" onClick={() => onMove(position + 1)}>
            Skip
          </Button>
        )}
        {last ? (
          <Button variant="primary" loading={busy} onClick={onFinish}>
            Finish
          </Button>
        ) : (
          <Button variant="primary" onClick={() => onMove(position + 1)}>
            {position === 1 ? 'Continue' : 'Next'}
          </Button>
        )}
      </div>
    </footer>
  );
}

type StepDotProps = { step: OnboardingStep; number: number; position: number; onMove: (position: number) => void };

function StepDot({ step, number, position, onMove }: StepDotProps) {
  const current = number === position;
  return (
    <Tooltip content={step.label}>
      <button
        type="button"
        aria-label={`Step ${number}: ${step.label}`}
        aria-current={current ? 'step' : undefined}
        onClick={() => onMove(number)}
        className="flex h-6 items-center px-0.5"
      >
        <span
          aria-hidden
          className={cx(
            'block h-2 rounded-full transition-all',
            current ? 'w-6 bg-accent' : 'w-2',
            !current && (number < position ? 'bg-accent/50' : 'bg-border-strong'),
          )}
        />
      </button>
    </Tooltip>
  );
}
