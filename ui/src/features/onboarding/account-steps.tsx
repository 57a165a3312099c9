// The steps of the full edition that set up the vault and reach the account.
// "Velmor Vault is ready" and "Signed in" are said only on the back end's word.
import { useQuery } from '@tanstack/react-query';
import { CircleCheck } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../../components/ui/button';
import { Card } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { cloudStatusQuery } from '../cloud/queries';
import { CreateVaultForm } from '../vault/gate';
import { useVaultStatus } from '../vault/queries';
import type { ExitPath } from './use-onboarding-exit';

function DoneCard({ title, children }: { title: ReactNode; children: string }) {
  return (
    <Card className="flex items-start gap-3 p-4">
      <CircleCheck aria-hidden className="mt-0.5 size-5 shrink-0 text-success" />
      <div>
        <h3 className="text-[15px] font-semibold">{title}</h3>
        <p className="mt-0.5 text-text-2">{children}</p>
      </div>
    </Card>
  );
}

export function VaultStep({ onCreated }: { onCreated: () => void }) {
  const status = useVaultStatus();
  if (status.isError) return <InlineError error={status.error} />;
  if (status.data === undefined) return <Skeleton className="h-40 w-full" />;
  if (status.data.initialized) return <DoneCard title="Velmor Vault is ready">You can add items from Password Vault.</DoneCard>;
  return (
    <Card className="p-5">
      <CreateVaultForm compact onCreated={onCreated} />
    </Card>
  );
}

type AccountStepProps = { busy: boolean; onExit: (path: ExitPath) => void; onNotNow: () => void };

// A status that fails or has not come yet reads as signed out.
export function AccountStep({ busy, onExit, onNotNow }: AccountStepProps) {
  const { data: status } = useQuery(cloudStatusQuery);
  if (status?.signedIn) {
    const email = status.account?.email;
    return (
      <DoneCard title={email ? `Signed in as ${email}` : 'Signed in'}>Sync your vault any time from Account.</DoneCard>
    );
  }
  return (
    <Card className="flex flex-col gap-4 p-5">
      <div className="flex flex-col gap-1.5 text-[13px]">
        <p>{"Your vault is encrypted on this computer before it's backed up."}</p>
        <p className="text-text-2">
          Your vault master password is separate from your account password and is never sent — so a lost master password can't be
          recovered.
        </p>
      </div>
      <div className="flex flex-wrap gap-2">
        <Button variant="primary" disabled={busy} onClick={() => onExit('/account?mode=signup')}>
          Create account
        </Button>
        <Button disabled={busy} onClick={() => onExit('/account?mode=signin')}>
          Sign in
        </Button>
        <Button variant="ghost" disabled={busy} onClick={onNotNow}>
          Not now
        </Button>
      </div>
    </Card>
  );
}
