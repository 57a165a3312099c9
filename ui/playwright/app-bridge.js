// Stands in for the desktop shell's runtime marker while the real front end
// runs in the browser tests: canned replies for the shell's own reads, a log
// of every call, and window.__fakeEmit(event, payload) to deliver events.
// A test may set window.__fakeReplies (command → reply) before this runs, and
// steer the replies at run time through window.__fake (see `control` below).
(() => {
  const overrides = window.__fakeReplies ?? {};
  // As in the shell: page scripts run with a frozen Object.prototype.
  Object.freeze(Object.prototype);
  const calls = [];
  const listeners = new Map();
  const replies = {
    get_app_info: {
      version: '9.9.9-test',
      home: '/home/you',
      dataDir: '/home/you/.local/share/velmor-one',
      logDir: '/tmp',
      schemaVersion: 7,
      debug: false,
      userFolders: { download: '~/Downloads', desktop: '~/Desktop', documents: '~/Documents', videos: '~/Videos', pictures: '~/Pictures' },
    },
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
    get_home_summary: {
      volume: { mountPoint: '/', totalBytes: 500e9, freeBytes: 140e9, availableBytes: 120e9, usedBytes: 380e9 },
      smartClean: null,
      duplicates: null,
      applications: null,
      security: { level: 'scan_recommended', headline: 'Run a scan', lastScanAt: null, fullDiskAccess: false },
      vault: { initialized: false, locked: true, itemCount: 0, retryAfterSeconds: 0, integrityFailures: 0 },
      recommendations: [],
    },
    get_health_report: { overall: null, overallStatus: 'Not assessed', categories: [], generatedAt: '2026-01-01T00:00:00Z' },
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
    // The shell's open-file dialog: cancelled unless a test queues a choice.
    'plugin:dialog|open': null,
    ...overrides,
  };
  // command → list of outcomes ({ value } or { error }) for the next calls, in order.
  const queued = new Map();
  // command → release functions of the calls held back.
  const held = new Map();
  // job id → its script; start command → the job it starts next.
  const jobs = new Map();
  const jobStarts = new Map();

  const listen = (event, handler) => {
    const handlers = listeners.get(event) ?? new Set();
    listeners.set(event, handlers);
    handlers.add(handler);
    return Promise.resolve(() => handlers.delete(handler));
  };
  const emit = (event, payload = null) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };

  const progressOf = (job, extra = {}) => ({
    jobId: job.jobId,
    kind: job.kind,
    phase: 'scanning',
    filesScanned: 0,
    bytesScanned: 0,
    findings: 0,
    errors: 0,
    currentPath: null,
    elapsedMs: 0,
    estimatedRemainingMs: null,
    paused: job.paused,
    done: false,
    ...job.lastProgress,
    ...extra,
  });

  const finishJob = (jobId, status = undefined) => {
    const job = jobs.get(jobId);
    if (job === undefined || job.finished) return;
    job.finished = true;
    const outcome = status ?? job.status;
    emit('velmor://job-finished', { jobId, kind: job.kind, status: outcome, error: outcome === 'failed' ? job.error : null });
  };

  // Plays a started job's script: its progress records, then (unless the
  // script says `manual`) its finish, each a tick apart.
  const runJob = (job) => {
    let delay = 30;
    for (const progress of job.progress) {
      setTimeout(() => {
        if (job.finished) return;
        job.lastProgress = progress;
        emit('velmor://job-progress', progressOf(job));
      }, delay);
      delay += job.tick;
    }
    if (!job.manual) setTimeout(() => finishJob(job.jobId), delay);
  };

  const jobControl = (command, args) => {
    const job = jobs.get(args.jobId);
    if (job === undefined) return undefined;
    if (command === 'get_job_result') return { value: job.result };
    if (command === 'pause_job' || command === 'resume_job') {
      job.paused = command === 'pause_job';
      setTimeout(() => emit('velmor://job-progress', progressOf(job)), 10);
    }
    if (command === 'cancel_job') setTimeout(() => finishJob(job.jobId, 'cancelled'), 10);
    return { value: null };
  };

  const outcomeOf = (command, args) => {
    const next = queued.get(command);
    if (next !== undefined && next.length > 0) return next.shift();
    if (jobStarts.has(command)) {
      const job = jobStarts.get(command);
      jobStarts.delete(command);
      jobs.set(job.jobId, job);
      setTimeout(() => runJob(job), 0);
      return { value: job.jobId };
    }
    if (typeof args?.jobId === 'string') {
      const controlled = jobControl(command, args);
      if (controlled !== undefined) return controlled;
    }
    if (Object.hasOwn(replies, command)) return { value: replies[command] };
    // Like the back end, the settings store keeps the record it is sent.
    if (command === 'update_settings') {
      replies.get_settings = args.settings;
      return { value: args.settings };
    }
    return { error: { kind: 'NotFound', message: `no canned reply for ${command}`, path: null } };
  };

  const settle = (outcome) => ('error' in outcome ? Promise.reject(outcome.error) : Promise.resolve(outcome.value));

  const invoke = (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'get_settings' && window.__fakeOnboarded) {
      return Promise.resolve({ ...replies.get_settings, onboardingCompleted: true });
    }
    if (cmd === 'complete_onboarding') window.__fakeOnboarded = true;
    const outcome = outcomeOf(cmd, args);
    const holds = held.get(cmd);
    if (holds === undefined) return settle(outcome);
    return new Promise((resolve) => holds.push(() => resolve(settle(outcome))));
  };

  const control = {
    // Every later call of `command` answers `value`.
    reply(command, value) {
      replies[command] = value;
    },
    // The next calls of `command` answer these outcomes in turn, then the reply.
    sequence(command, outcomes) {
      queued.set(command, [...(queued.get(command) ?? []), ...outcomes]);
    },
    // Drops the outcomes still queued for `command`: later calls answer the reply.
    forget(command) {
      queued.delete(command);
    },
    // The next call of `command` fails with the error record.
    reject(command, error) {
      control.sequence(command, [{ error }]);
    },
    // Calls of `command` wait until it is released.
    hold(command) {
      if (!held.has(command)) held.set(command, []);
    },
    // Releases the held calls in the order they were made, or newest first.
    release(command, { newestFirst = false } = {}) {
      const waiting = held.get(command) ?? [];
      held.delete(command);
      for (const resume of newestFirst ? waiting.reverse() : waiting) resume();
    },
    // The next call of `start` replies `jobId` and plays the job: `progress`
    // records, then the finish with `status` (unless `manual`), and
    // `get_job_result` answers `result`.
    scriptJob(start, { jobId, kind, progress = [], result = null, status = 'completed', error = null, manual = false, tick = 40 }) {
      jobStarts.set(start, { jobId, kind, progress, result, status, error, manual, tick, paused: false, finished: false, lastProgress: {} });
    },
    finishJob,
  };

  const runtime = Object.freeze(Object.assign(Object.create(null), { invoke, listen }));
  Object.defineProperty(window, '__VELMOR__', { value: runtime, enumerable: false });
  Object.defineProperty(window, '__fakeBridgeCalls', { value: calls, enumerable: false });
  Object.defineProperty(window, '__fakeEmit', { value: emit, enumerable: false });
  Object.defineProperty(window, '__fakeListenerCount', { value: (event) => listeners.get(event)?.size ?? 0, enumerable: false });
  Object.defineProperty(window, '__fake', { value: Object.freeze(control), enumerable: false });
})();
