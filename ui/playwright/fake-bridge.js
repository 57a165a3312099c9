// Stands in for the desktop shell's runtime marker in browser tests: the same
// shape (invoke, listen), frozen, with canned replies. Never part of dist/.
(() => {
  // As in the shell: page scripts run with a frozen Object.prototype.
  Object.freeze(Object.prototype);
  const calls = [];
  const replies = {
    get_app_info: { version: '9.9.9-test', home: '/home/you', dataDir: '/home/you/.local/share/velmor-one', logDir: '/tmp', schemaVersion: 7, debug: false },
    'plugin:dialog|open': ['/home/you/Music', '/home/you/Downloads'],
    reveal_in_finder: null,
  };
  const invoke = (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd in replies) return Promise.resolve(replies[cmd]);
    return Promise.reject({ kind: 'NotFound', message: `no canned reply for ${cmd}`, path: null });
  };
  const listen = () => Promise.resolve(() => undefined);
  const runtime = Object.freeze(Object.assign(Object.create(null), { invoke, listen }));
  Object.defineProperty(window, '__VELMOR__', { value: runtime, enumerable: false });
  Object.defineProperty(window, '__fakeBridgeCalls', { value: calls, enumerable: false });
})();
