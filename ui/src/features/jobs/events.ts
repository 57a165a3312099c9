// What the back end's five events do to the front end's state.
import type { QueryClient } from '@tanstack/react-query';
import { toast } from 'sonner';
import type { VaultSyncedPayload } from '../../api/cloud';
import type { JobFinished, JobProgress, NavigatePayload } from '../../api/jobs';
import { listenEvent } from '../../lib/bridge';
import { cloudKeys } from '../cloud/queries';
import { healthKeys } from '../health/queries';
import { homeKeys } from '../home/queries';
import { securityKeys } from '../security/queries';
import { vaultKeys } from '../vault/queries';
import { jobKindLabel, useJobStore } from './store';

export const JOB_PROGRESS_EVENT = 'velmor://job-progress';
export const JOB_FINISHED_EVENT = 'velmor://job-finished';
export const NAVIGATE_EVENT = 'velmor://navigate';
export const VAULT_LOCKED_EVENT = 'velmor://vault-locked';
export const VAULT_SYNCED_EVENT = 'velmor://vault-synced';

// After any job the home summary and health score may have changed; a failed
// job raises the one global toast (pages show their own outcome otherwise).
export function reactToFinishedJob(client: QueryClient, finished: JobFinished): void {
  void client.invalidateQueries({ queryKey: homeKeys.all });
  void client.invalidateQueries({ queryKey: healthKeys.all });
  if (finished.kind === 'security') void client.invalidateQueries({ queryKey: securityKeys.all });
  if (finished.status === 'failed') {
    toast.error(`${jobKindLabel(finished.kind)} failed`, { description: finished.error?.message });
  }
}

let jobEventsSubscribed = false;

// The job events are followed for the whole life of the page: a second call
// (a re-mount of the listeners) does nothing, and nothing unsubscribes them.
export function subscribeJobEvents(client: QueryClient): void {
  if (jobEventsSubscribed) return;
  jobEventsSubscribed = true;
  void listenEvent<JobProgress>(JOB_PROGRESS_EVENT, (progress) => {
    useJobStore.getState().onProgress(progress);
  });
  void listenEvent<JobFinished>(JOB_FINISHED_EVENT, (finished) => {
    useJobStore.getState().onFinished(finished);
    reactToFinishedJob(client, finished);
  });
}

export interface AutostartState {
  autostart: string;
}

// The shape of the router's navigate function that the handler needs.
export type NavigateTo = (route: string, options?: { state: AutostartState }) => void;

export function handleNavigate(payload: NavigatePayload, navigate: NavigateTo): void {
  if (payload.start !== null && payload.start !== '') {
    navigate(payload.route, { state: { autostart: payload.start } });
  } else {
    navigate(payload.route);
  }
}

// Locking makes every vault query stale and leaves no decrypted item list or
// item detail behind in the cache.
export function handleVaultLocked(client: QueryClient): void {
  void client.invalidateQueries({ queryKey: vaultKeys.all });
  client.removeQueries({ queryKey: vaultKeys.items });
  client.removeQueries({ queryKey: vaultKeys.details });
}

export function handleVaultSynced(client: QueryClient): void {
  void client.invalidateQueries({ queryKey: vaultKeys.all });
  void client.invalidateQueries({ queryKey: cloudKeys.all });
}

// The other three events belong to the mounted listeners; resolves to the
// operation that removes them again.
export async function subscribeShellEvents(client: QueryClient, navigate: NavigateTo): Promise<() => void> {
  const removers = await Promise.all([
    listenEvent<NavigatePayload>(NAVIGATE_EVENT, (payload) => handleNavigate(payload, navigate)),
    listenEvent<null>(VAULT_LOCKED_EVENT, () => handleVaultLocked(client)),
    listenEvent<VaultSyncedPayload>(VAULT_SYNCED_EVENT, () => handleVaultSynced(client)),
  ]);
  return () => {
    for (const remove of removers) remove();
  };
}
