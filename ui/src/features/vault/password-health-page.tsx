import { KeyRound } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const PasswordHealthPage = () => <PlaceholderPage title="Password Health" icon={KeyRound} />;
