// Whether the organizer may ask for an AI plan now, and why not. AI plans go
// only to the vendor's gateway, so with the user's own key the assistant works
// and plans do not: the back end names the reason (organizerPlanReason) and the
// plan controls are disabled with it instead of failing after the click.
import { isFeatureEnabled } from '../../lib/edition';
import type { AiStatusView } from '../assistant/ai-model';
import { useAiStatus } from '../assistant/queries';

export const aiPlansOffered = isFeatureEnabled('ai');

export function useAiPlans() {
  const ai = useAiStatus({ enabled: aiPlansOffered });
  const reason = ai.status?.organizerPlanReason ?? null;
  const view: AiStatusView | null =
    ai.view?.kind === 'online' && reason !== null
      ? { kind: 'offline', label: 'Plans unavailable', tone: 'warning', title: 'AI plans need Velmor AI', description: reason }
      : ai.view;
  // An edition without AI has nothing to wait for.
  const settled = !aiPlansOffered || !ai.isPending;
  return { ...ai, view, settled, available: ai.available && reason === null };
}

export type AiAvailability = ReturnType<typeof useAiPlans>;
