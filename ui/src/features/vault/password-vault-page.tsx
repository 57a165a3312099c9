import { LockKeyhole } from 'lucide-react';
import { linuxWording } from '../../lib/wording';
import { VaultBrowser } from './browser';
import { VaultPageFrame } from './page-frame';

export function PasswordVaultPage() {
  return (
    <VaultPageFrame
      title="Velmor Vault"
      description={linuxWording('Logins, cards, notes and identities — encrypted on this Mac.')}
      icon={LockKeyhole}
    >
      <VaultBrowser showRail />
    </VaultPageFrame>
  );
}
