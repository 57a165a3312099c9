// The Malware Scan, Quarantine and Threat History pages of the built front
// end in Chromium, against the scriptable fake runtime.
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
const HASH = 'ab'.repeat(32);

const detection = (id, klass, severity, path, extra = {}) => ({
  id, class: klass, severity, path, name: `${id}-name`, reason: `Why ${id} was flagged.`, engine: klass === 'threat' ? 'signature' : 'heuristic',
  sha256: HASH, sizeBytes: 68, ...extra,
});
const detections = [
  detection('eicar', 'threat', 'high', `${HOME}/Downloads/eicar.com`, { name: 'EICAR-Test-File' }),
  detection('dropper', 'threat', 'critical', `${HOME}/Downloads/dropper.sh`),
  detection('agent', 'suspicious', 'medium', `${HOME}/.config/autostart/agent.desktop`, { engine: 'persistence' }),
  detection('broken', 'suspicious', 'low', '/opt/Broken/broken', { engine: 'codesign' }),
];
const scanResult = (list = detections, extra = {}) => ({
  scanId: 'scan-1', scope: 'Quick', startedAt: '2026-12-16T10:00:00Z', finishedAt: '2026-12-16T10:00:07Z',
  filesScanned: 1520, skipped: 0, errors: 2, detections: list, ...extra,
});
const record = (id, status, extra = {}) => ({
  id, originalPath: `${HOME}/Downloads/${id}.bin`, sha256: HASH, sizeBytes: 2048, detectionName: `${id}-threat`,
  detectionReason: 'Matches a definition.', engine: 'signature', severity: 'high', status,
  createdAt: '2026-12-16T10:00:00Z', updatedAt: '2026-12-16T11:00:00Z', ...extra,
});
const event = (id, kind, severity, title, createdAt, extra = {}) => ({ id, kind, severity, title, detail: null, path: null, createdAt, ...extra });

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const scriptScan = (page, { result = scanResult(), manual = false, status = 'completed', jobId = 'job-1' } = {}) =>
  page.evaluate(
    ([job, value, how, outcome]) =>
      window.__fake.scriptJob('start_security_scan', { jobId: job, kind: 'security', progress: [{ phase: 'checking files', filesScanned: 40, findings: 1 }], result: value, manual: how, status: outcome, error: { kind: 'Io', message: 'The disk went away', path: null } }),
    [jobId, result, manual, status],
  );

async function open(path, options = {}) {
  const opened = await openApp(browser, server.url, path, options);
  await opened.page.waitForFunction(() => window.__fakeListenerCount('velmor://job-finished') === 1);
  return opened;
}

async function scanToResult(page, options) {
  await scriptScan(page, options);
  await page.getByRole('button', { name: 'Start Quick Scan' }).click();
  await page.getByRole('heading', { name: /threats? found/ }).waitFor();
}

