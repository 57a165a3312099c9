import { Network } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const NetworkActivityPage = () => <PlaceholderPage title="Network Activity" icon={Network} />;
