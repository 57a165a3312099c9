// An organize instruction handed over by navigation (the assistant's
// "organize_folder" action): taken once per visit, then the navigation state
// is cleared, so going back or reloading never asks for a plan again.
import { useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router';
import type { OrganizerFolder } from '../../api/organizer';
import { isOrganizerFolder } from './organizer-folders';
import { cutInstruction } from './plan-model';

export type RouteInstructionHandler = (instruction: string, folder: OrganizerFolder | null) => void;

function handedOver(state: unknown): { instruction: unknown; folder: unknown } | null {
  if (typeof state !== 'object' || state === null || !('instruction' in state)) return null;
  const record = state as { instruction: unknown; folder?: unknown };
  return { instruction: record.instruction, folder: record.folder };
}

export function useRouteInstruction(enabled: boolean, onInstruction: RouteInstructionHandler): void {
  const location = useLocation();
  const navigate = useNavigate();
  // The navigation whose state was taken: the effect may run twice for it
  // before the replace lands.
  const taken = useRef<string | null>(null);
  const handler = useRef(onInstruction);
  useEffect(() => {
    handler.current = onInstruction;
  }, [onInstruction]);
  const { pathname, search, key, state } = location;

  useEffect(() => {
    const arrived = handedOver(state);
    if (!enabled || arrived === null || taken.current === key) return;
    taken.current = key;
    void navigate({ pathname, search }, { replace: true, state: null });
    if (typeof arrived.instruction !== 'string') return;
    const instruction = cutInstruction(arrived.instruction);
    if (instruction !== '') handler.current(instruction, isOrganizerFolder(arrived.folder) ? arrived.folder : null);
  }, [enabled, state, key, navigate, pathname, search]);
}
