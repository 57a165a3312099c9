import { WandSparkles } from 'lucide-react';
import { ScanPlaceholderPage } from '../jobs/scan-placeholder-page';

export const SmartCleanPage = () => <ScanPlaceholderPage title="Smart Clean" icon={WandSparkles} kind="smart_clean" />;
