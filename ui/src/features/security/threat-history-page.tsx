import { ListChecks } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const ThreatHistoryPage = () => <PlaceholderPage title="Threat History" icon={ListChecks} />;
