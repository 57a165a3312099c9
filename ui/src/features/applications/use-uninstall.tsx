// The uninstall job of the Applications page: starting it, the progress it
// shows, and the one toast per result with its Undo.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { CircleCheck } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { toast } from 'sonner';
import { applicationsApi } from '../../api/applications';
import type { CleanupOperation } from '../../api/cleanup';
import { formatBytes, formatNumber, plural } from '../../lib/format';
import { takeUnhandledResult, undoCleanupOperation } from '../cleanup/cleanup-flow';
import { cleanupKeys } from '../cleanup/queries';
import { homeKeys } from '../home/queries';
import { useRemovedPathsStore } from '../jobs/store';
import { donePaths, useJob } from '../jobs/use-job';
import { appIconKeys } from './queries';

const UNDO_TOAST_MS = 10_000;

// The application each uninstall job was started for, kept while the page's
// code is loaded so a toast seen after returning to the page can name it.
const appNameByJob = new Map<string, string>();
// The uninstall results whose moves the list has taken in: each once, so a
// result seen again after its Undo does not hide the application anew.
const resultsTakenIn = new Set<string>();

// Undo changes what many pages show, but never an application's icon, and the
// icons are fetched once only.
function invalidateAllButIcons(client: QueryClient): void {
  void client.invalidateQueries({ predicate: (query) => query.queryKey[0] !== appIconKeys.all[0] });
}

function announce(operation: CleanupOperation, name: string | undefined, onUndone: (paths: string[]) => void): void {
  const done = operation.items.filter((item) => item.status === 'done');
  if (done.length === 0) {
    toast.error('Nothing was removed', { description: "Every item was protected, missing or couldn't be moved to the Trash." });
    return;
  }
  const skipped = operation.items.length - done.length;
  const bytes = done.reduce((sum, item) => sum + item.sizeBytes, 0);
  const description = `${plural(done.length, 'item')} · ${formatBytes(bytes)} moved to the Trash.${skipped > 0 ? ` ${formatNumber(skipped)} skipped.` : ''}`;
  toast.success(`Uninstalled ${name ?? 'The app'}`, {
    description,
    duration: UNDO_TOAST_MS,
    icon: <CircleCheck aria-hidden className="size-4" />,
    action: { label: 'Undo', onClick: () => void undoCleanupOperation(operation.id, () => onUndone(donePaths(operation))) },
  });
}

// `inventoryJobId` is the applications job whose list the moved paths leave.
export function useUninstallJob(inventoryJobId: string | null) {
  const client = useQueryClient();
  const job = useJob<CleanupOperation>('uninstall');
  const [createdAt] = useState(() => Date.now());
  const { result, jobId } = job;

  useEffect(() => {
    if (result === null || resultsTakenIn.has(result.id)) return;
    resultsTakenIn.add(result.id);
    const moved = donePaths(result);
    if (inventoryJobId !== null && moved.length > 0) useRemovedPathsStore.getState().add(inventoryJobId, moved);
    void client.invalidateQueries({ queryKey: cleanupKeys.history });
    void client.invalidateQueries({ queryKey: homeKeys.all });
    // A result that finished long before the page came back is not announced.
    if (!takeUnhandledResult(result, createdAt)) return;
    announce(result, jobId === null ? undefined : appNameByJob.get(jobId), (paths) => {
      if (inventoryJobId !== null && paths.length > 0) useRemovedPathsStore.getState().drop(inventoryJobId, paths);
      invalidateAllButIcons(client);
    });
  }, [result, createdAt, client, inventoryJobId, jobId]);

  const { start: startJob } = job;
  // Resolves once the job runs; a refusal of the command rejects with it.
  const start = useCallback(
    async (appPath: string, name: string, paths: string[]): Promise<void> => {
      let refusal: unknown = null;
      const id = await startJob(() =>
        applicationsApi.uninstall(appPath, paths).then(
          (started) => {
            appNameByJob.set(started, name);
            return started;
          },
          (reason: unknown) => {
            refusal = reason;
            throw reason;
          },
        ),
      );
      if (id === null) throw refusal;
    },
    [startJob],
  );

  const runningName = job.status === 'running' && jobId !== null ? appNameByJob.get(jobId) : undefined;
  return { start, running: job.running, runningName };
}
