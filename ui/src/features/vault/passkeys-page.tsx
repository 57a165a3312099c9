import { Fingerprint, KeySquare, ShieldCheck } from 'lucide-react';
import { Link } from 'react-router';
import { Card, PageFrame, PageHeader } from '../../components/ui/frames';
import { NotYetAvailablePanel } from '../../components/ui/panels';

export function PasskeysPage() {
  return (
    <PageFrame>
      <PageHeader title="Passkeys" description="Phishing-resistant sign-in without passwords." icon={<KeySquare className="size-5" />} />
      <div className="flex flex-col gap-4">
        <NotYetAvailablePanel
          feature="Passkeys in Velmor Vault"
          description="Passkey support will hand passkey creation and sign-in to your browser and the security keys it already supports. Velmor will not implement its own passkey cryptography."
        />
        <div className="grid gap-4 md:grid-cols-2">
          <Card className="flex gap-3 p-4">
            <Fingerprint aria-hidden className="mt-0.5 size-5 shrink-0 text-accent" />
            <div>
              <h2 className="font-semibold">Until then</h2>
              <p className="mt-1 text-text-2">
                Passkeys you create today are stored by your browser or your security key and keep working. Nothing here needs to change when Velmor adds support.
              </p>
            </div>
          </Card>
          <Card className="flex gap-3 p-4">
            <ShieldCheck aria-hidden className="mt-0.5 size-5 shrink-0 text-success" />
            <div>
              <h2 className="font-semibold">Strengthen existing logins</h2>
              <p className="mt-1 text-text-2">
                Add one-time codes to your logins and fix weak or reused passwords in{' '}
                <Link to="/vault/health" className="text-accent hover:underline">
                  Password Health
                </Link>
                .
              </p>
            </div>
          </Card>
        </div>
      </div>
    </PageFrame>
  );
}
