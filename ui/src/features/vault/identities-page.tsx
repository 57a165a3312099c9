import { IdCard } from 'lucide-react';
import { VaultBrowser } from './browser';
import { VaultPageFrame } from './page-frame';

export function IdentitiesPage() {
  return (
    <VaultPageFrame
      title="Identities"
      description="Names, addresses and contact details for filling in forms, encrypted in Velmor Vault."
      icon={IdCard}
    >
      <VaultBrowser kinds={['identity']} />
    </VaultPageFrame>
  );
}
