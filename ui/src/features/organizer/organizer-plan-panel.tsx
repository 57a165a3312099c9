// The organizer's plan panel: one view for each phase of useOrganizer.
import { WhatWasSentDisclosure } from '../assistant/ai-pieces';
import { OrganizeDialog } from './organize-dialog';
import { PlanCard } from './plan-card';
import { EmptyPlanCard, PlanDoneCard, PlanErrorCard, PlanningCard } from './plan-states';
import { useFolderPaths } from './queries';
import type { Organizer } from './use-organizer';

const AI_PLAN_NOTE = "Only file names, types, sizes and dates were sent to plan this — never file contents. Every proposed move was then checked by Velmor's safety engine on your computer.";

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
      <PlanCard
        organizer={organizer}
        plan={plan}
        path={path}
        disclosure={plan.origin === 'ai' && <WhatWasSentDisclosure fields={plan.dataSent} provider={null} note={AI_PLAN_NOTE} />}
      />
      <OrganizeDialog organizer={organizer} plan={plan} path={path} />
    </>
  );
}
