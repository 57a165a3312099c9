import { FolderPlus, X } from 'lucide-react';
import { useHomeFolder } from '../lib/app-info';
import { shortenPath } from '../lib/format';
import { openFolderDialog } from '../lib/shell';
import { Button } from './ui/button';

export type RootPickerProps = {
  roots: readonly string[];
  onChange: (roots: string[]) => void;
  label?: string;
};

// Existing roots first, then the newly chosen ones not already present.
export function mergeRoots(roots: readonly string[], chosen: readonly string[]): string[] {
  const merged = [...roots];
  for (const path of chosen) if (!merged.includes(path)) merged.push(path);
  return merged;
}

export function RootPicker({ roots, onChange, label = 'Scan locations' }: RootPickerProps) {
  const home = useHomeFolder();

  // Outside the desktop shell the picker answers null: nothing changes.
  const addFolders = async () => {
    let chosen: string[] | null;
    try {
      chosen = await openFolderDialog({ title: 'Choose folders to scan', multiple: true });
    } catch {
      // A picker that fails leaves the roots as they are, like a cancelled one.
      return;
    }
    if (chosen === null || chosen.length === 0) return;
    onChange(mergeRoots(roots, chosen));
  };

  return (
    <div role="group" aria-label={label} className="flex flex-col gap-2">
      <div className="text-[12px] font-medium text-text-2">{label}</div>
      <div className="flex flex-wrap items-center gap-1.5">
        {roots.map((root) => (
          <span key={root} className="inline-flex h-7 items-center gap-1 rounded-[7px] border border-border bg-surface-2 pr-1 pl-2.5 text-[12px]">
            <span title={root} className="selectable max-w-[260px] truncate">
              {shortenPath(root, home)}
            </span>
            <button
              type="button"
              aria-label={`Remove ${root}`}
              onClick={() => onChange(roots.filter((other) => other !== root))}
              className="inline-flex size-5 items-center justify-center rounded-[5px] text-text-3 hover:bg-surface-hover"
            >
              <X aria-hidden className="size-3" />
            </button>
          </span>
        ))}
        <Button variant="ghost" size="sm" icon={<FolderPlus aria-hidden className="size-3.5" />} onClick={() => void addFolders()}>
          Add folder
        </Button>
      </div>
    </div>
  );
}
