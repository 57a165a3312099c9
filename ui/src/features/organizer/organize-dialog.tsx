// The last step before files move: the plan as just validated again, what
// changed since the preview, and the moves the user confirms.
import { AlertTriangle } from 'lucide-react';
import type { OrganizationPlan, PlannedOperation } from '../../api/organizer';
import { ConfirmDialog } from '../../components/ui/dialogs';
import { InlineError } from '../../components/ui/panels';
import { VirtualList } from '../../components/ui/virtual-list';
import { useHomeFolder } from '../../lib/app-info';
import { baseName, formatBytes, formatNumber, shortenPath } from '../../lib/format';
import { hasPlanChanges, isMovable, parentFolder, planSelectionTotals, type PlanChanges } from './plan-model';
import type { Organizer } from './use-organizer';

const LIST_ROW_HEIGHT = 30;
const LIST_MAX_HEIGHT = 200;

export function OrganizeDialog({ organizer, plan, path }: { organizer: Organizer; plan: OrganizationPlan; path: string }) {
  const home = useHomeFolder();
  const { selected, phase } = organizer;
  const executing = phase === 'executing';
  const totals = planSelectionTotals(plan.operations, selected);
  const picked = plan.operations.filter((operation) => selected.has(operation.index) && isMovable(operation));
  return (
    <ConfirmDialog
      open={organizer.confirmOpen}
      onOpenChange={organizer.setConfirmOpen}
      title={`Organize ${path}?`}
      description="Velmor re-checked every file just now. Review the moves below."
      confirmLabel={`Move ${formatNumber(totals.count)} ${totals.count === 1 ? 'file' : 'files'}`}
      onConfirm={() => void organizer.execute()}
      loading={executing}
      busy={executing}
      confirmDisabled={totals.count === 0}
      width={560}
    >
      <div className="flex flex-col gap-3">
        <div className="grid grid-cols-3 gap-2">
          <Tile label="Files" value={formatNumber(totals.count)} />
          <Tile label="Size" value={formatBytes(totals.bytes)} />
          <Tile label="Folders" value={formatNumber(totals.folders)} />
        </div>
        {hasPlanChanges(organizer.changes) && <ChangesBox changes={organizer.changes} />}
        <VirtualList
          items={picked}
          rowKey={(operation) => String(operation.index)}
          renderRow={(operation) => <PickedRow operation={operation} home={home} />}
          estimateSize={LIST_ROW_HEIGHT}
          fixedSize
          overscan={8}
          maxHeight={LIST_MAX_HEIGHT}
          role="list"
          aria-label="Moves to make"
          className="rounded-[8px] border border-border"
        />
        <p className="text-[12px] text-text-2">
          Files are moved, never deleted, and existing files are never overwritten. You can undo from the confirmation message or Cleanup
          History.
        </p>
        {organizer.actionError !== null && <InlineError error={organizer.actionError} />}
      </div>
    </ConfirmDialog>
  );
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-[8px] border border-border bg-surface-2 px-3 py-2">
      <div className="text-[12px] text-text-3">{label}</div>
      <div className="tabular text-[17px] font-semibold">{value}</div>
    </div>
  );
}

function PickedRow({ operation, home }: { operation: PlannedOperation; home: string | undefined }) {
  return (
    <div role="listitem" className="flex h-[30px] items-center gap-2 px-3 text-[12px]">
      <span className="min-w-0 truncate font-medium">{baseName(operation.source)}</span>
      <span aria-hidden className="text-text-3">
        →
      </span>
      <span className="min-w-0 flex-1 truncate text-text-2">{shortenPath(parentFolder(operation.destination), home)}</span>
    </div>
  );
}

function changeLines(changes: PlanChanges): string[] {
  return [
    ...changes.noLongerValid.map(
      (operation) => `${baseName(operation.source)} — deselected: ${operation.rejection ?? 'no longer allowed'}`,
    ),
    ...changes.missing.map((operation) => `${baseName(operation.source)} — deselected: no longer in the plan`),
    ...changes.destinationChanged.map(
      ({ before, after }) => `${baseName(before.source)} — will be saved as ${baseName(after.destination)}`,
    ),
  ];
}

function ChangesBox({ changes }: { changes: PlanChanges }) {
  return (
    <div role="alert" className="rounded-[8px] border border-warning/25 bg-warning-soft px-3 py-2">
      <div className="flex items-center gap-2 font-medium">
        <AlertTriangle aria-hidden className="size-4 text-warning" />
        Some files changed since the preview
      </div>
      <ul className="mt-1 flex max-h-[120px] flex-col gap-0.5 overflow-y-auto text-[12px] text-text-2">
        {changeLines(changes).map((line, index) => (
          <li key={index}>{line}</li>
        ))}
      </ul>
    </div>
  );
}
