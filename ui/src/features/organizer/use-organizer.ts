// One organizer: asks for a plan, keeps the user's picks, checks the plan
// again just before anything moves, moves the confirmed picks and offers
// undo. Only the latest plan request counts.
import { useQueryClient } from '@tanstack/react-query';
import { createElement, useCallback, useMemo, useRef, useState } from 'react';
import { CircleCheck } from 'lucide-react';
import { toast } from 'sonner';
import { aiApi } from '../../api/ai';
import type { CleanupOperation } from '../../api/cleanup';
import { organizerApi, type OrganizationPlan, type OrganizerFolder, type PlannedOperation } from '../../api/organizer';
import { VelmorError } from '../../lib/bridge';
import { plural } from '../../lib/format';
import { cutToCodePoints } from '../assistant/ai-model';
import { aiKeys } from '../assistant/queries';
import { undoCleanupOperation } from '../cleanup/cleanup-flow';
import {
  NO_PLAN_CHANGES,
  MAX_INSTRUCTION_CHARS,
  cutInstruction,
  defaultPlanSelection,
  reconcileSelection,
  setPlanOperations,
  togglePlanOperation,
  type PlanChanges,
  type PlanSelection,
} from './plan-model';

export type OrganizerPhase = 'idle' | 'planning' | 'ready' | 'validating' | 'executing' | 'done' | 'error';
export type PlanRequest = { kind: 'rules' } | { kind: 'ai'; instruction: string };

export interface OrganizerState {
  phase: OrganizerPhase;
  request: PlanRequest | null;
  plan: OrganizationPlan | null;
  selected: PlanSelection;
  error: VelmorError | null;
  actionError: VelmorError | null;
  expired: boolean;
  changes: PlanChanges;
  confirmOpen: boolean;
  result: CleanupOperation | null;
  undone: boolean;
  undoing: boolean;
  instruction: string;
}

export interface Organizer extends OrganizerState {
  folder: OrganizerFolder;
  busy: boolean;
  createRulePlan: () => void;
  createAiPlan: (instruction?: string) => void;
  regenerate: () => void;
  reset: () => void;
  toggle: (operation: PlannedOperation) => void;
  setMany: (operations: readonly PlannedOperation[], on: boolean) => void;
  review: () => Promise<void>;
  execute: () => Promise<void>;
  undo: (operationId: string) => Promise<void>;
  setInstruction: (text: string) => void;
  setConfirmOpen: (open: boolean) => void;
}

const UNDO_TOAST_MS = 10_000;

// What a fresh request or a reset clears.
const cleared = {
  plan: null,
  selected: new Set<number>(),
  error: null,
  actionError: null,
  expired: false,
  changes: NO_PLAN_CHANGES,
  confirmOpen: false,
  result: null,
  undone: false,
  undoing: false,
} satisfies Partial<OrganizerState>;

const initialState: OrganizerState = { ...cleared, phase: 'idle', request: null, instruction: '' };


