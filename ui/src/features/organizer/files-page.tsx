import { FolderOpen } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const FilesPage = () => <PlaceholderPage title="Files" icon={FolderOpen} />;
