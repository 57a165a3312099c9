import { KeySquare } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const PasskeysPage = () => <PlaceholderPage title="Passkeys" icon={KeySquare} />;
