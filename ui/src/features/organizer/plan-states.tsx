// The plan panel outside its plan card: while a plan is made, when making it
// failed, after the moves, and for a plan with nothing to move.
import { CheckCircle2, FolderCheck, RefreshCw, RotateCcw, Undo2 } from 'lucide-react';
import { Link } from 'react-router';
import type { CleanupItem, CleanupOperation } from '../../api/cleanup';
import { Button } from '../../components/ui/button';
import { Card } from '../../components/ui/frames';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { baseName, formatBytes, formatNumber, plural } from '../../lib/format';
import { parentFolder } from './plan-model';
import type { Organizer } from './use-organizer';

export function PlanningCard({ ai, path }: { ai: boolean; path: string }) {
  return (
    <Card role="status" aria-busy className="flex flex-col gap-4 p-5">
      <p className="flex items-center gap-2 text-text-2">
        <RefreshCw aria-hidden className="size-4 animate-spin text-accent" />
        {ai
          ? `Velmor AI is planning how to organize ${path}… only file names, types, sizes and dates are sent.`
          : `Reading ${path} and applying organizing rules…`}
      </p>
      <Skeleton className="h-10 w-full" />
      {[0, 1].map((group) => (
        <div key={group} className="flex flex-col gap-2">
          <Skeleton className="h-4 w-48" />
          {[0, 1, 2].map((row) => (
            <Skeleton key={row} className="h-9 w-full" />
          ))}
        </div>
      ))}
    </Card>
  );
}

export function PlanErrorCard({ organizer }: { organizer: Organizer }) {
  const offerRules = organizer.request?.kind === 'ai' && organizer.error?.kind !== 'DesktopRuntimeRequired';
  return (
    <Card className="flex flex-col items-center pb-6">
      <ErrorState error={organizer.error} onRetry={organizer.regenerate} className="pb-2" />
      {offerRules && (
        <Button variant="ghost" onClick={organizer.createRulePlan}>
          Use a rule-based plan instead
        </Button>
      )}
    </Card>
  );
}

const MAX_LEFT_IN_PLACE_LINES = 6;

function leftInPlaceLine(item: CleanupItem): string {
  const line = `${baseName(item.originalPath)} — left in place`;
  return item.errorKind ? `${line} (${item.errorKind})` : line;
}

function doneTexts(result: CleanupOperation, undone: boolean, moved: CleanupItem[]): { heading: string; text: string } {
  if (undone) return { heading: 'Organizing undone', text: 'Files were moved back to their original locations.' };
  if (moved.length === 0) {
    return { heading: 'Nothing was moved', text: "The selected files changed or couldn't be moved. No changes were made." };
  }
  const folders = new Set(moved.map((item) => parentFolder(item.currentPath ?? item.originalPath))).size;
  return {
    heading: `Organized ${formatNumber(moved.length)} ${moved.length === 1 ? 'file' : 'files'}`,
    text: `${formatBytes(result.totalBytes)} moved into ${plural(folders, 'folder')}. Nothing was overwritten.`,
  };
}

export function PlanDoneCard({ organizer, result }: { organizer: Organizer; result: CleanupOperation }) {
  const moved = result.items.filter((item) => item.status === 'done');
  const leftInPlace = result.items.filter((item) => item.status !== 'done');
  const { heading, text } = doneTexts(result, organizer.undone, moved);
  const canUndo = moved.length > 0 && !organizer.undone && result.reversible;
  return (
    <Card className="flex flex-col gap-3 p-5">
      <div className="flex items-start gap-3">
        <span aria-hidden className="mt-0.5 text-success">
          {organizer.undone ? <RotateCcw className="size-5 text-text-2" /> : <CheckCircle2 className="size-5" />}
        </span>
        <div className="min-w-0 flex-1">
          <h3 className="text-[15px] font-semibold">{heading}</h3>
          <p className="text-text-2">{text}</p>
        </div>
      </div>
      {!organizer.undone && leftInPlace.length > 0 && (
        <ul aria-label="Files left in place" className="flex flex-col gap-0.5 rounded-[8px] border border-warning/25 bg-warning-soft px-3 py-2 text-[12px] text-text">
          {leftInPlace.slice(0, MAX_LEFT_IN_PLACE_LINES).map((item) => (
            <li key={item.id}>{leftInPlaceLine(item)}</li>
          ))}
          {leftInPlace.length > MAX_LEFT_IN_PLACE_LINES && (
            <li className="text-text-2">and {formatNumber(leftInPlace.length - MAX_LEFT_IN_PLACE_LINES)} more</li>
          )}
        </ul>
      )}
      <div className="flex flex-wrap items-center gap-2">
        {canUndo && (
          <Button icon={<Undo2 aria-hidden className="size-3.5" />} loading={organizer.undoing} onClick={() => void organizer.undo(result.id)}>
            Undo
          </Button>
        )}
        <Button variant="primary" disabled={organizer.undoing} onClick={organizer.createRulePlan}>
          Create a new plan
        </Button>
        <Link to="/clean/history" className="ml-auto text-[13px] font-medium text-accent hover:underline">
          View Cleanup History
        </Link>
      </div>
    </Card>
  );
}

export function EmptyPlanCard({ organizer, path, summary }: { organizer: Organizer; path: string; summary: string | null }) {
  return (
    <Card>
      <EmptyState
        icon={<FolderCheck className="size-5" />}
        title="Nothing to organize"
        description={summary || `No loose files in ${path} need a new home.`}
        action={
          <Button icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={organizer.regenerate}>
            Check again
          </Button>
        }
      />
    </Card>
  );
}
