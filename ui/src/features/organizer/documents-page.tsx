import { FileText } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const DocumentsPage = () => <PlaceholderPage title="Documents" icon={FileText} />;
