// The front end's only way to the back end: commands through the desktop
// shell's runtime marker, and subscriptions to its events.

export interface ErrorRecord {
  kind: string;
  message: string;
  path: string | null;
}

type Unlisten = () => void;

interface VelmorRuntime {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __VELMOR__?: VelmorRuntime;
  }
}

const UNEXPECTED = 'An unexpected error occurred.';

export class VelmorError extends Error implements ErrorRecord {
  readonly kind: string;
  readonly path: string | null;

  constructor(kind: string, message: string, path: string | null = null) {
    super(message);
    this.name = 'VelmorError';
    this.kind = kind;
    this.path = path;
  }

  // Any rejection becomes a VelmorError; never throws.
  static from(value: unknown): VelmorError {
    if (value instanceof VelmorError) return value;
    if (typeof value === 'object' && value !== null && 'kind' in value && 'message' in value) {
      const record = value as { kind: unknown; message: unknown; path?: unknown };
      return new VelmorError(
        String(record.kind),
        String(record.message),
        typeof record.path === 'string' ? record.path : null,
      );
    }
    return new VelmorError('Internal', UNEXPECTED, null);
  }
}

function runtime(): VelmorRuntime | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELMOR__;
}

export const isDesktopRuntime: boolean = runtime() !== undefined;

// Resolves to the command's reply; rejects only with a VelmorError.
export async function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = runtime();
  if (shell === undefined) {
    throw new VelmorError('DesktopRuntimeRequired', "Velmor's engines run natively in the desktop app.");
  }
  try {
    return (await shell.invoke(command, args)) as T;
  } catch (error) {
    throw VelmorError.from(error);
  }
}

// Calls `handler` with each payload of `event`; resolves to the unsubscribe
// operation. Outside the desktop shell it subscribes to nothing.
export async function listenEvent<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const shell = runtime();
  if (shell === undefined) return () => undefined;
  return shell.listen(event, (payload) => handler(payload as T));
}
