// The command palette: one search field over actions, vault items, the pages
// and (in the full edition) a question for the assistant. The shell renders it
// inside the router and opens it through the UI store.
import { useQuery } from '@tanstack/react-query';
import { Command } from 'cmdk';
import { Search } from 'lucide-react';
import { Dialog, VisuallyHidden } from 'radix-ui';
import { useMemo, useRef, useState, type RefObject } from 'react';
import { useNavigate } from 'react-router';
import { useFocusReturn } from '../components/ui/focus-return';
import { vaultItemsQuery, vaultStatusQuery } from '../features/vault/queries';
import { buildEdition, editions, type EditionFeatures } from '../lib/edition';
import { buildPaletteGroups, paletteVaultItems, type PaletteEntry } from './palette-groups';
import { useUiStore } from './ui-store';

// Mounted only while the palette is open, so the vault is read only then.
function useUnlockedVaultItems(enabled: boolean) {
  const status = useQuery({ ...vaultStatusQuery, enabled });
  const unlocked = status.data !== undefined && status.data.initialized && !status.data.locked;
  const items = useQuery({ ...vaultItemsQuery, enabled: enabled && unlocked });
  return paletteVaultItems(status.data, items.data);
}

type PaletteListProps = {
  features: EditionFeatures;
  text: string;
  onTextChange: (text: string) => void;
  onSelect: (entry: PaletteEntry) => void;
  inputRef: RefObject<HTMLInputElement | null>;
};

function PaletteList({ features, text, onTextChange, onSelect, inputRef }: PaletteListProps) {
  const vaultItems = useUnlockedVaultItems(features.vault);
  const groups = useMemo(() => buildPaletteGroups({ text, features, vaultItems }), [text, features, vaultItems]);
  return (
    // The ranking is ours (buildPaletteGroups); cmdk only keeps the selection
    // and the keys. Its Ctrl+J/K/N/P bindings stay off: Ctrl+K closes the palette.
    <Command label="Command palette" shouldFilter={false} loop vimBindings={false} className="flex min-h-0 flex-col">
      <div className="flex h-[52px] shrink-0 items-center gap-3 border-b border-border px-4">
        <Search aria-hidden className="size-[18px] shrink-0 text-text-3" />
        <Command.Input
          ref={inputRef}
          value={text}
          onValueChange={onTextChange}
          placeholder="Search or type a command…"
          className="h-full min-w-0 flex-1 bg-transparent text-[15px] text-text outline-none placeholder:text-text-3"
        />
      </div>
      <Command.List className="max-h-[420px] overflow-y-auto overscroll-contain px-2 py-2 scroll-py-2">
        {groups.length === 0 ? (
          <div role="status" className="px-3 py-10 text-center text-text-2">
            No results.
          </div>
        ) : (
          groups.map((group) => (
            <Command.Group
              key={group.heading}
              heading={group.heading}
              className="not-first:mt-1.5 [&_[cmdk-group-heading]]:px-2.5 [&_[cmdk-group-heading]]:pt-1.5 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:text-[11px] [&_[cmdk-group-heading]]:font-medium [&_[cmdk-group-heading]]:text-text-3"
            >
              {group.entries.map((entry) => (
                <PaletteItem key={entry.id} entry={entry} onSelect={onSelect} />
              ))}
            </Command.Group>
          ))
        )}
      </Command.List>
    </Command>
  );
}

function PaletteItem({ entry, onSelect }: { entry: PaletteEntry; onSelect: (entry: PaletteEntry) => void }) {
  const Icon = entry.icon;
  return (
    <Command.Item
      value={entry.id}
      onSelect={() => onSelect(entry)}
      className="flex h-9 cursor-default items-center gap-3 rounded-[8px] px-2.5 text-text data-[selected=true]:bg-accent-soft"
    >
      <Icon aria-hidden className="size-4 shrink-0 text-accent" />
      <span className="min-w-0 flex-1 truncate">{entry.label}</span>
      {entry.hint !== null && <span className="ml-3 max-w-[45%] shrink-0 truncate text-right text-[12px] text-text-3">{entry.hint}</span>}
    </Command.Item>
  );
}

// The palette of the given edition's features; CommandPalette uses the build's.
export function EditionCommandPalette({ features }: { features: EditionFeatures }) {
  const open = useUiStore((state) => state.commandPaletteOpen);
  const setOpen = useUiStore((state) => state.setCommandPalette);
  // Kept while the palette is closed, so Escape and reopening go on where
  // the user left off; only choosing an entry empties it.
  const [text, setText] = useState('');
  const navigate = useNavigate();
  const inputRef = useRef<HTMLInputElement | null>(null);
  // Opened from anywhere by a shortcut: the focus goes back where it was.
  const focusReturn = useFocusReturn(inputRef);

  const select = (entry: PaletteEntry) => {
    setOpen(false);
    setText('');
    void navigate(entry.route, entry.state === null ? undefined : { state: entry.state });
  };

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-[var(--backdrop)] backdrop-blur-[2px] animate-fade-in" />
        <Dialog.Content
          className="fixed top-[14vh] left-1/2 z-50 flex max-h-[calc(86vh-24px)] -translate-x-1/2 flex-col overflow-hidden rounded-[var(--radius-card)] border border-border bg-surface text-text shadow-pop outline-none animate-fade-in"
          style={{ width: 'min(640px, calc(100vw - 48px))' }}
          {...focusReturn}
        >
          <VisuallyHidden.Root>
            <Dialog.Title>Command palette</Dialog.Title>
            <Dialog.Description>Search Velmor and run actions</Dialog.Description>
          </VisuallyHidden.Root>
          <PaletteList features={features} text={text} onTextChange={setText} onSelect={select} inputRef={inputRef} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function CommandPalette() {
  return <EditionCommandPalette features={editions[buildEdition]} />;
}
