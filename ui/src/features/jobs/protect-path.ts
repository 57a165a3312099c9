// "Never clean this": adds a path exclusion and tells the user the outcome.
import { toast } from 'sonner';
import { cleanupApi } from '../../api/cleanup';
import { describeError } from '../../lib/errors';
import { shortenPath } from '../../lib/format';

export async function protectPath(path: string, home?: string | null, note = 'Protected from Clean'): Promise<boolean> {
  try {
    await cleanupApi.addExclusion('path', path, note);
    toast.success('Protected', { description: `${shortenPath(path, home)} will never be cleaned.` });
    return true;
  } catch (reason) {
    const { title, description } = describeError(reason);
    toast.error(title, { description });
    return false;
  }
}
