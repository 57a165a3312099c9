import { HardDrive } from 'lucide-react';
import { ScanPlaceholderPage } from '../jobs/scan-placeholder-page';

export const LargeFilesPage = () => <ScanPlaceholderPage title="Large Files" icon={HardDrive} kind="large_files" />;
