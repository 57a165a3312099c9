// Where the focus goes when a dialog opens and closes. Its own module: the
// shell's command palette needs only this, not the dialogs themselves.
import { useRef, type RefObject } from 'react';

// Dialogs opened by state (no trigger element) give the focus back to whatever
// had it when they opened. On open the focus goes to `initialFocus` when it is
// given, else where the dialog library puts it (the first focusable element).
export function useFocusReturn(initialFocus?: RefObject<HTMLElement | null>) {
  const focusedBefore = useRef<HTMLElement | null>(null);
  return {
    onOpenAutoFocus(event: Event) {
      focusedBefore.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const target = initialFocus?.current;
      if (target) {
        event.preventDefault();
        target.focus();
      }
    },
    onCloseAutoFocus(event: Event) {
      const target = focusedBefore.current;
      focusedBefore.current = null;
      if (target !== null && target.isConnected) {
        event.preventDefault();
        target.focus();
      }
    },
  };
}
