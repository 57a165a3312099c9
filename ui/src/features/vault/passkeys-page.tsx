import { Fingerprint, KeySquare, ShieldCheck } from 'lucide-react';
import { Link } from 'react-router';
import { Card, PageFrame, PageHeader } from '../../components/ui/frames';
import { NotYetAvailablePanel } from '../../components/ui/panels';
import { linuxWording } from '../../lib/wording';

export function PasskeysPage() {
  return (
    <PageFrame>
      <PageHeader title="Passkeys" description="Phishing-resistant sign-in without passwords." icon={<KeySquare className="size-5" />} />
      <div className="flex flex-col gap-4">
        <NotYetAvailablePanel
          feature="Passkeys in Velmor Vault"
          description={linuxWording(
            "Passkey support will use Apple's AuthenticationServices framework and a credential provider extension, so macOS and Safari handle passkey creation and sign-in. Velmor will not implement its own passkey cryptography.",
          )}
        />
        <div className="grid gap-4 md:grid-cols-2">
          <Card className="flex gap-3 p-4">
            <Fingerprint aria-hidden className="mt-0.5 size-5 shrink-0 text-accent" />
            <div>
              <h2 className="font-semibold">Until then</h2>
              <p className="mt-1 text-text-2">
                {linuxWording(
                  'Passkeys you create today are stored by macOS in iCloud Keychain (Passwords app) and keep working. Nothing here needs to change when Velmor adds support.',
                )}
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
