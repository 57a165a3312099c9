// Velmor Shield, Startup Items and Network Activity of the built front end in
// Chromium, against the scriptable fake runtime and its file-dialog answers.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { eventually, launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const artifacts = join(uiRoot, 'test-artifacts');

let browser;
let server;

before(async () => {
  await mkdir(artifacts, { recursive: true });
  browser = await launchBrowser();
  server = await serveStatic(join(artifacts, 'app-focused'));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const HOME = '/home/you';
const minutesAgo = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();

const status = (extra = {}) => ({
  level: 'scan_recommended', headline: 'Run a scan to check this computer', onDemandEngine: 'active', realtimeProtection: 'active',
  definitionsCount: 1, definitionsVersion: null, lastScanAt: null, filesScanned: 1520, threatsDetected: 2, suspiciousItems: 0,
  unresolvedThreats: 0, quarantinedItems: 0, fullDiskAccess: false, reputationService: 'not_yet_available', yaraEngine: 'warming_up', ...extra,
});
const event = (id, severity, title, extra = {}) => ({ id, kind: 'scan_completed', severity, title, detail: null, path: null, createdAt: minutesAgo(5), ...extra });
const events = [
  event('e1', 'info', 'Scan completed', { detail: 'Quick scan of 1,520 files' }),
  event('e2', 'high', 'EICAR-Test-File found', { path: `${HOME}/Downloads/eicar.com` }),
  event('e3', 'medium', 'Definitions rejected'),
];

const category = (id, label, count) => ({ category: id, label, count, why: `Why ${label} can run.` });
const item = (id, cat, extra = {}) => ({
  id, category: cat, label: id, program: `${HOME}/bin/${id}`, path: `${HOME}/.config/autostart/${id}.desktop`, authority: null,
  trust: 'identified', trustLabel: 'Installed package', severity: 'info', needsReview: false, disabled: false, riskyLocation: false,
  canDisable: false, whyNot: null, ...extra,
});
const inventory = (extra = {}) => ({
  total: 5, needsReview: 2, accountable: 3, orphaned: 1, locationsChecked: 14,
  categories: [category('user_agents', 'Your autostart entries', 3), category('system_units', 'System services', 2)],
  items: [
    item('agent-off', 'user_agents', { disabled: true, canDisable: true, needsReview: true, trust: 'unsigned', trustLabel: 'Not from a package', severity: 'medium' }),
    item('agent-on', 'user_agents', { canDisable: true, needsReview: true, riskyLocation: true, trust: 'invalid', trustLabel: 'Changed since install' }),
    item('agent-plain', 'user_agents', { canDisable: true }),
    item('cron', 'system_units', { whyNot: 'System services are switched with systemctl as root.', authority: 'Debian' }),
    item('silent', 'system_units'),
  ],
  ...extra,
});

const app = (id, extra = {}) => ({
  id, name: id, path: `/usr/bin/${id}`, processes: [{ name: id, pid: 100 }], trust: 'identified', trustLabel: 'Installed package',
  authority: 'Debian', riskyLocation: false, severity: 'info', needsReview: false, bytesIn: 0, bytesOut: 0, connections: [],
  connectionsTotal: 0, internetConnections: 0, privateConnections: 0, listeners: [], exposure: null, startedBy: null,
  canQuit: true, whyNotQuit: null, reasons: [], ...extra,
});
const snapshot = (apps, extra = {}) => ({
  takenAt: minutesAgo(0),
  summary: { apps: apps.length, needsReview: apps.filter((entry) => entry.needsReview).length, openPorts: 1, bytesIn: 2_500_000, bytesOut: 1_200_000, exposedApps: 1 },
  firewall: { enabled: null, blockAll: false, stealth: false, allowsSigned: false, summary: 'No firewall answered: neither ufw nor firewalld is running.' },
  coverage: 'Programs of your own account, read from /proc.',
  apps,
  ...extra,
});
const networkApps = [
  app('listener', {
    needsReview: true, severity: 'medium', exposure: 'every_network', reasons: ['Listens on every network.'], bytesIn: 4000, bytesOut: 2000,
    listeners: [{ protocol: 'tcp', port: 8080, address: null, reach: 'every_network', reachLabel: 'Every network' }],
    connections: [
      { remote: '93.184.216.34:443', scope: 'internet', scopeLabel: 'Internet', protocol: 'tcp', state: 'ESTABLISHED', count: 3, bytesIn: 2500, bytesOut: 1000 },
      { remote: '127.0.0.1:5432', scope: 'loopback', scopeLabel: 'This computer', protocol: 'tcp', state: 'ESTABLISHED', count: 1, bytesIn: 0, bytesOut: 0 },
    ],
    connectionsTotal: 5, processes: [{ name: 'listener', pid: 4242 }, { name: 'worker', pid: 4243 }],
  }),
  app('locked-agent', {
    needsReview: true, exposure: 'this_mac',
    listeners: [{ protocol: 'udp', port: 5353, address: '127.0.0.1', reach: 'this_mac', reachLabel: 'This computer only' }],
    startedBy: { label: 'locked-agent.service', plist: '/usr/lib/systemd/user/locked-agent.service', categoryLabel: 'System services', canDisable: false, whyNot: 'It belongs to the system, not to you.' },
  }),
  app('switchable', {
    startedBy: { label: 'switchable', plist: `${HOME}/.config/autostart/switchable.desktop`, categoryLabel: 'Your autostart entries', canDisable: true, whyNot: null },
  }),
  app('stubborn', { path: '', canQuit: false, whyNotQuit: 'It runs as another user.', bytesIn: 10 }),
];

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const count = async (page, command) => (await calls(page, command)).length;
const fake = (page, method, ...args) => page.evaluate(([name, values]) => window.__fake[name](...values), [method, args]);

async function open(path, options = {}) {
  const opened = await openApp(browser, server.url, path, options);
  await opened.page.waitForFunction(() => window.__fakeListenerCount('velmor://job-finished') === 1);
  return opened;
}

describe('Velmor Shield', () => {
  it('status, strip, tiles, engines in order, built-in definitions in both places and the five newest events', async () => {
    const many = [...events, event('e4', 'low', 'Fourth'), event('e5', 'low', 'Fifth'), event('e6', 'low', 'Sixth')];
    const { page, problems } = await open('/protect/security', { replies: { security_status: status(), list_threat_history: many } });
    await page.getByRole('heading', { level: 1, name: 'Velmor Shield' }).waitFor();
    const card = page.getByRole('region', { name: 'Velmor Shield status' });
    await card.getByRole('heading', { name: 'Run a scan to check this computer' }).waitFor();
    await card.getByText('Scan recommended', { exact: true }).waitFor();
    for (const [label, value] of [['Last scan', 'Never'], ['Files scanned', '1,520'], ['Threats detected', '2'], ['Suspicious items', '0'], ['Quarantined', '0']]) {
      await card.locator('div', { has: page.getByText(label, { exact: true }) }).getByText(value, { exact: true }).first().waitFor();
    }
    await card.getByText(/fanotify/).waitFor();
    const strip = page.getByRole('status').filter({ hasText: 'Full Disk Access is not granted' });
    await strip.getByRole('link', { name: 'Review permissions' }).waitFor();
    await page.getByRole('link', { name: /Quarantine\s*0 items isolated/ }).waitFor();

    const engines = page.getByRole('list', { name: 'Protection engines' }).getByRole('listitem');
    const names = await engines.locator('div.font-medium').allTextContents();
    assert.deepEqual(names, ['Startup inventory', 'On-demand scanner', 'Signature definitions', 'Real-time protection', 'Cloud reputation', 'YARA rules engine']);
    const badges = await engines.locator('[data-tone]').evaluateAll((nodes) => nodes.map((node) => `${node.textContent}:${node.dataset.tone}`));
    assert.deepEqual(badges, ['Active:success', 'Active:success', 'Built-in only:warning', 'Not yet available:neutral', 'Not yet available:neutral', 'Warming up:neutral']);
    await page.getByText('1 definition · Built-in (EICAR test signature only).', { exact: true }).waitFor();
    await page.getByText('Version: Built-in (EICAR test signature only)').waitFor();

    const recent = page.getByRole('list', { name: 'Recent security events' }).getByRole('listitem');
    assert.equal(await recent.count(), 5);
    const info = recent.filter({ hasText: 'Scan completed' });
    assert.equal(await info.locator('[data-tone]').count(), 0);
    await info.getByText('Quick scan of 1,520 files').waitFor();
    assert.equal(await info.locator('.font-mono').count(), 0);
    const found = recent.filter({ hasText: 'EICAR-Test-File found' });
    await found.getByText('High', { exact: true }).waitFor();
    assert.equal(await found.getByText('~/Downloads/eicar.com').getAttribute('title'), `${HOME}/Downloads/eicar.com`);
    assert.match(await found.locator('time').getAttribute('datetime'), /^\d{4}-/);
    assert.equal(await found.locator('time').textContent(), '5 minutes ago');
    assert.deepEqual(problems, []);
  });

  it('Run Security Scan opens Malware Scan and starts the quick scan; a loaded version reads Installed', async () => {
    const { page } = await open('/protect/security', {
      replies: { security_status: status({ definitionsVersion: '2026.12.1', definitionsCount: 40, fullDiskAccess: true, quarantinedItems: 1200 }), list_quarantine: [] },
    });
    await page.getByText('Version: 2026.12.1').waitFor();
    await page.getByText('Installed', { exact: true }).waitFor();
    await page.getByRole('link', { name: /1,200 items isolated/ }).waitFor();
    assert.equal(await page.getByText('Full Disk Access is not granted').count(), 0);
    await page.getByText('No security activity yet').waitFor();
    await fake(page, 'scriptJob', 'start_security_scan', { jobId: 'job-1', kind: 'security', manual: true });
    await page.getByRole('button', { name: 'Run Security Scan' }).click();
    await page.getByRole('heading', { level: 1, name: 'Malware Scan' }).waitFor();
    await eventually(async () => (await count(page, 'start_security_scan')) === 1, 'the quick scan starts');
    assert.deepEqual(await calls(page, 'start_security_scan'), [{ scope: 'quick', roots: null }]);
  });

  it('a failed status: both cards show the error with Try again, no strip, no definition status; a failed history too', async () => {
    // No canned status: every read of it fails.
    const { page } = await open('/protect/security', { replies: { list_threat_history: events } });
    await page.getByText('Definition status unavailable.').waitFor({ timeout: 8000 });
    const failed = page.getByRole('alert').filter({ hasText: 'No longer available' });
    await eventually(async () => (await failed.count()) === 2, 'the status and engines cards show the error');
    assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 2);
    assert.equal(await page.getByText('Full Disk Access is not granted').count(), 0);
    await page.getByRole('link', { name: /Isolated files/ }).waitFor();
    await page.getByText('Scan completed').waitFor();

    // A cancelled import still makes the security reads stale: the history read fails now.
    const failure = { kind: 'Database', message: 'the database is locked', path: null };
    await fake(page, 'sequence', 'list_threat_history', [{ error: failure }, { error: failure }]);
    await page.getByRole('button', { name: 'Import signed definitions…' }).click();
    await page.getByRole('alert').filter({ hasText: 'the database is locked' }).waitFor({ timeout: 8000 });
    assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 3);

    await fake(page, 'reply', 'security_status', status({ headline: 'Back again' }));
    await page.getByRole('button', { name: 'Try again' }).first().click();
    await page.getByRole('heading', { name: 'Back again' }).waitFor();
    await page.getByText('Full Disk Access is not granted').waitFor();
  });

  it('the import: a cancelled bundle ends it; both refusals and any other error as boxes; success with its toast; every outcome re-reads', async () => {
    const { page, problems } = await open('/protect/security', { replies: { security_status: status(), list_threat_history: events } });
    const start = page.getByRole('button', { name: 'Import signed definitions…' });
    await page.getByText('Version: Built-in (EICAR test signature only)').waitFor();
    await start.click();
    await eventually(async () => (await count(page, 'plugin:dialog|open')) === 1, 'the bundle dialog opens');
    await page.waitForTimeout(200);
    assert.equal(await count(page, 'plugin:dialog|open'), 1);
    assert.equal(await count(page, 'import_threat_definitions'), 0);
    assert.deepEqual((await calls(page, 'plugin:dialog|open'))[0], {
      options: { title: 'Choose a signed definitions bundle (.json)', filters: [{ name: 'Definitions bundle', extensions: ['json'] }], multiple: false, directory: false },
    });

    // Several files are no choice either.
    await fake(page, 'sequence', 'plugin:dialog|open', [{ value: ['/a.json', '/b.json'] }]);
    await start.click();
    await eventually(async () => (await count(page, 'plugin:dialog|open')) === 2, 'the bundle dialog opens again');
    await page.waitForTimeout(200);
    assert.equal(await count(page, 'plugin:dialog|open'), 2);

    const choose = () => fake(page, 'sequence', 'plugin:dialog|open', [{ value: `${HOME}/defs.json` }, { value: `${HOME}/defs.json.sig` }]);
    const outcomes = [
      [{ kind: 'NotYetAvailable', message: 'no trusted signing key is configured', path: null }, 'Definition updates not yet available in this build'],
      [{ kind: 'SignatureInvalid', message: 'the signature file is not usable', path: null }, 'Signature verification failed'],
      [{ kind: 'Io', message: 'The bundle could not be read', path: null }, 'The bundle could not be read'],
    ];
    for (const [error, text] of outcomes) {
      const reads = await count(page, 'list_threat_history');
      await choose();
      await fake(page, 'reject', 'import_threat_definitions', error);
      await start.click();
      await page.getByRole('alert').filter({ hasText: text }).waitFor();
      await eventually(async () => (await count(page, 'list_threat_history')) > reads, 'the history is read again');
    }
    await page.getByText('The rejection was recorded in Threat History.').count().then((n) => assert.equal(n, 0));
    assert.equal((await calls(page, 'plugin:dialog|open'))[3].options.title, 'Choose the matching signature file (.sig)');
    assert.deepEqual((await calls(page, 'plugin:dialog|open'))[3].options.filters, [{ name: 'Signature', extensions: ['sig'] }]);

    await choose();
    await fake(page, 'hold', 'import_threat_definitions');
    await fake(page, 'reply', 'import_threat_definitions', { version: '2026.12.2', entries: 1500 });
    await start.click();
    await eventually(async () => (await start.getAttribute('aria-busy')) === 'true', 'the button is busy');
    assert.equal(await page.getByRole('alert').count(), 0);
    await fake(page, 'release', 'import_threat_definitions');
    await page.getByRole('status').filter({ hasText: 'Installed definitions 2026.12.2 with 1,500 signed entries.' }).waitFor();
    await page.getByText('Threat definitions 2026.12.2 installed').waitFor();
    await page.getByText('1,500 signed entries.', { exact: true }).waitFor();
    assert.deepEqual((await calls(page, 'import_threat_definitions')).at(-1), { bundlePath: `${HOME}/defs.json`, signaturePath: `${HOME}/defs.json.sig` });
    assert.deepEqual(problems, []);
  });

  it('outside the desktop program the import asks for nothing and says so', async () => {
    const { page } = await openApp(browser, server.url, '/protect/security', { bridge: false });
    await page.getByRole('heading', { level: 1, name: 'Velmor Shield' }).waitFor();
    await page.getByRole('button', { name: 'Import signed definitions…' }).click();
    await page.getByRole('alert').filter({ hasText: 'Desktop app required' }).filter({ hasText: 'Open velmor one to use this feature.' }).first().waitFor();
  });
});

