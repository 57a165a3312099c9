import { FileText } from 'lucide-react';
import { SingleFolderPage } from './single-folder-page';

const suggestions = ['Put PDFs related to projects into Projects', 'Put invoices into Finance'];

export function DocumentsPage() {
  return <SingleFolderPage title="Organize Documents" icon={<FileText className="size-5" />} folder="documents" suggestions={suggestions} />;
}