describe('the Malware Scan page', () => {
  it('setup: scope cards by keyboard, custom needs a folder, last scan line; starting sends roots only for custom', async () => {
    const { page, problems } = await open('/protect/scan', { replies: { security_status: { lastScanAt: null }, list_quarantine: [] } });
    await page.getByRole('heading', { level: 1, name: 'Malware Scan' }).waitFor();
    await page.getByText('Last scan: Never · Files are checked locally on your computer.').waitFor();
    const quick = page.getByRole('radio', { name: /Quick Scan/ });
    await quick.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.getByRole('radio', { name: /Custom Scan/ }).getAttribute('aria-checked'), 'true');
    assert.equal(await page.getByRole('button', { name: 'Start Custom Scan' }).isDisabled(), true);
    await page.getByText('Folders to scan').waitFor();
    assert.equal((await calls(page, 'start_security_scan')).length, 0);
    await page.keyboard.press('ArrowLeft');
    await scriptScan(page, { manual: true });
    await page.getByRole('button', { name: 'Start Full Scan' }).click();
    await page.getByText('Scanning your computer').waitFor();
    assert.deepEqual(await calls(page, 'start_security_scan'), [{ scope: 'full', roots: null }]);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('Scan cancelled. No files were changed.').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(problems, []);
  });

  it('autostart: quick while a scan runs starts nothing, full starts the full scope, smart_clean is ignored', async () => {
    const { page } = await open('/settings', { replies: { list_quarantine: [] } });
    await scriptScan(page, { manual: true });
    await page.keyboard.press('Control+Alt+Digit2');
    await page.getByText('Scanning your computer').waitFor();
    await page.evaluate(() => (location.hash = '#/settings'));
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await page.keyboard.press('Control+Alt+Digit2');
    // The request is taken once the scan page has cleared it from the navigation state.
    await page.waitForFunction(() => location.hash.startsWith('#/protect/scan') && (history.state?.usr ?? null) === null);
    await page.getByText('Scanning your computer').waitFor();
    assert.equal((await calls(page, 'start_security_scan')).length, 1);

    const full = await open('/settings', { replies: { list_quarantine: [] } });
    await scriptScan(full.page, { manual: true });
    await full.page.evaluate(() => window.__fakeEmit('velmor://navigate', { route: '/protect/scan', start: 'security_full' }));
    await full.page.getByText(/Starting Full Scan|Scanning your computer/).waitFor();
    assert.deepEqual(await calls(full.page, 'start_security_scan'), [{ scope: 'full', roots: null }]);

    const other = await open('/settings');
    await other.page.evaluate(() => window.__fakeEmit('velmor://navigate', { route: '/protect/scan', start: 'smart_clean' }));
    await other.page.getByRole('button', { name: 'Start Quick Scan' }).waitFor();
    assert.equal((await calls(other.page, 'start_security_scan')).length, 0);
  });

  it('result: order, summary, codesign row, an already quarantined path, the held suspicious confirmation and a failure in its row', async () => {
    const held = record('x', 'quarantined', { originalPath: `${HOME}/Downloads/dropper.sh` });
    const replies = { list_quarantine: [held], security_status: { lastScanAt: null }, quarantine_file: record('new', 'quarantined') };
    const { page, problems } = await open('/protect/scan', { replies });
    await scanToResult(page);
    await page.getByRole('heading', { name: '2 threats found' }).waitFor();
    await page.getByText('Quick scan checked 1,520 files in 7s · 2 suspicious items to review.').waitFor();
    const names = await page.getByRole('listitem').filter({ hasText: /flagged/ }).evaluateAll((rows) => rows.map((row) => row.getAttribute('aria-label')));
    assert.deepEqual(names, ['Threat: dropper-name', 'Threat: EICAR-Test-File', 'Suspicious item: agent-name', 'Suspicious item: broken-name']);
    const dropper = page.getByRole('listitem', { name: 'Threat: dropper-name' });
    await dropper.getByText('Quarantined', { exact: true }).waitFor();
    assert.equal(await dropper.getByRole('button', { name: /^Quarantine/ }).count(), 0);
    const broken = page.getByRole('listitem', { name: 'Suspicious item: broken-name' });
    await broken.getByText(/Reinstalling the app from its developer usually resolves a broken signature\./).waitFor();
    assert.equal(await broken.getByRole('button', { name: /^Quarantine/ }).count(), 0);
    await page.getByRole('link', { name: 'Granting Full Disk Access' }).waitFor();

    await page.evaluate(() => window.__fake.hold('quarantine_file'));
    await page.getByRole('button', { name: 'Quarantine suspicious item agent-name' }).click();
    const dialog = page.getByRole('dialog', { name: 'Quarantine a suspicious item?' });
    await dialog.getByRole('button', { name: 'Quarantine' }).click();
    await page.keyboard.press('Escape');
    await page.waitForTimeout(150);
    assert.equal(await dialog.isVisible(), true);
    await page.evaluate(() => window.__fake.release('quarantine_file'));
    await dialog.waitFor({ state: 'detached' });
    await page.getByText('Quarantined agent-name').waitFor();
    await page.getByRole('listitem', { name: 'Suspicious item: agent-name' }).getByText('Quarantined', { exact: true }).waitFor();

    await page.evaluate(() => window.__fake.reject('quarantine_file', { kind: 'QuarantineFailed', message: 'The file changed since the scan', path: null }));
    await page.getByRole('button', { name: 'Quarantine EICAR-Test-File' }).click();
    await page.getByRole('listitem', { name: 'Threat: EICAR-Test-File' }).getByRole('alert').waitFor();
    assert.deepEqual((await calls(page, 'quarantine_file')).map((args) => args.detectionId), ['agent', 'eicar']);
    assert.deepEqual(problems, []);
  });

  it('a finding on a file an installed package owns says why and offers only Show in Files', async () => {
    const { page } = await open('/protect/scan', { replies: { list_quarantine: [] } });
    const owned = detection('cron', 'suspicious', 'low', '/etc/cron.daily/local-edit', { engine: 'persistence', package: 'cron' });
    await scanToResult(page, { result: scanResult([owned, { ...detections[2], package: null }]) });
    const row = page.getByRole('listitem', { name: 'Suspicious item: cron-name' });
    await row.getByText(/Installed by the package cron\. The package system manages this file/).waitFor();
    await row.getByRole('button', { name: 'Show cron-name in Files' }).waitFor();
    assert.equal(await row.getByRole('button', { name: /^Quarantine/ }).count(), 0);
    const unowned = page.getByRole('listitem', { name: 'Suspicious item: agent-name' });
    await unowned.getByRole('button', { name: 'Quarantine suspicious item agent-name' }).waitFor();
    assert.equal(await unowned.getByText(/Installed by the package/).count(), 0);
  });

  it('a start refusal and a failed job as an inline error; no threats with the on-demand note', async () => {
    const { page } = await open('/protect/scan', { replies: { list_quarantine: [] } });
    await page.evaluate(() => window.__fake.reject('start_security_scan', { kind: 'InvalidArgument', message: 'choose at least one folder', path: null }));
    await page.getByRole('button', { name: 'Start Quick Scan' }).click();
    await page.getByRole('alert').getByText('Choose at least one folder').waitFor();
    await scriptScan(page, { status: 'failed' });
    await page.getByRole('button', { name: 'Start Quick Scan' }).click();
    await page.locator('#main').getByRole('alert').filter({ hasText: 'The disk went away' }).waitFor();
    await scanToResult(page, { jobId: 'job-2', result: scanResult([detections[2]], { errors: 0, finishedAt: '2026-12-16T10:00:00Z' }) });
    await page.getByRole('heading', { name: 'No threats found' }).waitFor();
    await page.getByText('Quick scan checked 1,520 files · 1 suspicious item to review.').waitFor();
    await page.getByText(/This was an on-demand scan with your current definitions/).waitFor();
  });
});

