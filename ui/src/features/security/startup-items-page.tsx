import { Power } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const StartupItemsPage = () => <PlaceholderPage title="Startup Items" icon={Power} />;
