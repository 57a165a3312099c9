// The frame of the Downloads, Documents and Photos pages.
import type { ReactNode } from 'react';
import type { OrganizerFolder } from '../../api/organizer';
import { PageFrame, PageHeader } from '../../components/ui/frames';
import { pageDescription } from './organizer-folders';
import { OrganizerWorkspace } from './organizer-workspace';
import { useFolderPaths } from './queries';

type Props = { title: string; icon: ReactNode; folder: OrganizerFolder; suggestions: readonly string[]; children?: ReactNode };

export function SingleFolderPage({ title, icon, folder, suggestions, children }: Props) {
  const paths = useFolderPaths();
  return (
    <PageFrame>
      <PageHeader title={title} icon={icon} description={pageDescription(folder, paths)} />
      <OrganizerWorkspace folder={folder} suggestions={suggestions}>
        {children}
      </OrganizerWorkspace>
    </PageFrame>
  );
}