describe('Startup Items', () => {
  it('tiles, tabs, sections with both counts on the review tab only, rows, and the info icon', async () => {
    const { page, problems } = await open('/protect/startup', { replies: { security_persistence_inventory: inventory() } });
    await page.getByText(/so that is what this page does, across 14 locations\. Almost all/).waitFor();
    for (const label of ['Start by themselves', 'Worth a look', 'Signed by your distribution or a named developer', 'Left behind by removed software']) {
      await page.getByText(label, { exact: true }).waitFor();
    }
    const tabs = page.getByRole('radiogroup', { name: 'Which items to show' });
    assert.deepEqual(await tabs.getByRole('radio').allTextContents(), ['Worth a look (2)', 'Everything (5)']);
    await page.getByRole('heading', { name: 'Your autostart entries · 2 of 3' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: /System services/ }).count(), 0);
    const off = page.getByRole('group', { name: 'agent-off' });
    await off.getByText('Switched off').waitFor();
    await off.getByText('Not from a package').waitFor();
    await off.getByText('Medium', { exact: true }).waitFor();
    await off.getByRole('button', { name: 'Turn on agent-off' }).waitFor();
    const on = page.getByRole('group', { name: 'agent-on' });
    await on.getByText('Hidden location').waitFor();
    assert.equal(await on.getByText('Changed since install').getAttribute('data-tone'), 'danger');
    assert.equal(await on.getByText('Switched off').count(), 0);

    await tabs.getByRole('radio', { name: 'Worth a look (2)' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.getByRole('heading', { name: 'Your autostart entries · 3' }).waitFor();
    await page.getByRole('heading', { name: 'System services · 2' }).waitFor();
    const cron = page.getByRole('group', { name: 'cron' });
    await cron.getByRole('button', { name: 'System services are switched with systemctl as root.' }).waitFor();
    await cron.getByText('Debian').waitFor();
    assert.equal(await page.getByRole('group', { name: 'silent' }).getByRole('button').count(), 0);
    assert.deepEqual(problems, []);
  });

  it('turns a switched-off entry on at once; Turn off asks, a refusal shows inside the dialog and beside the button, with no re-read', async () => {
    const { page } = await open('/protect/startup', { replies: { security_persistence_inventory: inventory(), security_set_startup_item_enabled: false } });
    await page.getByRole('button', { name: 'Turn on agent-off' }).click();
    await eventually(async () => (await count(page, 'security_persistence_inventory')) === 2, 'the inventory is read again');
    assert.deepEqual(await calls(page, 'security_set_startup_item_enabled'), [{ path: `${HOME}/.config/autostart/agent-off.desktop`, enabled: true }]);
    assert.equal(await page.getByRole('dialog').count(), 0);

    await fake(page, 'reject', 'security_set_startup_item_enabled', { kind: 'InvalidArgument', message: 'that startup item is no longer there', path: null });
    // By keyboard: focus the button, open with Enter, confirm with Tab and Enter.
    await page.getByRole('button', { name: 'Turn off agent-on' }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Stop agent-on starting by itself?' });
    await dialog.getByText(/Nothing is deleted — the program, its file and its signature are left alone/).waitFor();
    await dialog.getByText('~/bin/agent-on').waitFor();
    await dialog.getByRole('button', { name: 'Turn it off' }).focus();
    await page.keyboard.press('Enter');
    await dialog.getByRole('alert').filter({ hasText: 'That startup item is no longer there' }).waitFor();
    assert.equal(await count(page, 'security_persistence_inventory'), 2);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('group', { name: 'agent-on' }).getByText('That startup item is no longer there').waitFor();

    await page.getByRole('button', { name: 'Turn off agent-on' }).click();
    await fake(page, 'hold', 'security_set_startup_item_enabled');
    await dialog.getByRole('button', { name: 'Turn it off' }).click();
    await page.keyboard.press('Escape');
    await page.waitForTimeout(150);
    assert.equal(await dialog.isVisible(), true);
    await fake(page, 'release', 'security_set_startup_item_enabled');
    await dialog.waitFor({ state: 'detached' });
    await eventually(async () => (await count(page, 'security_persistence_inventory')) === 3, 'a success re-reads');
    assert.deepEqual((await calls(page, 'security_set_startup_item_enabled')).at(-1), { path: `${HOME}/.config/autostart/agent-on.desktop`, enabled: false });
  });

  it('empty tabs, a missing location count, and a failed read with Try again', async () => {
    const quiet = inventory({ needsReview: 0, locationsChecked: undefined, items: inventory().items.map((entry) => ({ ...entry, needsReview: false })) });
    const { page } = await open('/protect/startup', { replies: { security_persistence_inventory: quiet } });
    await page.getByText('Nothing here needs your attention').waitFor();
    await page.getByText('All 5 items that start by themselves are signed by your distribution or by a named developer, in ordinary locations.').waitFor();
    await page.getByText('Everything here is signed by your distribution or a named developer.', { exact: true }).waitFor();
    await page.getByText(/so that is what this page does\. Almost all/).waitFor();

    const none = await open('/protect/startup', { replies: { security_persistence_inventory: inventory({ total: 0, needsReview: 0, items: [] }) } });
    await none.page.getByRole('radio', { name: 'Everything (0)' }).click();
    await none.page.getByText('Nothing starts by itself').waitFor();

    const failing = await open('/protect/startup');
    await failing.page.getByRole('button', { name: 'Try again' }).waitFor({ timeout: 8000 });
    await fake(failing.page, 'reply', 'security_persistence_inventory', inventory());
    await failing.page.getByRole('button', { name: 'Try again' }).click();
    await failing.page.getByRole('heading', { name: 'Your autostart entries · 2 of 3' }).waitFor();
  });
});

describe('Network Activity', () => {
  const openNetwork = async (replies = {}, options = {}) => {
    const opened = await open('/protect/network', { replies: { security_network_activity: snapshot(networkApps), ...replies }, ...options });
    await opened.page.getByText('Programs using the network').waitFor();
    return opened;
  };

  it('reads every 5 s while Live is on, never twice at once; Live off stops it and shows Refresh; an expanded row survives', async () => {
    const { page } = await openNetwork({}, { route: (context) => context.clock.install() });
    const reads = () => count(page, 'security_network_activity');
    assert.equal(await reads(), 1);
    await page.getByRole('button', { name: /^listener/ }).click();
    await page.getByText('Listening for connections').waitFor();
    await page.clock.runFor(5000);
    await eventually(async () => (await reads()) === 2, 'a second read after 5 s');
    await page.clock.runFor(5000);
    await eventually(async () => (await reads()) === 3, 'a third read after 10 s');
    assert.equal(await page.getByRole('button', { name: /^listener/ }).getAttribute('aria-expanded'), 'true');
    await page.getByText('Listening for connections').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Refresh', exact: true }).count(), 0);

    await fake(page, 'hold', 'security_network_activity');
    await page.clock.runFor(5000);
    await eventually(async () => (await reads()) === 4, 'a held read');
    await page.clock.runFor(15000);
    assert.equal(await reads(), 4);
    await page.getByText('Listening for connections').waitFor();
    await fake(page, 'release', 'security_network_activity');

    await page.getByRole('switch', { name: 'Refresh live' }).click();
    await page.getByRole('button', { name: 'Refresh', exact: true }).waitFor();
    const before = await reads();
    await page.clock.runFor(20000);
    assert.equal(await reads(), before);
    await page.getByRole('switch', { name: 'Refresh live' }).click();
    await page.clock.runFor(5000);
    await eventually(async () => (await reads()) === before + 1, 'Live resumes the reads');
  });

  it('tiles, neutral firewall for an unknown state, tabs, rows and details by keyboard, the actions and their explanations', async () => {
    const { page, problems } = await openNetwork();
    await page.getByText('1.2 MB', { exact: true }).waitFor();
    await page.getByText('Sent so far · 2.5 MB received').waitFor();
    await page.getByText('The firewall', { exact: true }).waitFor();
    await page.getByText('No firewall answered: neither ufw nor firewalld is running.').waitFor();
    assert.equal(await page.locator('[data-tone="info"]').count(), 1);
    await page.getByText('Programs of your own account, read from /proc.').waitFor();
    const tabs = page.getByRole('radiogroup', { name: 'Which programs to show' });
    assert.deepEqual(await tabs.getByRole('radio').allTextContents(), ['Worth a look (2)', 'Everything (4)']);
    assert.equal(await page.getByRole('button', { name: /^switchable/ }).count(), 0);

    const listener = page.getByRole('button', { name: /^listener/ });
    await listener.getByText('Open to every network').waitFor();
    await listener.getByText('Listens on every network.').waitFor();
    await listener.getByText('4.0 KB received, 2.0 KB sent').waitFor();
    const locked = page.getByRole('button', { name: /^locked-agent/ });
    await locked.getByText('Starts by itself').waitFor();
    assert.equal(await locked.getByText(/Open to/).count(), 0);

    await listener.focus();
    await page.keyboard.press('Enter');
    const details = page.locator('#net-listener');
    assert.equal(await listener.getAttribute('aria-controls'), 'net-listener');
    await details.getByText('TCP 8080').waitFor();
    await details.getByText('all addresses').waitFor();
    await details.getByText('TCP · ESTABLISHED · 3 connections · 2.5 KB in, 1.0 KB out').waitFor();
    await details.getByText('TCP · ESTABLISHED', { exact: true }).waitFor();
    await details.getByText('and 3 more, with less traffic').waitFor();
    await details.getByText('2 processes').waitFor();
    await details.getByText('listener (4242), worker (4243)').waitFor();
    await details.getByRole('button', { name: 'Show in Files' }).waitFor();
    await details.getByRole('button', { name: 'Quit listener' }).waitFor();
    await page.keyboard.press('Enter');
    assert.equal(await details.count(), 0);

    await locked.click();
    const lockedDetails = page.locator('#net-locked-agent');
    await lockedDetails.getByText('It belongs to the system, not to you.').waitFor();
    await lockedDetails.getByText('locked-agent.service').waitFor();
    await lockedDetails.getByRole('link', { name: 'See Startup Items' }).waitFor();
    assert.equal(await lockedDetails.getByRole('button', { name: /Turn off|Quit/ }).count(), 0);

    await tabs.getByRole('radio', { name: 'Worth a look (2)' }).focus();
    await page.keyboard.press('End');
    await page.getByRole('button', { name: /^stubborn/ }).click();
    const stubborn = page.locator('#net-stubborn');
    await stubborn.getByText('It has sent or received data, but has no connection open at this moment.').waitFor();
    await stubborn.getByText('It runs as another user.').waitFor();
    assert.equal(await stubborn.getByRole('button').count(), 0);
    await page.getByRole('button', { name: /^switchable/ }).click();
    await page.locator('#net-switchable').getByRole('button', { name: 'Turn off switchable' }).waitFor();
    assert.equal(await page.locator('#net-switchable').getByRole('button', { name: /Quit/ }).count(), 0);
    assert.deepEqual(problems, []);
  });

  it('Quit asks, a refusal stays in the dialog and under the actions; Turn off sends the launch job; Show in Files failing is a toast', async () => {
    const { page } = await openNetwork({ security_quit_network_app: null, security_set_startup_item_enabled: true });
    // Live off: only the page's own actions read the snapshot.
    await page.getByRole('switch', { name: 'Refresh live' }).click();
    await page.getByRole('radio', { name: 'Everything (4)' }).click();
    await page.getByRole('button', { name: /^listener/ }).click();
    await fake(page, 'reject', 'security_quit_network_app', { kind: 'InvalidArgument', message: 'that program is no longer using the network', path: null });
    await page.getByRole('button', { name: 'Quit listener' }).click();
    const quit = page.getByRole('dialog', { name: 'Quit listener?' });
    await quit.getByText(/velmor one asks it to quit/).waitFor();
    await quit.getByText('listener (4242), worker (4243)').waitFor();
    await quit.getByRole('button', { name: 'Quit' }).click();
    await quit.getByRole('alert').filter({ hasText: 'That program is no longer using the network' }).waitFor();
    const reads = await count(page, 'security_network_activity');
    await quit.getByRole('button', { name: 'Cancel' }).click();
    await page.locator('#net-listener').getByText('That program is no longer using the network').waitFor();
    assert.equal(await count(page, 'security_network_activity'), reads);

    await page.getByRole('button', { name: 'Quit listener' }).click();
    await quit.getByRole('button', { name: 'Quit' }).click();
    await quit.waitFor({ state: 'detached' });
    assert.deepEqual((await calls(page, 'security_quit_network_app')).at(-1), { id: 'listener' });
    await eventually(async () => (await count(page, 'security_network_activity')) > reads, 'a quit re-reads');

    await page.getByRole('button', { name: /^switchable/ }).click();
    await page.getByRole('button', { name: 'Turn off switchable' }).click();
    const stop = page.getByRole('dialog', { name: 'Stop switchable now, and at startup?' });
    await stop.getByText('~/.config/autostart/switchable.desktop').waitFor();
    await stop.getByRole('button', { name: 'Turn it off' }).click();
    await stop.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'security_set_startup_item_enabled'), [{ path: `${HOME}/.config/autostart/switchable.desktop`, enabled: false }]);

    await fake(page, 'reject', 'reveal_in_finder', { kind: 'FileNotFound', message: 'gone', path: '/usr/bin/switchable' });
    await page.locator('#net-switchable').getByRole('button', { name: 'Show in Files' }).click();
    await page.getByText('It may have been moved or deleted since the scan.').waitFor();
  });

  it('warning and success firewalls, empty tabs and a failed read retried by Live', async () => {
    const off = snapshot(networkApps, { firewall: { enabled: false, blockAll: false, stealth: false, allowsSigned: false, summary: 'ufw is inactive.' } });
    const { page } = await openNetwork({ security_network_activity: off });
    await page.getByText('Nothing is filtering incoming connections').waitFor();
    await page.getByText('You can turn it on with your firewall tool (ufw or firewalld).').waitFor();
    const blocked = snapshot([], { summary: { apps: 0, needsReview: 0, openPorts: 0, bytesIn: 0, bytesOut: 0, exposedApps: 0 }, firewall: { enabled: true, blockAll: true, stealth: false, allowsSigned: false, summary: 'ufw denies incoming.' } });
    await fake(page, 'reply', 'security_network_activity', blocked);
    await page.getByText('Incoming connections are blocked').waitFor({ timeout: 8000 });
    await page.getByText('All 0 programs on the network are signed by your distribution or a named developer, and none leaves a port open to other devices.').waitFor();
    await page.getByRole('radio', { name: 'Everything (0)' }).click();
    await page.getByText('Nothing is talking to the network').waitFor();

    const failing = await open('/protect/network', { route: (context) => context.clock.install() });
    await failing.page.clock.runFor(2000);
    await failing.page.getByRole('button', { name: 'Try again' }).waitFor();
    await fake(failing.page, 'reply', 'security_network_activity', snapshot(networkApps));
    await failing.page.clock.runFor(5000);
    await failing.page.getByText('Programs using the network').waitFor();
  });
});

