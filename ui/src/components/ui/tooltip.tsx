import { Tooltip as RadixTooltip } from 'radix-ui';
import { cloneElement, useEffect, useState, type PointerEvent, type ReactElement, type ReactNode } from 'react';

const DELAY_MS = 350;

export type TooltipProps = {
  content: ReactNode;
  side?: 'top' | 'right' | 'bottom' | 'left';
  children: ReactElement;
  // Shown at once, for a tooltip mounted while the pointer already rests on it.
  defaultOpen?: boolean;
};

export function Tooltip({ content, side = 'top', children, defaultOpen }: TooltipProps) {
  return (
    <RadixTooltip.Provider delayDuration={DELAY_MS}>
      <RadixTooltip.Root defaultOpen={defaultOpen}>
        <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
        <RadixTooltip.Portal>
          <RadixTooltip.Content
            side={side}
            sideOffset={6}
            className="z-50 max-w-[20rem] rounded-md bg-text px-2 py-1 text-[12px] text-bg shadow-pop animate-fade-in"
          >
            {content}
          </RadixTooltip.Content>
        </RadixTooltip.Portal>
      </RadixTooltip.Root>
    </RadixTooltip.Provider>
  );
}

type PointerHandlers = {
  onPointerEnter?: (event: PointerEvent<HTMLElement>) => void;
  onPointerLeave?: (event: PointerEvent<HTMLElement>) => void;
};

// The tooltip of an element only a pointer reaches (a text, a badge; never a
// control, whose tooltip also shows on focus): the tooltip itself is mounted
// once the pointer has rested on the element for the usual delay. A full
// tooltip is a provider, a popper anchor and a presence, and long lists draw
// several per row: mounting them all took a third of a 10,000-file table's
// first render.
// One pending call at a time, cancelled by the next start or by cancel().
class PendingCall {
  private id: number | undefined;
  start(call: () => void, delayMs: number): void {
    this.cancel();
    this.id = window.setTimeout(call, delayMs);
  }
  cancel(): void {
    window.clearTimeout(this.id);
  }
}

export function HoverTooltip({ content, side, children }: Omit<TooltipProps, 'defaultOpen' | 'children'> & { children: ReactElement<PointerHandlers> }) {
  const [shown, setShown] = useState(false);
  const [pending] = useState(() => new PendingCall());
  useEffect(() => () => pending.cancel(), [pending]);
  if (shown) {
    return (
      <Tooltip content={content} side={side} defaultOpen>
        {children}
      </Tooltip>
    );
  }
  return cloneElement(children, {
    onPointerEnter: (event: PointerEvent<HTMLElement>) => {
      children.props.onPointerEnter?.(event);
      pending.start(() => setShown(true), DELAY_MS);
    },
    onPointerLeave: (event: PointerEvent<HTMLElement>) => {
      children.props.onPointerLeave?.(event);
      pending.cancel();
    },
  });
}
