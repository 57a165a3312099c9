import { CircleUserRound } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const AccountPage = () => <PlaceholderPage title="Account" icon={CircleUserRound} />;
