// The Home page, the Privacy Center and the Permissions page of the built
// front end in Chromium, against the scriptable fake runtime: loading, empty,
// failed and with data, in both editions, by keyboard, in both colour schemes.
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
let focused;
let full;

before(async () => {
  await mkdir(artifacts, { recursive: true });
  browser = await launchBrowser();
  focused = await serveStatic(join(artifacts, 'app-focused'));
  full = await serveStatic(join(artifacts, 'app-full'));
});

after(async () => {
  await browser?.close();
  await focused?.close();
  await full?.close();
});

const hoursAgo = (hours) => new Date(Date.now() - hours * 3_600_000).toISOString();
const vault = (extra = {}) => ({ initialized: true, locked: true, itemCount: 1234, retryAfterSeconds: 0, integrityFailures: 0, ...extra });
const security = (extra = {}) => ({
  level: 'protected', headline: 'No threats found', onDemandEngine: 'active', realtimeProtection: 'not_yet_available', definitionsCount: 3,
  definitionsVersion: null, lastScanAt: null, filesScanned: 0, threatsDetected: 0, suspiciousItems: 0, fullDiskAccess: false, ...extra,
});
const volume = { mountPoint: '/', totalBytes: 500e9, freeBytes: 140e9, availableBytes: 120e9, usedBytes: 380e9 };
const highlight = (id, title, route, sizeBytes, risk) => ({ id, title, detail: `Why ${title} is worth it, explained at length so the line runs long.`, route, sizeBytes, risk });
const homeSummary = (extra = {}) => ({
  volume, smartClean: { scannedAt: hoursAgo(2), safe: { bytes: 1, count: 1 }, review: { bytes: 0, count: 0 }, protected: { bytes: 0, count: 0 } },
  duplicates: { reclaimableBytes: 2.5e9, groups: 12 }, applications: null, security: security(), vault: vault(),
  recommendations: [
    highlight('dup', 'Remove duplicate copies', '/clean/duplicates', 2.5e9, 'review'),
    highlight('junk', 'Clear caches and logs', '/clean/smart', 0, 'safe'),
    highlight('old', 'Review old downloads', '/clean/old-files', 800e6, 'review'),
  ],
  ...extra,
});
const category = (id, label, reasons, fixes, score = 70) => ({ id, label, score, status: score === null ? 'Not assessed' : 'Fair', reasons, fixes });
const healthReport = {
  overall: 74, overallStatus: 'Fair', generatedAt: hoursAgo(0),
  categories: [
    category('storage', 'Storage', ['120 GB free (−0)'], [{ label: 'Find large files', route: '/clean/large-files' }]),
    category('passwords', 'Passwords', [], [{ label: 'Check passwords', route: '/vault/health' }], null),
  ],
};
const ledgerEvent = (id, kind, fields, byteCount, hours) => ({ id, kind, destination: 'api.example.invalid', fields, byteCount, purpose: `Purpose of ${id}`, createdAt: hoursAgo(hours) });
const privacyReport = (extra = {}) => ({
  privacyMode: 'metadata_ai', aiRequests30d: 1, bytesSent30d: 2048, breachChecks30d: 1, filesAnalyzedLocally: 12345,
  vault: vault({ initialized: false }), security: security({ level: 'scan_recommended', headline: 'Run a scan' }),
  events: [
    ledgerEvent('e1', 'ai_request', ['storage.totals', 'scan.summary'], 1500, 1),
    ledgerEvent('e2', 'breach_check', ['sha1.prefix'], 5, 3),
    ledgerEvent('e3', 'some_new-kind', [], 0, 30),
  ],
  ...extra,
});
const permission = (id, name, state, settingsPane) => ({
  id, name, state, required: false, why: `Why ${name}.`, accesses: `What ${name} reads.`, improves: `How ${name} helps.`, settingsPane,
});
const permissions = [
  permission('full_disk_access', 'Full Disk Access', 'granted', null),
  permission('files_and_folders', 'Desktop, Documents & Downloads', 'denied', null),
  permission('notifications', 'Notifications', 'unknown', 'Notifications'),
  permission('keychain', 'Keychain', 'unknown', null),
  permission('endpoint_security', 'Real-time Protection', 'unknown', null),
];
const storedBreakdown = {
  measuredAt: hoursAgo(26), notes: ['Some folders could not be read.'],
  categories: [
    { id: 'documents', label: 'Documents', bytes: 40e9, locations: ['/home/you/Documents'] },
    { id: 'photos', label: 'Photos', bytes: 90e9, locations: ['/home/you/Pictures'] },
    { id: 'mail', label: 'Mail', bytes: 0, locations: [] },
  ],
};

