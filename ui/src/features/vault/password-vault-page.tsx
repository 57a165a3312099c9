import { LockKeyhole } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const PasswordVaultPage = () => <PlaceholderPage title="Password Vault" icon={LockKeyhole} />;
