import { NotebookPen } from 'lucide-react';
import { VaultBrowser } from './browser';
import { VaultPageFrame } from './page-frame';

export function SecureNotesPage() {
  return (
    <VaultPageFrame
      title="Secure Notes"
      description="Private notes encrypted in Velmor Vault. Contents are shown only when you reveal them."
      icon={NotebookPen}
    >
      <VaultBrowser kinds={['secure_note']} />
    </VaultPageFrame>
  );
}
