import { LockKeyhole } from 'lucide-react';
import { VaultBrowser } from './browser';
import { VaultPageFrame } from './page-frame';

export function PasswordVaultPage() {
  return (
    <VaultPageFrame
      title="Velmor Vault"
      description="Logins, cards, notes and identities — encrypted on this computer."
      icon={LockKeyhole}
    >
      <VaultBrowser showRail />
    </VaultPageFrame>
  );
}