describe('Velmor Shield, Startup Items and Network Activity in both colour schemes', () => {
  it('status loaded and failed, the import boxes, both tabs, expanded rows and confirmations with an error', async () => {
    // Tall enough to show each page whole: the page scrolls inside the window.
    const viewport = { width: 1280, height: 1500 };
    for (const colorScheme of ['light', 'dark']) {
      const replies = {
        security_status: status({ lastScanAt: minutesAgo(90), quarantinedItems: 2 }),
        list_threat_history: events,
        security_persistence_inventory: inventory(),
        security_network_activity: snapshot(networkApps),
      };
      const { page, context } = await open('/protect/security', { colorScheme, replies, viewport });
      const shot = async (name) => {
        await page.waitForTimeout(250);
        await page.screenshot({ path: join(artifacts, `protect-${name}-${colorScheme}.png`), fullPage: true });
      };
      await page.getByText('Scan completed').waitFor();
      await shot('shield');
      await fake(page, 'sequence', 'plugin:dialog|open', [{ value: `${HOME}/defs.json` }, { value: `${HOME}/defs.json.sig` }]);
      await fake(page, 'reject', 'import_threat_definitions', { kind: 'NotYetAvailable', message: 'no trusted signing key', path: null });
      await page.getByRole('button', { name: 'Import signed definitions…' }).click();
      await page.getByText('Definition updates not yet available in this build').waitFor();
      await shot('shield-import-refused');
      await fake(page, 'sequence', 'plugin:dialog|open', [{ value: `${HOME}/defs.json` }, { value: `${HOME}/defs.json.sig` }]);
      await fake(page, 'reject', 'import_threat_definitions', { kind: 'SignatureInvalid', message: 'bad signature', path: null });
      await page.getByRole('button', { name: 'Import signed definitions…' }).click();
      await page.getByText('Signature verification failed').waitFor();
      await shot('shield-import-signature');
      await fake(page, 'sequence', 'plugin:dialog|open', [{ value: `${HOME}/defs.json` }, { value: `${HOME}/defs.json.sig` }]);
      await fake(page, 'sequence', 'import_threat_definitions', [{ value: { version: '2026.12.2', entries: 1500 } }]);
      await page.getByRole('button', { name: 'Import signed definitions…' }).click();
      await page.getByText('Installed definitions').waitFor();
      await shot('shield-import-installed');
      await context.close();

      const failed = await open('/protect/security', { colorScheme, viewport, replies: { list_threat_history: [] } });
      await failed.page.getByText('Definition status unavailable.').waitFor({ timeout: 8000 });
      await failed.page.getByRole('button', { name: 'Try again' }).nth(1).waitFor();
      await failed.page.waitForTimeout(250);
      await failed.page.screenshot({ path: join(artifacts, `protect-shield-failed-${colorScheme}.png`), fullPage: true });
      await failed.context.close();

      const startup = await open('/protect/startup', { colorScheme, replies, viewport });
      await startup.page.getByRole('heading', { name: 'Your autostart entries · 2 of 3' }).waitFor();
      await startup.page.waitForTimeout(250);
      await startup.page.screenshot({ path: join(artifacts, `protect-startup-review-${colorScheme}.png`), fullPage: true });
      await startup.page.getByRole('radio', { name: 'Everything (5)' }).click();
      await startup.page.waitForTimeout(250);
      await startup.page.screenshot({ path: join(artifacts, `protect-startup-all-${colorScheme}.png`), fullPage: true });
      await fake(startup.page, 'reject', 'security_set_startup_item_enabled', { kind: 'InvalidArgument', message: 'could not write the job', path: null });
      await startup.page.getByRole('button', { name: 'Turn off agent-plain' }).click();
      await startup.page.getByRole('dialog').getByRole('button', { name: 'Turn it off' }).click();
      await startup.page.getByRole('dialog').getByText('Could not write the job').waitFor();
      await startup.page.waitForTimeout(250);
      await startup.page.screenshot({ path: join(artifacts, `protect-startup-confirm-error-${colorScheme}.png`) });
      await startup.context.close();

      const network = await open('/protect/network', { colorScheme, replies, viewport });
      await network.page.getByRole('switch', { name: 'Refresh live' }).click();
      await network.page.getByRole('button', { name: /^listener/ }).click();
      await network.page.getByRole('button', { name: /^locked-agent/ }).click();
      await network.page.getByText('Listening for connections').first().waitFor();
      await network.page.waitForTimeout(250);
      await network.page.screenshot({ path: join(artifacts, `protect-network-expanded-${colorScheme}.png`), fullPage: true });
      await fake(network.page, 'reject', 'security_quit_network_app', { kind: 'InvalidArgument', message: 'that program is no longer using the network', path: null });
      await network.page.getByRole('button', { name: 'Quit listener' }).click();
      await network.page.getByRole('dialog').getByRole('button', { name: 'Quit' }).click();
      await network.page.getByRole('dialog').getByText('That program is no longer using the network').waitFor();
      await network.page.waitForTimeout(250);
      await network.page.screenshot({ path: join(artifacts, `protect-network-quit-error-${colorScheme}.png`) });
      await network.context.close();
    }
  });
});