export function useOrganizer(folder: OrganizerFolder): Organizer {
  const client = useQueryClient();
  const [state, setState] = useState<OrganizerState>(initialState);
  // The state as last set, for the operations that read it after an await.
  const current = useRef(state);
  const requestCounter = useRef(0);

  const update = useCallback((change: (previous: OrganizerState) => Partial<OrganizerState>) => {
    current.current = { ...current.current, ...change(current.current) };
    setState(current.current);
  }, []);

  const ask = useCallback(
    async (request: PlanRequest) => {
      const number = ++requestCounter.current;
      update(() => ({ ...cleared, phase: 'planning', request }));
      try {
        const plan =
          request.kind === 'ai' ? await aiApi.createOrganizationPlan(folder, request.instruction) : await organizerApi.rulePlan(folder);
        if (number !== requestCounter.current) return;
        update(() => ({ phase: 'ready', plan, selected: defaultPlanSelection(plan.operations) }));
        if (request.kind === 'ai') void client.invalidateQueries({ queryKey: aiKeys.context });
      } catch (reason) {
        if (number !== requestCounter.current) return;
        update(() => ({ phase: 'error', error: VelmorError.from(reason) }));
      }
    },
    [client, folder, update],
  );

  const createRulePlan = useCallback(() => void ask({ kind: 'rules' }), [ask]);

  const createAiPlan = useCallback(
    (given?: string) => {
      const instruction = cutInstruction(given ?? current.current.instruction);
      if (instruction === '') return;
      update(() => ({ instruction }));
      void ask({ kind: 'ai', instruction });
    },
    [ask, update],
  );

  const regenerate = useCallback(() => {
    const { request, plan } = current.current;
    if (request !== null) void ask(request);
    else if (plan?.origin === 'ai' && plan.instruction) void ask({ kind: 'ai', instruction: plan.instruction });
    else void ask({ kind: 'rules' });
  }, [ask]);

  const reset = useCallback(() => {
    requestCounter.current += 1;
    update(() => ({ ...cleared, phase: 'idle' }));
  }, [update]);

  const toggle = useCallback(
    (operation: PlannedOperation) => update((previous) => ({ selected: togglePlanOperation(previous.selected, operation) })),
    [update],
  );
  const setMany = useCallback(
    (operations: readonly PlannedOperation[], on: boolean) =>
      update((previous) => ({ selected: setPlanOperations(previous.selected, operations, on) })),
    [update],
  );

  const review = useCallback(async () => {
    const { plan } = current.current;
    if (plan === null) return;
    update(() => ({ actionError: null, phase: 'validating' }));
    try {
      const fresh = await organizerApi.validate(plan.id);
      update((previous) => {
        const reconciled = reconcileSelection(previous.selected, previous.plan?.operations ?? [], fresh.operations);
        return { plan: fresh, selected: reconciled.selected, changes: reconciled.changes, confirmOpen: true, phase: 'ready' };
      });
    } catch (reason) {
      const error = VelmorError.from(reason);
      update(() => (error.kind === 'NotFound' ? { expired: true, phase: 'ready' } : { actionError: error, phase: 'ready' }));
    }
  }, [update]);

  const undo = useCallback(
    async (operationId: string) => {
      update(() => ({ undoing: true }));
      let restored = false;
      await undoCleanupOperation(operationId, () => {
        restored = true;
      });
      update(() => ({ undoing: false, undone: restored }));
      if (restored) void client.invalidateQueries();
    },
    [client, update],
  );

  const execute = useCallback(async () => {
    const { plan, selected } = current.current;
    if (plan === null || selected.size === 0) return;
    update(() => ({ actionError: null, phase: 'executing' }));
    try {
      const operation = await organizerApi.execute(plan.id, [...selected].sort((left, right) => left - right));
      update(() => ({ confirmOpen: false, result: operation, undone: false, plan: null, selected: new Set(), phase: 'done' }));
      void client.invalidateQueries();
      announce(operation, () => void undo(operation.id));
    } catch (reason) {
      const error = VelmorError.from(reason);
      update(() =>
        error.kind === 'NotFound' ? { expired: true, confirmOpen: false, phase: 'ready' } : { actionError: error, phase: 'ready' },
      );
    }
  }, [client, undo, update]);

  const setInstruction = useCallback((text: string) => update(() => ({ instruction: cutToCodePoints(text, MAX_INSTRUCTION_CHARS) })), [update]);
  const setConfirmOpen = useCallback(
    (open: boolean) => update((previous) => (previous.phase === 'executing' ? {} : { confirmOpen: open })),
    [update],
  );

  const busy = state.phase === 'planning' || state.phase === 'validating' || state.phase === 'executing';
  return useMemo(
    () => ({
      ...state,
      folder,
      busy,
      createRulePlan,
      createAiPlan,
      regenerate,
      reset,
      toggle,
      setMany,
      review,
      execute,
      undo,
      setInstruction,
      setConfirmOpen,
    }),
    [state, folder, busy, createRulePlan, createAiPlan, regenerate, reset, toggle, setMany, review, execute, undo, setInstruction, setConfirmOpen],
  );
}

// The toast after the moves: what the back end reports moved, never the request.
function announce(operation: CleanupOperation, onUndo: () => void): void {
  const moved = operation.items.filter((item) => item.status === 'done').length;
  if (moved === 0) {
    toast.error('Nothing was moved', { description: "The selected files changed or couldn't be moved. No changes were made." });
    return;
  }
  const failed = operation.items.length - moved;
  toast.success(`Organized ${plural(moved, 'file', 'files')}`, {
    description:
      failed > 0
        ? `${plural(failed, 'file', 'files')} couldn't be moved and ${failed === 1 ? 'was' : 'were'} left in place.`
        : 'Nothing was overwritten. You can undo this from Cleanup History.',
    duration: UNDO_TOAST_MS,
    icon: createElement(CircleCheck, { 'aria-hidden': true, className: 'size-4' }),
    action: { label: 'Undo', onClick: onUndo },
  });
}
