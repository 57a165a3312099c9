// The wizard's steps, which of them an edition shows, and when an arrow key
// moves between them.
import type { Feature } from '../../lib/edition';

export type StepId = 'understand' | 'permissions' | 'ai' | 'security' | 'vault' | 'account' | 'scan';

export type OnboardingStep = {
  id: StepId;
  // Also the step dot's tooltip.
  label: string;
  optional: boolean;
  // Shown only when the edition has this feature on.
  feature: Feature | null;
};

export const onboardingSteps: readonly OnboardingStep[] = [
  { id: 'understand', label: 'Understand your computer', optional: false, feature: null },
  { id: 'permissions', label: 'Choose permissions', optional: true, feature: null },
  { id: 'ai', label: 'Configure AI', optional: true, feature: 'ai' },
  { id: 'security', label: 'Configure security', optional: true, feature: null },
  { id: 'vault', label: 'Velmor Vault', optional: true, feature: 'vault' },
  { id: 'account', label: 'velmor one account', optional: true, feature: 'cloud' },
  { id: 'scan', label: 'First scan', optional: false, feature: null },
];

export function stepsFor(isEnabled: (feature: Feature) => boolean): readonly OnboardingStep[] {
  return onboardingSteps.filter((step) => step.feature === null || isEnabled(step.feature));
}

// Where the focus may be for an arrow key to move the wizard: never in a
// field (typing a master password moves the caret, not the step) or a
// control that arrows move within, never while a dialog is open.
const TYPING_TARGETS =
  'input, textarea, select, [contenteditable="true"], [role="combobox"], [role="listbox"], [role="radiogroup"], [role="slider"]';
const OPEN_DIALOGS = '[role="dialog"], [role="alertdialog"], dialog[open]';

export type ArrowKeyEvent = { key: string; target: EventTarget | null; defaultPrevented: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean };

// The position an arrow key leads to, or null when the key is not the
// wizard's. Position 0 is the welcome screen, 1..count the steps.
export function arrowTarget(event: ArrowKeyEvent, position: number, count: number, root: ParentNode = document): number | null {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return null;
  if (event.target instanceof Element && event.target.closest(TYPING_TARGETS) !== null) return null;
  if (root.querySelector(OPEN_DIALOGS) !== null) return null;
  if (event.key === 'ArrowRight') return position > 0 && position < count ? position + 1 : null;
  return position > 0 ? position - 1 : null;
}
