// A button that opens a menu of actions: arrows move between the entries,
// Enter or a click chooses one, Escape closes the menu. The chosen action runs
// once the menu has closed and given the focus back to the button, so a dialog
// it opens keeps the focus it takes (and gives it back to the button).
import { ChevronDown } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import { useRef, type ReactNode } from 'react';
import { Button, type ButtonSize, type ButtonVariant } from './button';

export type MenuEntry = { key: string; label: string; icon?: ReactNode; onSelect: () => void };

export type MenuButtonProps = {
  label: string;
  entries: readonly MenuEntry[];
  variant?: ButtonVariant;
  size?: ButtonSize;
  align?: 'start' | 'end';
};

export function MenuButton({ label, entries, variant = 'secondary', size = 'md', align = 'end' }: MenuButtonProps) {
  const trigger = useRef<HTMLButtonElement>(null);
  const chosen = useRef<(() => void) | null>(null);
  const runChosen = (event: Event) => {
    const action = chosen.current;
    chosen.current = null;
    if (action === null) return;
    event.preventDefault();
    trigger.current?.focus();
    action();
  };
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild ref={trigger}>
        <Button variant={variant} size={size}>
          {label}
          <ChevronDown aria-hidden className="size-3.5" />
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align={align}
          sideOffset={4}
          onCloseAutoFocus={runChosen}
          className="z-50 min-w-[180px] rounded-[8px] border border-border bg-surface p-1 text-text shadow-pop animate-slide-up"
        >
          {entries.map((entry) => (
            <DropdownMenu.Item
              key={entry.key}
              onSelect={() => {
                chosen.current = entry.onSelect;
              }}
              className="flex cursor-default items-center gap-2 rounded-[6px] px-2 py-1.5 text-[13px] outline-none data-[highlighted]:bg-surface-hover"
            >
              {entry.icon !== undefined && (
                <span aria-hidden className="inline-flex text-text-2">
                  {entry.icon}
                </span>
              )}
              {entry.label}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
