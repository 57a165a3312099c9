import { afterEach, describe, expect, it } from 'vitest';
import { invokeCommand, listenEvent, VelmorError } from './bridge';

type Runtime = NonNullable<Window['__VELMOR__']>;

function installRuntime(invoke: Runtime['invoke'], listen?: Runtime['listen']) {
  window.__VELMOR__ = { invoke, listen: listen ?? (async () => () => undefined) };
}

afterEach(() => {
  delete window.__VELMOR__;
});

describe('invokeCommand', () => {
  it('rejects at once outside the desktop shell, sending nothing', async () => {
    await expect(invokeCommand('get_app_info')).rejects.toMatchObject({
      name: 'VelmorError',
      kind: 'DesktopRuntimeRequired',
      message: "Velmor's engines run natively in the desktop app.",
      path: null,
    });
  });

  it('sends the name and arguments and resolves with the reply unchanged', async () => {
    const calls: unknown[] = [];
    installRuntime(async (command, args) => {
      calls.push([command, args]);
      return { version: '1.2.0' };
    });
    await expect(invokeCommand('get_job_result', { jobId: 'j1' })).resolves.toEqual({ version: '1.2.0' });
    expect(calls).toEqual([['get_job_result', { jobId: 'j1' }]]);
  });

  it.each([
    ['an error record', { kind: 'NotFound', message: 'gone', path: '/a' }, ['NotFound', 'gone', '/a']],
    ['a record without path', { kind: 'InvalidArgument', message: 'no items selected' }, ['InvalidArgument', 'no items selected', null]],
    ['a refusal text', 'Command x not allowed by ACL', ['Internal', 'An unexpected error occurred.', null]],
    ['a number', 42, ['Internal', 'An unexpected error occurred.', null]],
  ])('rejects with a VelmorError for %s', async (_name, rejection, [kind, message, path]) => {
    installRuntime(async () => Promise.reject(rejection));
    const error = await invokeCommand('x').catch((reason: unknown) => reason);
    expect(error).toBeInstanceOf(VelmorError);
    expect(error).toMatchObject({ kind, message, path });
  });
});

describe('listenEvent', () => {
  it('subscribes to nothing outside the shell and resolves to a harmless unsubscribe', async () => {
    const unlisten = await listenEvent('velmor://navigate', () => undefined);
    expect(() => unlisten()).not.toThrow();
  });

  it('hands the handler the payload alone', async () => {
    const received: unknown[] = [];
    installRuntime(
      async () => null,
      async (_event, handler) => {
        handler({ route: '/clean/smart', start: 'smart_clean' });
        return () => undefined;
      },
    );
    await listenEvent('velmor://navigate', (payload) => received.push(payload));
    expect(received).toEqual([{ route: '/clean/smart', start: 'smart_clean' }]);
  });
});
