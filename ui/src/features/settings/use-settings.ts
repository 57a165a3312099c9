import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { toast } from 'sonner';
import { appApi, type Settings } from '../../api/app';
import { VelmorError } from '../../lib/bridge';
import { describeError, readableMessage } from '../../lib/errors';
import { settingsQuery } from './queries';

// Settings are edited in place: `update` shows the new record at once, saves
// the whole record, and puts the last saved one back when the save is refused.
export function useSettings() {
  const client = useQueryClient();
  const query = useQuery(settingsQuery);

  const update = useCallback(
    async (change: (current: Settings) => Settings): Promise<boolean> => {
      const previous = client.getQueryData(settingsQuery.queryKey);
      if (previous === undefined) return false;
      const next = change(previous);
      await client.cancelQueries({ queryKey: settingsQuery.queryKey });
      client.setQueryData(settingsQuery.queryKey, next);
      try {
        const saved = await appApi.updateSettings(next);
        client.setQueryData(settingsQuery.queryKey, saved);
        return true;
      } catch (reason) {
        client.setQueryData(settingsQuery.queryKey, previous);
        const error = VelmorError.from(reason);
        if (error.kind === 'InvalidArgument') {
          toast.error('Setting not saved', { description: readableMessage(error.message) });
        } else {
          const { title, description } = describeError(error);
          toast.error(title, { description });
        }
        return false;
      } finally {
        void client.invalidateQueries({ queryKey: settingsQuery.queryKey });
      }
    },
    [client],
  );

  return { ...query, settings: query.data, update };
}
