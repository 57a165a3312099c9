// A stand-in for the desktop shell: answers commands through `reply` and
// lets a test deliver events to whatever subscribed.
import { vi } from 'vitest';

type Handler = (payload: unknown) => void;

export function installFakeRuntime(reply: (command: string, args: Record<string, unknown>) => unknown = () => null) {
  const handlers = new Map<string, Set<Handler>>();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => reply(command, args));
  const listen = vi.fn(async (event: string, handler: Handler) => {
    const set = handlers.get(event) ?? new Set<Handler>();
    handlers.set(event, set);
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  });
  window.__VELMOR__ = { invoke, listen };
  return {
    invoke,
    listen,
    emit(event: string, payload: unknown = null) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
    listenerCount: (event: string) => handlers.get(event)?.size ?? 0,
    calls: (command: string) => invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args),
  };
}
