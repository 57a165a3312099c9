// A popover anchored to its trigger: a panel over the page that closes on
// Escape or a click outside and gives the focus back to the trigger.
import { Popover as RadixPopover } from 'radix-ui';
import type { ReactElement, ReactNode } from 'react';
import { cx } from './tone';

export type PopoverProps = {
  // The element that opens the popover (a button).
  trigger: ReactElement;
  children: ReactNode;
  // Controlled when given; the popover keeps its own state otherwise.
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  align?: 'start' | 'center' | 'end';
  side?: 'top' | 'right' | 'bottom' | 'left';
  sideOffset?: number;
  width: number;
  // False keeps the focus where it was when the popover opens, for a panel
  // that sits beside a field the user goes on typing in.
  takeFocus?: boolean;
  className?: string;
};

export function Popover({
  trigger,
  children,
  open,
  onOpenChange,
  align = 'center',
  side = 'bottom',
  sideOffset = 6,
  width,
  takeFocus = true,
  className,
}: PopoverProps) {
  return (
    <RadixPopover.Root open={open} onOpenChange={onOpenChange}>
      <RadixPopover.Trigger asChild>{trigger}</RadixPopover.Trigger>
      <RadixPopover.Portal>
        <RadixPopover.Content
          align={align}
          side={side}
          sideOffset={sideOffset}
          onOpenAutoFocus={takeFocus ? undefined : (event) => event.preventDefault()}
          style={{ width }}
          className={cx(
            'z-50 max-w-[calc(100vw-16px)] rounded-[var(--radius-card)] border border-border bg-surface text-text shadow-pop animate-slide-up outline-none',
            className,
          )}
        >
          {children}
        </RadixPopover.Content>
      </RadixPopover.Portal>
    </RadixPopover.Root>
  );
}

// Wraps an element of the popover (a link, a button) so choosing it closes the popover.
export function PopoverClose({ children }: { children: ReactElement }) {
  return <RadixPopover.Close asChild>{children}</RadixPopover.Close>;
}
