import { ShieldExclamationPoint } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const QuarantinePage = () => <PlaceholderPage title="Quarantine" icon={ShieldExclamationPoint} />;