const replies = (extra = {}) => ({
  get_home_summary: homeSummary(),
  get_health_report: healthReport,
  get_storage_summary: { volume, breakdown: storedBreakdown, smartClean: null },
  get_privacy_report: privacyReport(),
  get_permissions_status: permissions,
  ...extra,
});
const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const failure = { kind: 'Database', message: 'The database is busy', path: null };
const heading = (page, name) => page.getByRole('heading', { level: 1, name }).waitFor();

async function open(path, options = {}) {
  const opened = await openApp(browser, (options.server ?? focused).url, path, { ...options, replies: replies(options.replies) });
  await opened.page.waitForFunction(() => window.__fakeListenerCount('velmor://job-finished') === 1);
  return opened;
}

async function shoot(page, name, colorScheme) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifacts, `home-privacy-${name}-${colorScheme}.png`), fullPage: true });
}

describe('the Home page', () => {
  it('with data: meta line, two quick actions, recommendations in order opening their page, the status pills; no AI call', async () => {
    const { page, problems } = await open('/some/unknown/path');
    await heading(page, 'Clean. Protect. Organize.');
    await page.getByText('File System · 120 GB free of 500 GB · last scan 2 hours ago · shield protected').waitFor();
    const actions = page.getByRole('listitem').filter({ has: page.getByRole('button', { name: /See What Starts|Open Password Vault|Find Duplicates/ }) });
    assert.equal(await actions.count(), 2);
    await page.getByText('2.5 GB in 12 groups last time').waitFor();
    assert.equal(await page.getByRole('img', { name: 'Shortcut Ctrl Alt 1' }).count(), 1);
    const rows = page.getByRole('list').filter({ hasText: 'Remove duplicate copies' }).getByRole('button');
    assert.deepEqual(
      (await rows.allInnerTexts()).map((text) => text.split('\n').filter(Boolean)),
      [
        ['1', 'Remove duplicate copies', 'Why Remove duplicate copies is worth it, explained at length so the line runs long.', '2.5 GB', 'Review'],
        ['2', 'Clear caches and logs', 'Why Clear caches and logs is worth it, explained at length so the line runs long.', 'Low Risk'],
        ['3', 'Review old downloads', 'Why Review old downloads is worth it, explained at length so the line runs long.', '800 MB', 'Review'],
      ],
    );
    const status = page.getByRole('list').filter({ hasText: 'Velmor Shield' });
    for (const [label, pill] of [['Computer Health', '74 · Fair'], ['Velmor Shield', 'Protected'], ['Real-time Protection', 'Not included'], ['Full Disk Access', 'Not allowed'], ['Storage', '120 GB free']]) {
      await status.getByRole('listitem').filter({ hasText: label }).getByText(pill, { exact: true }).waitFor();
    }
    assert.equal(await status.getByText('Password Vault').count(), 0);
    await rows.nth(2).focus();
    await page.keyboard.press('Enter');
    await heading(page, 'Old Files');
    for (const command of ['ai_status', 'ai_preview_context']) assert.equal((await calls(page, command)).length, 0);
    assert.deepEqual(problems, []);
  });

  it('the health dialog by keyboard: categories, reasons, a fix closes it, then opens its page; a hidden route lands on Home', async () => {
    const { page } = await open('/');
    const row = page.getByRole('button', { name: /Computer Health/ });
    await row.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Computer Health: 74' });
    await dialog.getByText('A weighted average of the categories that have real data.', { exact: false }).waitFor();
    await dialog.getByText('70 · Fair').waitFor();
    await dialog.getByText('120 GB free (−0)').waitFor();
    await dialog.getByRole('listitem', { name: 'Passwords' }).getByText('Not assessed').waitFor();
    await dialog.getByRole('button', { name: 'Find large files' }).focus();
    await page.keyboard.press('Enter');
    await heading(page, 'Large Files');
    assert.equal(await page.getByRole('dialog').count(), 0);

    await page.evaluate(() => (location.hash = '#/'));
    await page.getByRole('button', { name: /Computer Health/ }).click();
    await page.getByRole('button', { name: 'Check passwords' }).click();
    await heading(page, 'Clean. Protect. Organize.');
    assert.equal(await page.evaluate(() => location.hash), '#/vault/health');
  });

  it('loading, empty and a failed summary: placeholders, the empty state, the error replacing the page', async () => {
    const { page } = await open('/settings', { replies: { get_home_summary: homeSummary({ smartClean: null, duplicates: null, recommendations: [] }) } });
    await page.evaluate(() => window.__fake.hold('get_home_summary'));
    await page.evaluate(() => (location.hash = '#/'));
    await page.getByText('Reading your computer…').waitFor();
    await page.getByRole('status', { name: 'Loading recommendations' }).waitFor();
    await page.getByText('Compares file contents, not just names').waitFor();
    await page.evaluate(() => window.__fake.release('get_home_summary'));
    await page.getByText(/not scanned yet · shield protected$/).waitFor();
    await page.getByRole('heading', { name: 'Nothing to line up yet' }).waitFor();

    const failed = await open('/settings');
    await failed.page.evaluate((error) => window.__fake.sequence('get_home_summary', [{ error }, { error }]), failure);
    await failed.page.evaluate(() => (location.hash = '#/'));
    await failed.page.getByRole('button', { name: 'Try again' }).waitFor();
    assert.equal(await failed.page.getByText('Recommended Actions').count(), 0);
    assert.equal(await failed.page.getByText('System Status').count(), 0);
    await failed.page.getByRole('button', { name: 'Try again' }).click();
    await failed.page.getByText('Remove duplicate copies', { exact: true }).waitFor();
  });

  it('a missing health report leaves the placeholder and a dialog with Not assessed; the empty recommendations start Smart Clean', async () => {
    const { page } = await open('/settings', { replies: { get_home_summary: homeSummary({ recommendations: [] }) } });
    await page.evaluate((error) => window.__fake.sequence('get_health_report', [{ error }, { error }]), failure);
    await page.evaluate(() => (location.hash = '#/'));
    await page.getByText('Nothing to line up yet').waitFor();
    // The query tries once more after a second before it gives up.
    await page.waitForFunction(() => window.__fakeBridgeCalls.filter(([command]) => command === 'get_health_report').length === 2);
    const row = page.getByRole('button', { name: /Computer Health/ });
    assert.equal((await row.innerText()).trim(), 'Computer Health');
    await row.click();
    const dialog = page.getByRole('dialog', { name: 'Computer Health: Not assessed' });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('listitem').count(), 0);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Scan My Computer' }).last().click();
    await heading(page, 'Smart Clean');
    await eventually(async () => (await calls(page, 'start_smart_scan')).length === 1, 'Smart Clean started by itself');
  });

  it('storage: the stored breakdown, then a finished job replaces it; a refused start leaves the button usable', async () => {
    const { page } = await open('/');
    const storage = page.locator('[aria-labelledby="storage-heading"]');
    await storage.getByText('measured yesterday').waitFor();
    assert.deepEqual(await storage.getByRole('list', { name: 'Storage categories' }).getByRole('listitem').allInnerTexts(), ['Photos\n90.0 GB', 'Documents\n40.0 GB', 'Mail\n0 B']);
    await storage.getByText('Some folders could not be read.').waitFor();
    assert.equal(await storage.getByRole('img').getAttribute('aria-label'), 'Documents: 40.0 GB, Photos: 90.0 GB');

    await page.evaluate(() => window.__fake.reject('start_storage_breakdown', { kind: 'InvalidArgument', message: 'refused', path: null }));
    await storage.getByRole('button', { name: 'Measure Again' }).click();
    await eventually(async () => (await calls(page, 'start_storage_breakdown')).length === 1, 'the start was asked for');
    assert.equal(await storage.getByRole('button', { name: 'Measure Again' }).isEnabled(), true);

    const measured = { measuredAt: new Date().toISOString(), notes: [], categories: [{ id: 'developer', label: 'Developer', bytes: 7e9, locations: ['/home/you/.cargo', '/home/you/.npm'] }] };
    await page.evaluate((result) => window.__fake.scriptJob('start_storage_breakdown', { jobId: 'storage-1', kind: 'storage', progress: [{ phase: 'measuring', filesScanned: 4200 }], result, manual: true }), measured);
    await storage.getByRole('button', { name: 'Measure Again' }).click();
    await storage.getByText('Measuring folders · 4,200 files so far').waitFor();
    assert.equal(await storage.getByRole('button', { name: 'Measure Again' }).isDisabled(), true);
    await page.evaluate(() => window.__fake.finishJob('storage-1'));
    await storage.getByText('measured just now').waitFor();
    assert.deepEqual(await storage.getByRole('list', { name: 'Storage categories' }).getByRole('listitem').allInnerTexts(), ['Developer\n7.0 GB']);
    assert.equal(await storage.getByRole('list', { name: 'Storage categories' }).getByRole('listitem').getAttribute('title'), '/home/you/.cargo\n/home/you/.npm');
  });

  it('without a breakdown: the used segment, the invitation, and a disk under 10 % free in warning and danger', async () => {
    const low = { ...volume, availableBytes: 49.5e9, usedBytes: 450.5e9 };
    const { page } = await open('/', { replies: { get_storage_summary: { volume: low, breakdown: null, smartClean: null }, get_home_summary: homeSummary({ volume: low }) } });
    const storage = page.locator('[aria-labelledby="storage-heading"]');
    await storage.getByRole('button', { name: 'Break It Down' }).waitFor();
    await storage.getByText('49.5 GB available').waitFor();
    await storage.getByText('Measuring only reads sizes.', { exact: false }).waitFor();
    assert.equal(await storage.getByRole('img').getAttribute('aria-label'), 'Used: 451 GB');
    const row = page.getByRole('listitem').filter({ hasText: 'Storage' }).filter({ has: page.getByRole('progressbar') });
    assert.equal(await row.locator('[data-tone]').first().getAttribute('data-tone'), 'warning');
    assert.equal(await row.getByRole('progressbar', { name: 'Disk usage' }).locator('..').getAttribute('data-tone'), 'danger');
  });

  it('full edition: the vault action with its shortcut and the vault row', async () => {
    const { page } = await open('/', { server: full });
    await page.getByRole('button', { name: /Open Password Vault.*Locked · 1,234 items/ }).waitFor();
    assert.equal(await page.getByRole('img', { name: 'Shortcut Ctrl Alt 3' }).count(), 1);
    await page.getByRole('button', { name: /Password Vault\s*Locked$/ }).waitFor();
    // The full edition reads the AI status for its Velmor AI row (no reply here: Unknown).
    await page.getByRole('button', { name: /^Velmor AI\s*Unknown$/ }).waitFor();
  });
});

