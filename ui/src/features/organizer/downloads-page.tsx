import { Download } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const DownloadsPage = () => <PlaceholderPage title="Downloads" icon={Download} />;
