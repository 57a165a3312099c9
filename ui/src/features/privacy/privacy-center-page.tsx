import { Eye } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const PrivacyCenterPage = () => <PlaceholderPage title="Privacy Center" icon={Eye} />;
