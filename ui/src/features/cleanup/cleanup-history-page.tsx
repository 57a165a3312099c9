import { RotateCcwClock } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const CleanupHistoryPage = () => <PlaceholderPage title="Cleanup History" icon={RotateCcwClock} />;
