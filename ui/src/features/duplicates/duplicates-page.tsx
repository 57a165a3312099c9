import { Copy } from 'lucide-react';
import { ScanPlaceholderPage } from '../jobs/scan-placeholder-page';

export const DuplicatesPage = () => <ScanPlaceholderPage title="Duplicates" icon={Copy} kind="duplicates" />;
