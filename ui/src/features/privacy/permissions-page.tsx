import { ShieldHalf } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const PermissionsPage = () => <PlaceholderPage title="Permissions" icon={ShieldHalf} />;
