// The organizer's plan panel: one view for each phase of useOrganizer.
import { OrganizeDialog } from './organize-dialog';
import { PlanCard } from './plan-card';
import { EmptyPlanCard, PlanDoneCard, PlanErrorCard, PlanningCard } from './plan-states';
import { useFolderPaths } from './queries';
import type { Organizer } from './use-organizer';

export function OrganizerPlanPanel({ organizer }: { organizer: Organizer }) {
  const path = useFolderPaths()[organizer.folder];
  const { phase, plan, result } = organizer;
  if (phase === 'idle') return null;
  if (phase === 'planning') return <PlanningCard ai={organizer.request?.kind === 'ai'} path={path} />;
  if (phase === 'error') return <PlanErrorCard organizer={organizer} />;
  if (phase === 'done') return result === null ? null : <PlanDoneCard organizer={organizer} result={result} />;
  if (plan === null) return null;
  if (plan.operations.length === 0) return <EmptyPlanCard organizer={organizer} path={path} summary={plan.summary} />;
  return (
    <>
      <PlanCard organizer={organizer} plan={plan} path={path} />
      <OrganizeDialog organizer={organizer} plan={plan} path={path} />
    </>
  );
}
