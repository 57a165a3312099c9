import { Settings } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const SettingsPage = () => <PlaceholderPage title="Settings" icon={Settings} />;