describe('the Privacy Center', () => {
  it('with data: counters, the current mode, vault and shield cards, the ledger table', async () => {
    const { page, problems } = await open('/privacy');
    await heading(page, 'Privacy Center');
    for (const [label, value] of [['AI requests', '1'], ['Data sent', '2.0 KB'], ['Breach checks', '1'], ['Files analyzed locally', '12,345']]) {
      await page.getByText(label, { exact: true }).locator('..').getByText(value, { exact: true }).waitFor();
    }
    const modes = page.getByRole('list', { name: 'Privacy modes' }).getByRole('listitem');
    assert.equal(await modes.count(), 3);
    assert.equal(await page.locator('[aria-current="true"]').innerText().then((text) => text.split('\n')[0]), 'METADATA AI');
    await page.getByText('No vault has been created on this computer.').waitFor();
    await page.getByText('Run a scan · Last scan never. Malware scanning runs locally; real-time protection is not yet available.').waitFor();
    const table = page.getByRole('table', { name: 'Data transmissions' });
    const cells = await table.getByRole('row').evaluateAll((rows) => rows.slice(1).map((row) => [...row.cells].map((cell) => cell.innerText.replace(/\n/g, ' '))));
    assert.deepEqual(
      cells.map((row) => [row[0], row[2], row[3], row[5]]),
      [
        ['AI request', 'storage.totals scan.summary', '1.5 KB', '1 hour ago'],
        ['Password breach check', 'sha1.prefix', '5 B', '3 hours ago'],
        ['Some new kind', '—', '0 B', 'yesterday'],
      ],
    );
    await page.getByRole('link', { name: 'Open Security Center' }).click();
    await heading(page, 'Velmor Shield');
    for (const command of ['ai_status', 'ai_preview_context']) assert.equal((await calls(page, command)).length, 0);
    assert.deepEqual(problems, []);
  });

  it('a failed report: the error card, no counters, no current mode, and no claim that nothing left', async () => {
    const { page } = await open('/settings');
    await page.evaluate((error) => window.__fake.sequence('get_privacy_report', [{ error }, { error }]), failure);
    await page.evaluate(() => (location.hash = '#/privacy'));
    await page.getByRole('button', { name: 'Try again' }).waitFor();
    assert.equal(await page.getByText('—', { exact: true }).count(), 4);
    assert.equal(await page.locator('[aria-current="true"]').count(), 0);
    await page.getByText("Couldn't load the record of transmissions").waitFor();
    assert.equal(await page.getByText('Nothing has left this computer').count(), 0);
    await page.getByText('Your passwords never leave this computer.').waitFor();
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByRole('table', { name: 'Data transmissions' }).waitFor();
  });

  it('an empty ledger says nothing left', async () => {
    const { page } = await open('/privacy', { replies: { get_privacy_report: privacyReport({ events: [], privacyMode: 'offline_only' }) } });
    await page.getByRole('heading', { name: 'Nothing has left this computer' }).waitFor();
    assert.equal(await page.locator('[aria-current="true"]').innerText().then((text) => text.split('\n')[0]), 'OFFLINE ONLY');
  });
});

