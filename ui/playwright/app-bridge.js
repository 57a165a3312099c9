// Stands in for the desktop shell's runtime marker while the real front end
// runs in the browser tests: canned replies for the shell's own reads, a log
// of every call, and window.__fakeEmit(event, payload) to deliver events.
// A test may set window.__fakeReplies (command → reply) before this runs.
(() => {
  const overrides = window.__fakeReplies ?? {};
  // As in the shell: page scripts run with a frozen Object.prototype.
  Object.freeze(Object.prototype);
  const calls = [];
  const listeners = new Map();
  const replies = {
    get_app_info: { version: '9.9.9-test', home: '/home/you', dataDir: '/home/you/.local/share/velmor-one', logDir: '/tmp', schemaVersion: 7, debug: false },
    get_settings: {
      theme: 'system',
      privacyMode: 'metadata_ai',
      aiProvider: 'velmor',
      aiModel: '',
      onboardingCompleted: true,
      notifications: { enabled: true, scanCompleted: true, securityAlerts: true, passwordAlerts: true, reclaimableThresholdGb: 5 },
      vault: { autoLockMinutes: 15, clipboardClearSeconds: 30, lockOnSleep: true },
      scanning: { includeHiddenFiles: false, largeFileMinMb: 100, oldFileDays: 180, largeFileRoots: [], developerProjectRoots: [] },
      security: { scanDownloadsOnLaunch: false, checkDefinitionsAutomatically: true },
      automaticSafeCleanup: false,
      breachCheckEnabled: true,
    },
    get_storage_summary: {
      volume: { mountPoint: '/', totalBytes: 500e9, freeBytes: 140e9, availableBytes: 120e9, usedBytes: 380e9 },
      breakdown: null,
      smartClean: null,
    },
    list_active_jobs: [],
    list_cleanup_history: [],
    list_threat_history: [],
    cloud_status: {
      signedIn: false,
      account: null,
      baseUrl: 'https://example.invalid',
      googleAvailable: false,
      appleAvailable: false,
      sync: { pendingChanges: 0, conflicts: 0, lastSyncAt: null, linkedAccountId: null },
    },
    complete_onboarding: null,
    ...overrides,
  };
  const invoke = (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'get_settings' && window.__fakeOnboarded) {
      return Promise.resolve({ ...replies.get_settings, onboardingCompleted: true });
    }
    if (cmd === 'complete_onboarding') window.__fakeOnboarded = true;
    if (Object.hasOwn(replies, cmd)) return Promise.resolve(replies[cmd]);
    return Promise.reject({ kind: 'NotFound', message: `no canned reply for ${cmd}`, path: null });
  };
  const listen = (event, handler) => {
    const handlers = listeners.get(event) ?? new Set();
    listeners.set(event, handlers);
    handlers.add(handler);
    return Promise.resolve(() => handlers.delete(handler));
  };
  const emit = (event, payload = null) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  const runtime = Object.freeze(Object.assign(Object.create(null), { invoke, listen }));
  Object.defineProperty(window, '__VELMOR__', { value: runtime, enumerable: false });
  Object.defineProperty(window, '__fakeBridgeCalls', { value: calls, enumerable: false });
  Object.defineProperty(window, '__fakeEmit', { value: emit, enumerable: false });
  Object.defineProperty(window, '__fakeListenerCount', { value: (event) => listeners.get(event)?.size ?? 0, enumerable: false });
})();
