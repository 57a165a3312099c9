import { AppWindow } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const ApplicationsPage = () => <PlaceholderPage title="Applications" icon={AppWindow} />;
