// The two actions every row of a finding list offers: show the item in the
// file manager, and keep it out of every future cleanup.
import { toast } from 'sonner';
import { scansApi } from '../../api/scans';
import { describeError } from '../../lib/errors';
import { protectPath } from '../jobs/protect-path';

export async function revealInFinder(path: string): Promise<void> {
  try {
    await scansApi.reveal(path);
  } catch (reason) {
    const { title, description } = describeError(reason);
    toast.error(title, { description });
  }
}

// Protect for a file table whose page has no protect handler of its own.
export function protectFromFileList(path: string, home?: string | null): Promise<boolean> {
  return protectPath(path, home, 'Protected from file list');
}
