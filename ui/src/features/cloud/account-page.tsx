// The optional cloud account: the sign-in panel while signed out, the
// dashboard while signed in.
import { useQuery } from '@tanstack/react-query';
import { Check, CircleUserRound, RefreshCw, WifiOff } from 'lucide-react';
import { useSearchParams } from 'react-router';
import { Button } from '../../components/ui/button';
import { Card, PageFrame, PageHeader } from '../../components/ui/frames';
import { ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { VelmorError } from '../../lib/bridge';
import { OFFLINE_TITLE } from './account-kit';
import { AuthPanel } from './auth-panel';
import { Dashboard } from './dashboard';
import { cloudStatusQuery } from './queries';

export function AccountPage() {
  return (
    <PageFrame>
      <PageHeader
        icon={<CircleUserRound className="size-5" />}
        title="velmor one account"
        description="Optional. Back up your end-to-end encrypted vault and restore it on your other computers."
      />
      <AccountBody />
    </PageFrame>
  );
}

function AccountBody() {
  const status = useQuery(cloudStatusQuery);
  const [search] = useSearchParams();
  if (status.isPending) {
    return (
      <div role="status" aria-label="Loading account" className="flex flex-col gap-4">
        <Skeleton className="h-28 w-full" />
        <Skeleton className="h-64 w-full" />
      </div>
    );
  }
  if (status.isError && VelmorError.from(status.error).kind === 'NetworkUnavailable') {
    return (
      <Card className="flex flex-col items-center gap-2 px-6 py-10 text-center">
        <WifiOff aria-hidden className="mb-1 size-8 text-text-3" />
        <h2 className="text-[15px] font-semibold">{OFFLINE_TITLE}</h2>
        <p className="text-text-2">Connect to the internet to sign in, back up or sync your vault.</p>
        <Button icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={() => void status.refetch()} className="mt-2">
          Try again
        </Button>
      </Card>
    );
  }
  if (status.isError || status.data === undefined || status.data === null) {
    return (
      <Card>
        <ErrorState error={status.error} onRetry={() => void status.refetch()} />
      </Card>
    );
  }
  if (status.data.signedIn) return <Dashboard status={status.data} />;
  return (
    <div className="flex flex-col gap-6 lg:flex-row lg:items-start">
      <Card className="w-full p-6 lg:w-[440px] lg:shrink-0">
        <AuthPanel
          initialMode={search.get('mode') === 'signup' ? 'signup' : 'signin'}
          googleAvailable={status.data.googleAvailable}
          appleAvailable={status.data.appleAvailable}
        />
      </Card>
      <AccountInformation />
    </div>
  );
}

const INFORMATION_LINES = [
  'Cleaning, security scans and your local vault work fully without an account.',
  'Back up your encrypted vault and restore it on another computer.',
  'End-to-end encrypted: your vault is locked with your master password before it leaves this computer.',
  'Sign out of old devices whenever you like.',
];

function AccountInformation() {
  return (
    <section aria-label="About the account" className="flex-1 pt-2">
      <h2 className="text-[17px] font-semibold">An account is optional</h2>
      <p className="mt-0.5 text-[12px] tracking-wide text-text-3 uppercase">zero-knowledge · end-to-end encrypted</p>
      <ul className="mt-4 flex flex-col gap-3">
        {INFORMATION_LINES.map((line) => (
          <li key={line} className="flex gap-2.5 text-text-2">
            <Check aria-hidden className="mt-0.5 size-4 shrink-0 text-success" />
            {line}
          </li>
        ))}
      </ul>
    </section>
  );
}
