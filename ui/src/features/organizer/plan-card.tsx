// The plan card: what the plan proposes, grouped by destination folder, the
// moves the safety checks refused, and the footer that leads to the review.
// A plan may hold thousands of moves, so each row and each group is
// memoised: a pick re-renders its row, its group's header and the footer.
import { ArrowRight, CircleAlert, RefreshCw } from 'lucide-react';
import { memo, useMemo, type ReactNode } from 'react';
import type { OrganizationPlan, PlannedOperation } from '../../api/organizer';
import { Badge, SafetyBadge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Checkbox } from '../../components/ui/controls';
import { Card } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';
import { HoverTooltip } from '../../components/ui/tooltip';
import { cx, toneText } from '../../components/ui/tone';
import { useHomeFolder } from '../../lib/app-info';
import { baseName, formatBytes, formatNumber, formatRelativeTime, shortenPath } from '../../lib/format';
import {
  DEFAULT_PICK_CONFIDENCE,
  confidenceTone,
  groupPlanByDestination,
  planGroupState,
  planSelectionTotals,
  type PlanGroup,
  type PlanSelection,
} from './plan-model';
import type { Organizer } from './use-organizer';

const OPEN_REJECTED_AT_MOST = 5;

export const filesText = (count: number) => `${formatNumber(count)} ${count === 1 ? 'file' : 'files'}`;

type Toggle = (operation: PlannedOperation) => void;
type SetMany = (operations: readonly PlannedOperation[], on: boolean) => void;

type PlanCardProps = { organizer: Organizer; plan: OrganizationPlan; path: string; disclosure?: ReactNode };

export function PlanCard({ organizer, plan, path, disclosure }: PlanCardProps) {
  const home = useHomeFolder();
  const grouped = useMemo(() => groupPlanByDestination(plan.operations), [plan.operations]);
  const movable = useMemo(() => grouped.groups.flatMap((group) => group.operations), [grouped]);
  const { selected, phase, expired } = organizer;
  const locked = phase === 'validating' || phase === 'executing' || expired;
  return (
    <Card className="flex flex-col">
      {expired && <ExpiredBanner path={path} onRegenerate={organizer.regenerate} />}
      <PlanHeader plan={plan} disclosure={disclosure} />
      {movable.length > 0 && (
        <div className="flex flex-wrap items-center gap-3 border-b border-border px-5 py-2.5">
          <label className="flex items-center gap-2 font-medium">
            <Checkbox
              label="Select all moves"
              checked={planGroupState(selected, movable)}
              disabled={locked}
              onChange={(on) => organizer.setMany(movable, on)}
            />
            Select all
          </label>
          <span className="text-[12px] text-text-3">
            Moves at <span className="tabular">{Math.round(DEFAULT_PICK_CONFIDENCE * 100)}</span>% confidence or higher are selected for
            you.
          </span>
        </div>
      )}
      <div className="flex flex-col">
        {grouped.groups.map((group) => (
          <PlanGroupSection
            key={group.folder}
            group={group}
            selected={selected}
            picks={groupPicks(group, selected)}
            locked={locked}
            home={home}
            onToggle={organizer.toggle}
            onSetMany={organizer.setMany}
          />
        ))}
      </div>
      {grouped.rejected.length > 0 && <RejectedSection operations={grouped.rejected} home={home} />}
      {organizer.actionError !== null && !organizer.confirmOpen && (
        <div className="px-5 pb-4">
          <InlineError error={organizer.actionError} />
        </div>
      )}
      <PlanFooter organizer={organizer} plan={plan} />
    </Card>
  );
}

function ExpiredBanner({ path, onRegenerate }: { path: string; onRegenerate: () => void }) {
  return (
    <div role="alert" className="flex flex-wrap items-center gap-3 rounded-t-[var(--radius-card)] border-b border-warning/25 bg-warning-soft px-5 py-3">
      <CircleAlert aria-hidden className="size-4 shrink-0 text-warning" />
      <p className="min-w-0 flex-1 text-text">
        <strong>This plan has expired.</strong> Velmor only keeps recent plans. Create a fresh one to see the current state of {path}.
      </p>
      <Button variant="primary" size="sm" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={onRegenerate}>
        Regenerate plan
      </Button>
    </div>
  );
}

function PlanHeader({ plan, disclosure }: { plan: OrganizationPlan; disclosure?: ReactNode }) {
  return (
    <div className="flex flex-col gap-2 border-b border-border px-5 py-4">
      <div className="flex flex-wrap items-center gap-2">
        <Badge tone={plan.origin === 'ai' ? 'violet' : 'neutral'}>{plan.origin === 'ai' ? 'Velmor AI plan' : 'Rule-based plan'}</Badge>
        <span className="text-[12px] text-text-3">Created {formatRelativeTime(plan.createdAt).toLowerCase()}</span>
        <span className="ml-auto text-[13px] font-medium">
          {formatNumber(plan.validCount)} ready to move
          {plan.rejectedCount > 0 && <span className="text-text-2"> · {formatNumber(plan.rejectedCount)} not allowed</span>}
        </span>
      </div>
      {plan.instruction && <p className="text-[13px] font-medium">“{plan.instruction}”</p>}
      {plan.summary && <p className="text-text-2">{plan.summary}</p>}
      {disclosure}
    </div>
  );
}

// The group's picks as a text: equal texts, equal boxes.
function groupPicks(group: PlanGroup, selected: PlanSelection): string {
  return group.operations
    .filter((operation) => selected.has(operation.index))
    .map((operation) => operation.index)
    .join(',');
}

type GroupProps = {
  group: PlanGroup;
  selected: PlanSelection;
  picks: string;
  locked: boolean;
  home: string | undefined;
  onToggle: Toggle;
  onSetMany: SetMany;
};

