import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { toast } from 'sonner';
import { appApi, type Settings } from '../../api/app';
import { VelmorError } from '../../lib/bridge';
import { describeError, readableMessage } from '../../lib/errors';
import { aiKeys } from '../assistant/queries';
import { settingsQuery } from './queries';

export type SettingsChange = (current: Settings) => Settings;

type QueuedChange = { change: SettingsChange; settle: (saved: boolean) => void };

// Saves one change at a time. Each change is a function of the record, so it
// can be applied again on top of whatever the back end confirmed last: the
// record sent for a change is the confirmed one with that change alone, and
// the record shown is the confirmed one with every change still queued. A
// refused change then drops out by itself and can neither be stored by a
// later save nor undo one; sending the cached record of the moment instead
// would do both.
class SettingsSaveQueue {
  private confirmed: Settings | undefined;
  // The first entry is the one in flight.
  private readonly queue: QueuedChange[] = [];

  constructor(private readonly client: QueryClient) {}

  async add(change: SettingsChange): Promise<boolean> {
    const cached = this.client.getQueryData(settingsQuery.queryKey);
    if (cached === undefined) return false;
    if (this.queue.length === 0) this.confirmed = cached;
    const settled = new Promise<boolean>((settle) => this.queue.push({ change, settle }));
    const starts = this.queue.length === 1;
    // A read in flight would put an older record over the one shown.
    await this.client.cancelQueries({ queryKey: settingsQuery.queryKey });
    this.show();
    if (starts) void this.drain();
    return settled;
  }

  private show(): void {
    const confirmed = this.confirmed;
    if (confirmed === undefined) return;
    const shown = this.queue.reduce((record, entry) => entry.change(record), confirmed);
    this.client.setQueryData(settingsQuery.queryKey, shown);
  }

  private async drain(): Promise<void> {
    for (let entry = this.queue[0]; entry !== undefined && this.confirmed !== undefined; entry = this.queue[0]) {
      let saved = false;
      try {
        const before = this.confirmed;
        this.confirmed = await appApi.updateSettings(entry.change(this.confirmed));
        saved = true;
        // The AI status (and with it where the next chat request goes) follows these two.
        if (before.privacyMode !== this.confirmed.privacyMode || before.aiProvider !== this.confirmed.aiProvider) void this.client.invalidateQueries({ queryKey: aiKeys.all });
      } catch (reason) {
        reportRefusal(reason);
      }
      this.queue.shift();
      this.show();
      entry.settle(saved);
    }
    void this.client.invalidateQueries({ queryKey: settingsQuery.queryKey });
  }
}

function reportRefusal(reason: unknown): void {
  const error = VelmorError.from(reason);
  if (error.kind === 'InvalidArgument') {
    toast.error('Setting not saved', { description: readableMessage(error.message) });
  } else {
    const { title, description } = describeError(error);
    toast.error(title, { description });
  }
}

// One queue per query cache, so every page that edits settings shares it.
const queues = new WeakMap<QueryClient, SettingsSaveQueue>();

function saveQueue(client: QueryClient): SettingsSaveQueue {
  let queue = queues.get(client);
  if (queue === undefined) {
    queue = new SettingsSaveQueue(client);
    queues.set(client, queue);
  }
  return queue;
}

// Settings are edited in place: `update` shows the changed record at once and
// resolves to whether the back end kept the change. Once no save is pending,
// the settings are read again.
export function useSettings() {
  const client = useQueryClient();
  const query = useQuery(settingsQuery);
  const update = useCallback((change: SettingsChange) => saveQueue(client).add(change), [client]);
  return { ...query, settings: query.data, update };
}
