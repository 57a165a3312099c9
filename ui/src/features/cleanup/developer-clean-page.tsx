import { Braces } from 'lucide-react';
import { ScanPlaceholderPage } from '../jobs/scan-placeholder-page';

export const DeveloperCleanPage = () => <ScanPlaceholderPage title="Developer Clean" icon={Braces} kind="developer" />;