// A pick elsewhere gives a new `selected` but the same `picks`: this group
// then has nothing to draw again.
const sameGroup = (before: GroupProps, after: GroupProps) =>
  before.group === after.group &&
  before.picks === after.picks &&
  before.locked === after.locked &&
  before.home === after.home &&
  before.onToggle === after.onToggle &&
  before.onSetMany === after.onSetMany;

const PlanGroupSection = memo(function PlanGroupSection({ group, selected, locked, home, onToggle, onSetMany }: GroupProps) {
  const folder = shortenPath(group.folder, home);
  return (
    <section aria-label={`Moves into ${folder}`} className="border-b border-border [content-visibility:auto] last:border-b-0">
      <div className="flex items-center gap-2.5 bg-surface-2 px-5 py-2">
        <Checkbox
          label={`Select all moves into ${folder}`}
          checked={planGroupState(selected, group.operations)}
          disabled={locked}
          onChange={(on) => onSetMany(group.operations, on)}
        />
        <span className="min-w-0 flex-1 truncate font-medium" title={group.folder}>
          {folder}
        </span>
        <span className="tabular text-[12px] text-text-2">
          {filesText(group.operations.length)} · {formatBytes(group.bytes)}
        </span>
      </div>
      <ul>
        {group.operations.map((operation) => (
          <PlanRow
            key={operation.index}
            operation={operation}
            checked={selected.has(operation.index)}
            locked={locked}
            home={home}
            onToggle={onToggle}
          />
        ))}
      </ul>
    </section>
  );
}, sameGroup);

type RowProps = { operation: PlannedOperation; checked: boolean; locked: boolean; home: string | undefined; onToggle: Toggle };

const PlanRow = memo(function PlanRow({ operation, checked, locked, home, onToggle }: RowProps) {
  const name = baseName(operation.source);
  const confidence = operation.confidence ?? 0;
  return (
    <li className="flex items-center gap-3 border-t border-border px-5 py-2 first:border-t-0">
      <Checkbox label={`Move ${name}`} checked={checked} disabled={locked} onChange={() => onToggle(operation)} />
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate font-medium">{name}</span>
          {operation.renamed && <Badge tone="warning">Renamed to avoid overwriting</Badge>}
        </div>
        <MovePaths operation={operation} home={home} arrowLabel="moves to" />
        {operation.reason && <div className="truncate text-[12px] text-text-3">{operation.reason}</div>}
      </div>
      <span className="tabular w-16 shrink-0 text-right text-[12px] text-text-2">{formatBytes(operation.sizeBytes)}</span>
      <HoverTooltip content="Planner confidence">
        <span className={cx('tabular w-10 shrink-0 text-right text-[12px] font-medium', toneText[confidenceTone(confidence)])}>
          {Math.round(confidence * 100)}%
        </span>
      </HoverTooltip>
      <SafetyBadge level={operation.safety} />
    </li>
  );
});

function MovePaths({ operation, home, arrowLabel }: { operation: PlannedOperation; home: string | undefined; arrowLabel: string }) {
  return (
    <div className="flex min-w-0 items-center gap-1.5 text-[12px] text-text-2">
      <span className="truncate" title={operation.source}>
        {shortenPath(operation.source, home)}
      </span>
      <ArrowRight role="img" aria-label={arrowLabel} className="size-3 shrink-0 text-text-3" />
      <span className="truncate" title={operation.destination}>
        {shortenPath(operation.destination, home)}
      </span>
    </div>
  );
}

function RejectedSection({ operations, home }: { operations: PlannedOperation[]; home: string | undefined }) {
  return (
    <details open={operations.length <= OPEN_REJECTED_AT_MOST} className="group border-t border-border">
      <summary className="flex cursor-pointer items-center gap-2 px-5 py-2.5 select-none">
        <span className="font-medium">Not included ({formatNumber(operations.length)})</span>
        <span className="text-[12px] text-text-3">Blocked by safety checks — can't be selected</span>
      </summary>
      <ul aria-label="Not included">
        {operations.map((operation) => (
          <li key={operation.index} className="flex flex-col gap-0.5 border-t border-border px-5 py-2">
            <span className="font-medium text-text-2 line-through">{baseName(operation.source)}</span>
            <MovePaths operation={operation} home={home} arrowLabel="would move to" />
            <span className="text-[12px] text-danger">{operation.rejection ?? 'Rejected by safety checks'}</span>
            {operation.reason && <span className="text-[12px] text-text-3">Planner reason: {operation.reason}</span>}
          </li>
        ))}
      </ul>
    </details>
  );
}

function PlanFooter({ organizer, plan }: { organizer: Organizer; plan: OrganizationPlan }) {
  const totals = planSelectionTotals(plan.operations, organizer.selected);
  const { phase, expired } = organizer;
  return (
    <div data-bottom-bar className="sticky bottom-0 z-[2] flex flex-wrap items-center gap-3 rounded-b-[var(--radius-card)] border-t border-border bg-surface px-5 py-3">
      <p aria-live="polite" data-testid="plan-footer-totals" className="tabular min-w-0 flex-1 text-text-2">
        {totals.count === 0
          ? 'Select the moves you want to make.'
          : `${filesText(totals.count)} · ${formatBytes(totals.bytes)} into ${formatNumber(totals.folders)} ${totals.folders === 1 ? 'folder' : 'folders'}`}
      </p>
      <Button variant="ghost" disabled={phase === 'validating' || phase === 'executing'} onClick={organizer.reset}>
        Discard plan
      </Button>
      <Button
        variant="primary"
        loading={phase === 'validating'}
        disabled={totals.count === 0 || expired || phase === 'executing'}
        onClick={() => void organizer.review()}
      >
        Review &amp; organize
      </Button>
    </div>
  );
}
