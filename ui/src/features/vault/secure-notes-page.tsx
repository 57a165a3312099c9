import { NotebookPen } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const SecureNotesPage = () => <PlaceholderPage title="Secure Notes" icon={NotebookPen} />;
