import { Download } from 'lucide-react';
import { SingleFolderPage } from './single-folder-page';

const suggestions = ['Put invoices into Finance', 'Move installers into an Installers folder', 'Group by file type'];

export function DownloadsPage() {
  return <SingleFolderPage title="Organize Downloads" icon={<Download className="size-5" />} folder="downloads" suggestions={suggestions} />;
}