describe('the Permissions page', () => {
  it('summary, cards, a pane that cannot be opened keeps its error in its card, Check again re-reads, all by keyboard', async () => {
    const { page, problems } = await open('/privacy/permissions');
    await heading(page, 'Permissions');
    await page.getByText('1 of 2 checkable permissions granted. Checking never triggers a system prompt.').waitFor();
    await page.getByText('Checked just now').waitFor();
    const cards = page.getByRole('group');
    assert.deepEqual(await cards.evaluateAll((groups) => groups.map((group) => group.getAttribute('aria-label'))), permissions.map((entry) => entry.name));
    // Linux has no page for the file-access entries: no button, and no note that sends the user to Settings.
    for (const name of ['Full Disk Access', 'Desktop, Documents & Downloads', 'Keychain', 'Real-time Protection']) {
      assert.equal(await page.getByRole('group', { name }).getByRole('button').count(), 0, name);
    }
    assert.equal(await page.getByRole('group', { name: 'Desktop, Documents & Downloads' }).getByText('Settings', { exact: false }).count(), 0);

    const folders = page.getByRole('group', { name: 'Notifications' });
    await page.evaluate(() => window.__fake.reject('open_privacy_settings', { kind: 'NotYetAvailable', message: 'This settings pane on this desktop', path: null }));
    await folders.getByRole('button', { name: 'Open Settings for Notifications' }).focus();
    await page.keyboard.press('Enter');
    await folders.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').count(), 1);
    assert.deepEqual(await calls(page, 'open_privacy_settings'), [{ pane: 'Notifications' }]);
    const before = (await calls(page, 'get_permissions_status')).length;

    await page.evaluate(() => window.__fake.reply('open_privacy_settings', null));
    await folders.getByRole('button', { name: /^Open Settings for/ }).focus();
    await page.keyboard.press('Enter');
    await eventually(async () => (await page.getByRole('alert').count()) === 0, 'the error goes on the next attempt');
    assert.equal((await calls(page, 'get_permissions_status')).length, before);

    await page.evaluate((list) => window.__fake.reply('get_permissions_status', list.map((entry) => ({ ...entry, state: 'unknown' }))), permissions);
    await page.getByRole('button', { name: 'Check again' }).focus();
    await page.keyboard.press('Enter');
    await page.getByText('No permissions could be checked automatically. Checking never triggers a system prompt.').waitFor();
    assert.deepEqual(problems, []);
  });

  it('loading, failed and empty', async () => {
    const { page } = await open('/settings');
    await page.evaluate((error) => window.__fake.sequence('get_permissions_status', [{ error }, { error }, { value: [] }]), failure);
    await page.evaluate(() => window.__fake.hold('get_permissions_status'));
    await page.evaluate(() => (location.hash = '#/privacy/permissions'));
    await page.getByRole('status', { name: 'Loading' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Check again' }).isDisabled(), true);
    await page.evaluate(() => window.__fake.release('get_permissions_status'));
    await page.getByRole('button', { name: 'Try again' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Check again' }).isEnabled(), true);
    await page.getByRole('button', { name: 'Check again' }).click();
    await page.getByText("No permissions were reported by Velmor's core.").waitFor();
  });
});

describe('screenshots of the states only the fake reaches', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`in the ${colorScheme} scheme`, async () => {
      const home = await open('/', { colorScheme, server: full, viewport: { width: 1440, height: 1000 } });
      await home.page.getByText('Remove duplicate copies', { exact: true }).waitFor();
      await shoot(home.page, 'home-full', colorScheme);
      await home.page.getByRole('button', { name: /Computer Health/ }).click();
      await home.page.getByRole('dialog').waitFor();
      await shoot(home.page, 'home-health', colorScheme);
      await home.context.close();

      const fresh = await open('/settings', {
        colorScheme,
        replies: { get_home_summary: homeSummary({ smartClean: null, duplicates: null, recommendations: [] }), get_storage_summary: { volume, breakdown: null, smartClean: null } },
      });
      await fresh.page.evaluate(() => window.__fake.hold('get_home_summary'));
      await fresh.page.evaluate(() => (location.hash = '#/'));
      await fresh.page.getByRole('status', { name: 'Loading recommendations' }).waitFor();
      await shoot(fresh.page, 'home-loading', colorScheme);
      await fresh.page.evaluate(() => window.__fake.release('get_home_summary'));
      await fresh.page.getByRole('heading', { name: 'Nothing to line up yet' }).waitFor();
      await shoot(fresh.page, 'home-fresh', colorScheme);
      await fresh.context.close();

      const failed = await open('/settings', { colorScheme });
      await failed.page.evaluate((error) => window.__fake.sequence('get_privacy_report', [{ error }, { error }]), failure);
      await failed.page.evaluate(() => (location.hash = '#/privacy'));
      await failed.page.getByRole('button', { name: 'Try again' }).waitFor();
      await shoot(failed.page, 'privacy-failed', colorScheme);
      await failed.context.close();

      const privacy = await open('/privacy', { colorScheme });
      await privacy.page.getByRole('table').waitFor();
      await shoot(privacy.page, 'privacy', colorScheme);
      await privacy.context.close();

      const perms = await open('/privacy/permissions', { colorScheme });
      await perms.page.evaluate(() => window.__fake.reject('open_privacy_settings', { kind: 'NotYetAvailable', message: 'This settings pane on this desktop', path: null }));
      await perms.page.getByRole('button', { name: 'Open Settings for Notifications' }).click();
      await perms.page.getByRole('alert').waitFor();
      await shoot(perms.page, 'permissions-error', colorScheme);
      await perms.context.close();
    });
  }
});
