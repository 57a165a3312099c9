// The four folders the organizer tidies, and the texts that name them.
//
// On a Mac the four are fixed English folders of the home folder. On Linux
// they are the user's XDG folders, which the desktop may have localised
// ("~/Téléchargements"), so every path a page shows is built from the back
// end's get_organizer_folders, shortened against the home folder. The
// table's own paths stand in while that loads, or when it fails.
//
// | folder    | macOS        | Linux                              |
// |-----------|--------------|------------------------------------|
// | downloads | ~/Downloads  | XDG_DOWNLOAD_DIR, else ~/Downloads  |
// | desktop   | ~/Desktop    | XDG_DESKTOP_DIR, else ~/Desktop     |
// | documents | ~/Documents  | XDG_DOCUMENTS_DIR, else ~/Documents |
// | pictures  | ~/Pictures   | XDG_PICTURES_DIR, else ~/Pictures   |
import type { OrganizerFolder, OrganizerFolderPath } from '../../api/organizer';
import type { Tone } from '../../components/ui/tone';
import { shortenPath } from '../../lib/format';

export interface OrganizerFolderMeta {
  folder: OrganizerFolder;
  label: string;
  path: string;
  route: string;
  tone: Tone;
  description: string;
}

export const organizerFolders: readonly OrganizerFolderMeta[] = [
  {
    folder: 'downloads',
    label: 'Downloads',
    path: '~/Downloads',
    route: '/organize/downloads',
    tone: 'accent',
    description: 'Installers, PDFs and archives that pile up after every download.',
  },
  {
    folder: 'desktop',
    label: 'Desktop',
    path: '~/Desktop',
    route: '/organize/files',
    tone: 'violet',
    description: 'Screenshots and loose files that clutter your Desktop.',
  },
  {
    folder: 'documents',
    label: 'Documents',
    path: '~/Documents',
    route: '/organize/documents',
    tone: 'success',
    description: 'Loose documents at the top of your Documents folder.',
  },
  {
    folder: 'pictures',
    label: 'Pictures',
    path: '~/Pictures',
    route: '/organize/photos',
    tone: 'warning',
    description: 'Photos, videos and screenshots saved outside your photo app.',
  },
];

const FOLDER_NAMES: readonly string[] = organizerFolders.map((meta) => meta.folder);

export function isOrganizerFolder(value: unknown): value is OrganizerFolder {
  return typeof value === 'string' && FOLDER_NAMES.includes(value);
}

// The folder's row; the Downloads row for any other value.
export function organizerFolderMeta(folder: unknown): OrganizerFolderMeta {
  const [downloads] = organizerFolders;
  return organizerFolders.find((meta) => meta.folder === folder) ?? (downloads as OrganizerFolderMeta);
}

// Each folder's path as the user reads it ("~/Downloads").
export type FolderPaths = Readonly<Record<OrganizerFolder, string>>;

export const defaultFolderPaths: FolderPaths = {
  downloads: '~/Downloads',
  desktop: '~/Desktop',
  documents: '~/Documents',
  pictures: '~/Pictures',
};

// The shortened paths of the folders the back end reports; the table's for
// any folder it does not report, or until both it and the home are known.
export function folderPaths(reported: readonly OrganizerFolderPath[] | undefined, home: string | undefined): FolderPaths {
  if (reported === undefined || home === undefined) return defaultFolderPaths;
  const paths: Record<OrganizerFolder, string> = { ...defaultFolderPaths };
  for (const entry of reported) {
    if (isOrganizerFolder(entry.folder) && entry.path !== '') paths[entry.folder] = shortenPath(entry.path, home);
  }
  return paths;
}

// The texts of the pages that name a folder.
export function rulesText(folder: OrganizerFolder, paths: FolderPaths): string {
  const screenshots = `${paths.pictures}/Screenshots`;
  switch (folder) {
    case 'downloads':
      return 'Groups files by type (Documents, Images, Archives, Installers…) and files screenshots by month.';
    case 'desktop':
      return `Files screenshots into ${screenshots} by month and groups other files by type.`;
    case 'documents':
      return 'Groups loose files by type. Existing subfolders are never reorganized.';
    case 'pictures':
      return `Files screenshots by month into ${screenshots} and photos and videos by year.`;
  }
}

export function pageDescription(folder: OrganizerFolder, paths: FolderPaths): string {
  switch (folder) {
    case 'documents':
      return `File loose documents at the top of ${paths.documents}. Your existing subfolders are left exactly as they are.`;
    case 'pictures':
      return `Bring order to loose photos, videos and screenshots in ${paths.pictures}.`;
    default:
      return `Tidy loose files in ${paths.downloads} into clear folders. Every move is previewed first and can be undone.`;
  }
}
