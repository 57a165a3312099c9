// How the shortcut keys are named on screen. The primary modifier ("Command"
// on a Mac keyboard) is Ctrl here and the second one ("Option") is Alt.
export const primaryModifierLabel = 'Ctrl';
export const secondaryModifierLabel = 'Alt';

// "Ctrl+\" and the like, for labels and tooltips.
export function shortcutText(key: string, ...modifiers: string[]): string {
  return [...(modifiers.length > 0 ? modifiers : [primaryModifierLabel]), key].join('+');
}

// The primary modifier of a key press (Ctrl; Meta is the system's own key).
export function hasPrimaryModifier(event: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey'>): boolean {
  return event.ctrlKey;
}
