import { CalendarDays, Camera, Copy, Image, Lock } from 'lucide-react';
import type { ReactNode } from 'react';
import { Link } from 'react-router';
import { Card } from '../../components/ui/frames';
import { IconTile } from '../../components/ui/frames';
import { useFolderPaths } from './queries';
import { SingleFolderPage } from './single-folder-page';

const suggestions = ['File screenshots by month', 'Put wallpapers into a Wallpapers folder'];

// The example year of the "Photos by year" cell.
const EXAMPLE_YEAR = '2026';

export function PhotosPage() {
  return (
    <SingleFolderPage title="Organize Photos" icon={<Image className="size-5" />} folder="pictures" suggestions={suggestions}>
      <PhotosRulesCard />
    </SingleFolderPage>
  );
}

function Cell({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <div className="flex gap-3 p-4">
      <IconTile icon={icon} tone="warning" size="sm" />
      <div className="min-w-0">
        <h3 className="font-semibold">{title}</h3>
        <p className="text-[12px] text-text-2">{children}</p>
      </div>
    </div>
  );
}

const code = 'rounded bg-surface-2 px-1 font-mono text-[11px] text-text';

function PhotosRulesCard() {
  const pictures = useFolderPaths().pictures;
  return (
    <Card className="grid divide-border sm:grid-cols-2 lg:grid-cols-4 lg:divide-x">
      <Cell icon={<Camera className="size-4" />} title="Screenshots by month">
        Screenshots are filed into <code className={code}>{pictures}/Screenshots/YYYY-MM</code>
      </Cell>
      <Cell icon={<CalendarDays className="size-4" />} title="Photos by year">
        Photos and videos are filed into a folder for the year they were taken, such as{' '}
        <code className={code}>
          {pictures}/{EXAMPLE_YEAR}
        </code>
      </Cell>
      <Cell icon={<Lock className="size-4" />} title="Photo libraries untouched">
        {"Only loose files are moved: folders, such as a photo app's library, are never opened or moved."}
      </Cell>
      <Cell icon={<Copy className="size-4" />} title="Similar photos">
        Looking for near-identical shots?{' '}
        <Link to="/clean/duplicates" className="font-medium text-accent hover:underline">
          Find duplicates
        </Link>
      </Cell>
    </Card>
  );
}