describe('the Quarantine page', () => {
  const records = [record('held', 'quarantined'), record('other', 'quarantined'), record('back', 'restored'), record('gone', 'deleted')];

  it('tabs with counts by keyboard, empty texts, and a list that failed to load', async () => {
    const { page } = await open('/protect/quarantine', { replies: { list_quarantine: records } });
    const tabs = page.getByRole('radiogroup', { name: 'Quarantine status' });
    await tabs.getByRole('radio', { name: 'Quarantined (2)' }).focus();
    await page.getByRole('list', { name: 'quarantined items' }).waitFor();
    await tabs.getByRole('radio', { name: 'Restored (1)' }).waitFor();
    await page.keyboard.press('End');
    await page.getByRole('list', { name: 'deleted items' }).getByText('gone-threat').waitFor();
    assert.equal(await page.getByRole('button', { name: /^Restore / }).count(), 0);

    const empty = await open('/protect/quarantine', { replies: { list_quarantine: [] } });
    await empty.page.getByText('Nothing in quarantine').waitFor();
    await empty.page.getByRole('link', { name: 'Run a Malware Scan' }).waitFor();
    await empty.page.getByRole('radio', { name: 'Deleted (0)' }).click();
    await empty.page.getByText('No deleted files').waitFor();
    assert.equal(await empty.page.getByRole('link', { name: 'Run a Malware Scan' }).count(), 0);

    const failing = await open('/protect/quarantine');
    await failing.page.getByRole('button', { name: 'Try again' }).waitFor({ timeout: 8000 });
  });

  it('still matches opens the forced dialog; lower case keeps it shut; a forced failure lands in the row', async () => {
    const { page, problems } = await open('/protect/quarantine', { replies: { list_quarantine: records } });
    await page.evaluate(() => window.__fake.reject('restore_quarantined_file', { kind: 'QuarantineFailed', message: 'The file Still Matches EICAR-Test-File', path: null }));
    await page.getByRole('button', { name: 'Restore held-threat' }).click();
    const dialog = page.getByRole('dialog', { name: 'This file still matches a malware signature' });
    await dialog.waitFor();
    assert.equal(await page.getByRole('listitem').getByRole('alert').count(), 0);
    assert.equal(await dialog.getByText('This cannot be undone.').count(), 0);
    const confirm = dialog.getByRole('button', { name: 'Restore anyway' });
    await page.keyboard.type('restore');
    assert.equal(await confirm.isDisabled(), true);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('RESTORE');
    await eventually(() => confirm.isEnabled(), 'RESTORE enables the button');
    await page.evaluate(() => window.__fake.reject('restore_quarantined_file', { kind: 'QuarantineFailed', message: 'A file already exists at the original location', path: null }));
    await confirm.click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('listitem').filter({ hasText: 'held-threat' }).getByRole('alert').getByText(/already exists/).waitFor();
    assert.deepEqual((await calls(page, 'restore_quarantined_file')).map((args) => args.overrideDetection), [false, true]);
    assert.deepEqual(problems.filter((text) => !text.includes('QuarantineFailed')), []);
  });

  it('deletion asks for DELETE with the strip and stays open while its call runs', async () => {
    const { page } = await open('/protect/quarantine', { replies: { list_quarantine: records } });
    await page.getByRole('button', { name: 'Delete held-threat permanently' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete permanently?' });
    await dialog.getByText('This cannot be undone.').waitFor();
    await page.keyboard.type('DELETE');
    await page.evaluate((gone) => {
      window.__fake.reply('delete_quarantined_file', gone);
      window.__fake.hold('delete_quarantined_file');
    }, { ...records[0], status: 'deleted' });
    await dialog.getByRole('button', { name: 'Delete permanently' }).click();
    await page.keyboard.press('Escape');
    await page.waitForTimeout(150);
    assert.equal(await dialog.isVisible(), true);
    await page.evaluate((list) => {
      window.__fake.reply('list_quarantine', list);
      window.__fake.release('delete_quarantined_file');
    }, [{ ...records[0], status: 'deleted' }, ...records.slice(1)]);
    await page.getByText('Permanently deleted held-threat').waitFor();
    await page.getByRole('radio', { name: 'Deleted (2)' }).waitFor();
  });
});

describe('the Threat History page', () => {
  const today = new Date();
  const at = (daysAgo, hour) => new Date(today.getFullYear(), today.getMonth(), today.getDate() - daysAgo, hour, 5).toISOString();

  it('500 events with filters, "Other" only under All, capitals in the search, days and the empty states', async () => {
    const events = Array.from({ length: 496 }, (_, index) => event(`s${index}`, 'scan_completed', 'info', `Quick scan ${index}`, at(3, 9)));
    events.unshift(
      event('d', 'detection', 'high', 'EICAR-Test-File found', at(0, 10), { path: `${HOME}/Downloads/MixedCase/eicar.com` }),
      event('q', 'quarantined', 'info', 'Quarantined EICAR-Test-File', at(0, 9)),
      event('o', 'app_note', 'info', 'Something else', at(1, 9)),
      event('bad', 'restored', 'low', 'Restored a file', 'not a time'),
    );
    const { page, problems } = await open('/protect/history', { replies: { list_threat_history: events } });
    await page.getByText('500 events · showing the most recent 500').waitFor();
    // The header's menu reads the latest 5 on its own.
    assert.deepEqual((await calls(page, 'list_threat_history')).filter((args) => args.limit !== 5), [{ limit: 500 }]);
    for (const heading of ['Today', 'Yesterday', 'Unknown date']) await page.getByRole('heading', { name: heading, exact: true }).waitFor();
    await page.getByText('Something else').waitFor();

    await page.getByRole('radio', { name: 'All' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.getByText('1 of 500 events · showing the most recent 500').waitFor();
    assert.equal(await page.getByText('Something else').count(), 0);
    await page.keyboard.press('End');
    await page.getByRole('heading', { name: 'No events match your filters' }).waitFor();
    await page.getByRole('button', { name: 'Clear filters' }).first().click();
    await page.getByText('500 events · showing the most recent 500').waitFor();

    await page.getByRole('searchbox', { name: 'Search history' }).fill('  MIXEDCASE ');
    await page.getByText('1 of 500 events').waitFor();
    await page.getByText('EICAR-Test-File found').waitFor();
    await page.getByRole('searchbox', { name: 'Search history' }).fill('');
    await page.getByRole('combobox', { name: 'Severity' }).selectOption('low');
    await page.getByText('Restored a file').waitFor();
    await page.getByText('1 of 500 events').waitFor();
    assert.deepEqual(problems, []);

    const empty = await open('/protect/history');
    await empty.page.getByText('No security activity yet').waitFor();
    await empty.page.getByRole('link', { name: 'Run a Malware Scan' }).waitFor();
  });
});

describe('the Protect pages in both colour schemes', () => {
  it('setup, scanning, result, the confirmation, quarantine with its dialog, and filtered history', async () => {
    const records = [record('held', 'quarantined'), record('back', 'restored')];
    const events = [
      event('d', 'detection', 'high', 'EICAR-Test-File found', new Date().toISOString(), { path: `${HOME}/Downloads/eicar.com`, detail: 'Signature match' }),
      event('q', 'quarantined', 'info', 'Quarantined EICAR-Test-File', new Date().toISOString()),
      event('r', 'definitions_rejected', 'medium', 'Definitions rejected', '2026-01-02T09:00:00Z', { detail: 'The signature did not verify.' }),
    ];
    for (const colorScheme of ['light', 'dark']) {
      const replies = { list_quarantine: records, list_threat_history: events, security_status: { lastScanAt: '2026-12-15T10:00:00Z' } };
      const { page, context } = await open('/protect/scan', { colorScheme, replies });
      const shot = (name) => page.screenshot({ path: join(artifacts, `protect-${name}-${colorScheme}.png`), fullPage: false });
      await page.getByText(/^Last scan:/).waitFor();
      await shot('scan-setup');
      await page.getByRole('radio', { name: /Custom Scan/ }).click();
      await shot('scan-custom');
      await page.getByRole('radio', { name: /Quick Scan/ }).click();
      await scriptScan(page, { manual: true });
      await page.getByRole('button', { name: 'Start Quick Scan' }).click();
      await page.getByText('Scanning your computer').waitFor();
      await shot('scan-progress');
      await page.evaluate(() => window.__fake.finishJob('job-1'));
      await page.getByRole('heading', { name: '2 threats found' }).waitFor();
      await page.waitForTimeout(200);
      await shot('scan-result');
      await page.getByRole('button', { name: 'Quarantine suspicious item agent-name' }).click();
      await page.getByRole('dialog').waitFor();
      await page.waitForTimeout(300);
      await shot('scan-confirm');
      await page.keyboard.press('Escape');
      await page.evaluate(() => (location.hash = '#/protect/quarantine'));
      await page.getByRole('button', { name: 'Restore held-threat' }).waitFor();
      await shot('quarantine');
      await page.evaluate(() => window.__fake.reject('restore_quarantined_file', { kind: 'QuarantineFailed', message: 'still matches EICAR-Test-File', path: null }));
      await page.getByRole('button', { name: 'Restore held-threat' }).click();
      await page.getByRole('dialog').waitFor();
      await page.waitForTimeout(300);
      await shot('quarantine-forced');
      await page.keyboard.press('Escape');
      await page.getByRole('radio', { name: 'Deleted (0)' }).click();
      await shot('quarantine-empty');
      await page.evaluate(() => (location.hash = '#/protect/history'));
      await page.getByText('3 events').waitFor();
      await shot('history');
      await page.getByRole('searchbox', { name: 'Search history' }).fill('nothing like this');
      await page.getByText('No events match your filters').waitFor();
      await shot('history-filtered');
      await context.close();
    }
  });
});

describe('long Protect lists', () => {
  // Past 200 entries each list draws only the rows in view; scrolling reaches the last one.
  const scrollToEnd = (list) => list.evaluate((element) => {
    const area = element.closest('[data-virtual-list]');
    area.scrollTop = area.scrollHeight;
  });

  it('Quarantine, the scan result and Threat History stay usable with 250 entries', async () => {
    const many = Array.from({ length: 250 }, (_, index) => record(`r${index}`, 'quarantined'));
    const { page, problems } = await open('/protect/quarantine', { replies: { list_quarantine: many } });
    const list = page.getByRole('list', { name: 'quarantined items' });
    await list.getByText('r0-threat').waitFor();
    assert.ok((await list.getByRole('listitem').count()) < 60);
    await scrollToEnd(list);
    await page.getByRole('button', { name: 'Restore r249-threat' }).waitFor();

    const result = await open('/protect/scan', { replies: { list_quarantine: [], security_status: { lastScanAt: null }, quarantine_file: record('new', 'quarantined') } });
    const found = Array.from({ length: 250 }, (_, index) => detection(`t${String(index).padStart(3, '0')}`, 'threat', 'high', `${HOME}/Downloads/t${String(index).padStart(3, '0')}`));
    await scanToResult(result.page, { result: scanResult(found) });
    await result.page.getByRole('heading', { name: '250 threats found' }).waitFor();
    assert.ok((await result.page.getByRole('listitem').count()) < 60);
    await result.page.getByRole('button', { name: 'Quarantine t000-name' }).click();
    await result.page.getByText('Quarantined t000-name').waitFor();

    const now = new Date();
    const at = (daysAgo, minute) => new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo, 12, minute).toISOString();
    const events = Array.from({ length: 250 }, (_, index) => event(`e${index}`, 'scan_completed', 'info', `Scan ${index}`, at(index < 100 ? 0 : 1, 59 - (index % 60))));
    const history = await open('/protect/history', { replies: { list_threat_history: events } });
    const log = history.page.getByRole('list', { name: 'Security events' });
    await log.getByRole('heading', { name: 'Today' }).waitFor();
    await scrollToEnd(log);
    await log.getByText('Scan 249', { exact: true }).waitFor();
    assert.deepEqual([...problems, ...result.problems, ...history.problems], []);
  });
});
