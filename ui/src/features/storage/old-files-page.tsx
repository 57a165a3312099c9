import { FileClock } from 'lucide-react';
import { ScanPlaceholderPage } from '../jobs/scan-placeholder-page';

export const OldFilesPage = () => <ScanPlaceholderPage title="Old Files" icon={FileClock} kind="old_files" />;
