// The Smart Clean page of the built front end in Chromium, behind the shell's
// content security policy, against the scriptable fake runtime: every state
// of the page, the cleanup confirmation and its undo.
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

function finding(name, ruleName, sizeBytes, risk, action, extra = {}) {
  const path = `${HOME}/${ruleName.replace(/\W+/g, '-')}/${name}`;
  return {
    id: path, ruleId: `rule.${ruleName.replace(/\W+/g, '_')}`, ruleName, name, path, sizeBytes, itemCount: 1,
    reason: `Why ${ruleName} can go.`, impact: 'Apps start a little slower once.', recovery: 'Recreated on next launch.',
    risk, safetyReasons: [], category: 'system_junk', modifiedAt: null, confidence: 0.9, action, ...extra,
  };
}

// Two cleanable rules (one safe, one for review) and one informational rule.
const findings = [
  finding('thumbnails', 'App caches', 40_000_000, 'safe', 'move_to_trash'),
  finding('fontconfig', 'App caches', 10_000_000, 'safe', 'move_to_trash'),
  finding('setup.dmg', 'Old installers', 25_000_000, 'review', 'review', { category: 'installers' }),
  finding('Mail', 'Mail attachments', 5_000_000, 'safe', 'none', { reason: 'Mail manages its own downloads.' }),
];

const result = (scanId, list = findings, errors = 0) => ({
  scanId, kind: 'smart_clean', startedAt: new Date().toISOString(), finishedAt: new Date().toISOString(),
  safe: { bytes: 0, count: 0 }, review: { bytes: 0, count: 0 }, protected: { bytes: 0, count: 0 }, errors, findings: list,
});

function scripted(page, scanId, { list, errors, manual = false, status = 'completed', jobId = `job-${scanId}` } = {}) {
  return page.evaluate(
    ([job, value, how, outcome]) =>
      window.__fake.scriptJob('start_smart_scan', { jobId: job, kind: 'smart_clean', progress: [{ phase: 'checking caches', filesScanned: 120, bytesScanned: 5e6, findings: 2 }], result: value, manual: how, status: outcome, error: { kind: 'Io', message: 'The disk went away', path: null } }),
    [jobId, result(scanId, list, errors), manual, status],
  );
}

const preview = (paths, extra = {}) => ({
  totalBytes: 40_000_000, itemCount: 1, estimatedRisk: 'safe', requiresReviewAcknowledgement: false, reversible: true,
  excludedCount: 1, warnings: ['1 item(s) are protected, blocked or missing and will be skipped.'],
  items: paths.map((path, index) => ({
    path, sizeBytes: index === 0 ? 40_000_000 : 10_000_000, level: index === 0 ? 'safe' : 'blocked',
    reasons: index === 0 ? [] : ['The item is no longer there'], allowed: index === 0, exists: index === 0,
  })),
  ...extra,
});

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const heading = (page, name) => page.getByRole('heading', { name, exact: true });
const groupBox = (page, rule) => page.getByRole('checkbox', { name: `Select all items in ${rule}` });

async function openSmartClean(options = {}) {
  const opened = await openApp(browser, server.url, '/clean/smart', options);
  await opened.page.getByRole('heading', { level: 1, name: 'Smart Clean' }).waitFor();
  await opened.page.waitForFunction(() => window.__fakeListenerCount('velmor://job-finished') === 1);
  return opened;
}

async function scanToResult(page, scanId = 's1', options = {}) {
  await scripted(page, scanId, options);
  await page.getByRole('button', { name: 'Scan My Computer' }).click();
  await page.getByText(/categor(y|ies) · scanned/).waitFor();
}

describe('the Smart Clean page', () => {
  it('idle: the invitation, the last scan line from the stored totals and the three promises', async () => {
    const stored = {
      volume: { mountPoint: '/', totalBytes: 500e9, freeBytes: 140e9, availableBytes: 120e9, usedBytes: 380e9 },
      breakdown: null,
      smartClean: { scannedAt: new Date(Date.now() - 2 * 3600e3).toISOString(), safe: { bytes: 1.5e9, count: 3 }, review: { bytes: 0, count: 0 }, protected: { bytes: 0, count: 0 } },
    };
    const { page, problems } = await openSmartClean({ replies: { get_storage_summary: stored } });
    await heading(page, "Find what's safe to clean").waitFor();
    await page.getByText('Last scan 2 hours ago found 1.5 GB safe to clean.').waitFor();
    for (const title of ['Checked for safety', 'Moved to Trash', 'Undo anytime']) await heading(page, title).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Scan again' }).count(), 0);
    await page.locator('#main').getByRole('link', { name: 'Cleanup History' }).click();
    await page.getByRole('heading', { level: 1, name: 'Cleanup History' }).waitFor();
    assert.deepEqual(problems, []);

    const bare = await openSmartClean();
    assert.equal(await bare.page.getByText(/^Last scan/).count(), 0);
  });

  it('autostart from the shortcut starts one scan; Pause, Resume and Cancel reach the job', async () => {
    const { page } = await openApp(browser, server.url, '/settings');
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await scripted(page, 's1', { manual: true });
    await page.keyboard.press('Control+Alt+Digit1');
    const pause = page.getByRole('button', { name: 'Pause' });
    await pause.waitFor();
    await page.getByText('Scanning your computer').waitFor();
    await pause.click();
    await page.getByText('Scanning your computer paused').waitFor();
    await page.getByRole('button', { name: 'Resume' }).click();
    await pause.waitFor();
    // Coming back while it runs shows the same scan and starts nothing.
    await page.evaluate(() => (location.hash = '#/settings'));
    await page.keyboard.press('Control+Alt+Digit1');
    await pause.waitFor();
    assert.equal((await calls(page, 'start_smart_scan')).length, 1);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('Scan cancelled. No changes were made.').waitFor();
    await heading(page, "Find what's safe to clean").waitFor();
    assert.deepEqual((await calls(page, 'pause_job')).length + (await calls(page, 'resume_job')).length + (await calls(page, 'cancel_job')).length, 3);
  });

  it('result: tiles, only the safe finding preselected, informational rules apart; protect moves a size to Protected', async () => {
    const { page } = await openSmartClean();
    await scanToResult(page);
    await page.getByText('2 categories · scanned just now').waitFor();
    const tile = (label) => page.getByText(label, { exact: true }).first().locator('..');
    assert.match(await tile('Safe to clean').textContent(), /50\.0 MB.*2 items · Recreated automatically/);
    assert.match(await tile('Review').textContent(), /25\.0 MB.*1 item · Worth a look before removing/);
    assert.match(await tile('Protected').textContent(), /5\.0 MB.*1 item · Left untouched/);
    assert.equal(await groupBox(page, 'App caches').getAttribute('data-state'), 'checked');
    assert.equal(await groupBox(page, 'Old installers').getAttribute('data-state'), 'unchecked');
    await heading(page, 'For your information').waitFor();
    await page.getByText('Mail manages its own downloads.').waitFor();
    await page.getByText('2 items selected · 50.0 MB').waitFor();
    // With two groups the first card starts open and the second closed.
    await page.getByRole('checkbox', { name: 'Select thumbnails' }).waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Select setup.dmg' }).count(), 0);

    await page.getByRole('button', { name: 'Deselect all' }).click();
    await page.getByText('No items selected').waitFor();
    await page.getByRole('button', { name: 'Select all safe' }).click();
    await page.getByText('2 items selected · 50.0 MB').waitFor();

    await page.evaluate(() => window.__fake.reply('add_exclusion', { id: 'e1' }));
    await page.getByRole('button', { name: 'Protect thumbnails (never clean)' }).click();
    await page.getByText('1 item selected · 10.0 MB').waitFor();
    assert.match(await tile('Protected').textContent(), /45\.0 MB.*2 items/);
    await page.getByRole('checkbox', { name: /^Select thumbnails is not selectable: You protected this item/ }).waitFor();
    assert.deepEqual(await calls(page, 'add_exclusion'), [{ kind: 'path', value: `${HOME}/App-caches/thumbnails`, note: 'Protected from Clean' }]);

    // Protecting the only actionable item of a rule makes the rule informational.
    await page.getByRole('button', { name: 'Old installers' }).click();
    await page.getByRole('button', { name: 'Protect setup.dmg (never clean)' }).click();
    await eventually(async () => (await groupBox(page, 'Old installers').count()) === 0, 'the rule leaves the groups');
    await page.getByText('Why Old installers can go.').waitFor();
  });

  it('the dialog: a skipped item struck through and left out of the request; Undo from the toast; no second toast on return', async () => {
    const { page } = await openSmartClean();
    await scanToResult(page);
    const paths = [`${HOME}/App-caches/thumbnails`, `${HOME}/App-caches/fontconfig`];
    const done = {
      id: 'op-1', source: 'smart_clean', kind: 'trash', status: 'completed', createdAt: new Date().toISOString(), undoneAt: null,
      totalBytes: 40_000_000, itemCount: 1, reversible: true, summary: '',
      items: [{ id: 1, originalPath: paths[0], currentPath: `${HOME}/.local/share/Trash/files/thumbnails`, sizeBytes: 40_000_000, status: 'done', errorKind: null }],
    };
    await page.evaluate(
      ([reply, operation]) => {
        window.__fake.reply('preview_cleanup', reply);
        window.__fake.scriptJob('execute_cleanup', { jobId: 'cleanup-1', kind: 'cleanup', result: operation });
        window.__fake.reply('undo_cleanup', { ...operation, items: operation.items.map((item) => ({ ...item, status: 'restored' })) });
      },
      [preview(paths), done],
    );
    await page.getByRole('button', { name: 'Review & Clean' }).click();
    const dialog = page.getByRole('dialog', { name: 'Review before cleaning' });
    await dialog.getByText('You are about to reclaim').waitFor();
    await dialog.getByText('1 item(s) are protected, blocked or missing and will be skipped.').waitFor();
    await dialog.getByText(/Items are moved to the Trash, not deleted/).waitFor();
    await page.screenshot({ path: join(artifacts, 'smart-clean-dialog-light.png') });
    const skipped = dialog.locator('[data-allowed="false"]');
    assert.equal(await skipped.locator('.line-through').count(), 1);
    assert.match(await skipped.textContent(), /fontconfig/);
    assert.equal(await dialog.getByRole('checkbox', { name: 'I reviewed these items' }).count(), 0);
    await page.screenshot({ path: join(artifacts, 'smart-clean-dialog-light.png') });
    await dialog.getByRole('button', { name: 'Move 1 item to Trash' }).click();

    const toast = page.locator('[data-sonner-toast]').filter({ hasText: 'Moved 1 item to Trash · 40.0 MB' });
    await toast.waitFor();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'execute_cleanup'), [{ request: { source: 'smart_clean', paths: [paths[0]], confirmed: true, acknowledgeReview: false } }]);
    // The moved item leaves the list and the totals at once.
    await page.getByText('1 item selected · 10.0 MB').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Select thumbnails' }).count(), 0);

    await toast.getByRole('button', { name: 'Undo' }).click();
    await page.getByText('Restored 1 item to their original locations').waitFor();
    assert.deepEqual(await calls(page, 'undo_cleanup'), [{ operationId: 'op-1' }]);

    // Away and back: the cleaned item stays hidden and nothing is announced again.
    await page.evaluate(() => (location.hash = '#/settings'));
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await page.evaluate(() => (location.hash = '#/clean/smart'));
    await page.getByText('1 item selected · 10.0 MB').waitFor();
    // Undo closed the first toast, so any toast now would be a second one.
    await page.waitForTimeout(300);
    assert.equal(await page.locator('[data-sonner-toast]').filter({ hasText: 'Moved 1 item' }).count(), 0);
  });

  it('the acknowledgement is sent as given, and a refused start shows inside the dialog', async () => {
    const { page } = await openSmartClean();
    await scanToResult(page);
    await page.getByRole('button', { name: 'Old installers' }).click();
    await page.getByRole('checkbox', { name: 'Select setup.dmg' }).click();
    await page.evaluate(() => {
      window.__fake.reply('preview_cleanup', {
        totalBytes: 75e6, itemCount: 3, estimatedRisk: 'review', requiresReviewAcknowledgement: true, reversible: true, excludedCount: 0, warnings: [],
        items: [{ path: '/home/you/Old-installers/setup.dmg', sizeBytes: 25e6, level: 'review', reasons: ['Personal download'], allowed: true, exists: true }],
      });
      window.__fake.reject('execute_cleanup', { kind: 'BlockedPath', message: 'This location is protected by the system.', path: '/home/you/x' });
    });
    await page.getByRole('button', { name: 'Review & Clean' }).click();
    const dialog = page.getByRole('dialog', { name: 'Review before cleaning' });
    const confirm = dialog.getByRole('button', { name: 'Move 3 items to Trash' });
    await confirm.waitFor();
    assert.equal(await confirm.isDisabled(), true);
    await dialog.getByRole('checkbox', { name: 'I reviewed these items' }).click();
    await confirm.click();
    await dialog.getByText('This location is protected by the system.').waitFor();
    assert.equal(await confirm.isEnabled(), true);
    const [request] = await calls(page, 'execute_cleanup');
    assert.equal(request.request.acknowledgeReview, true);
    await page.screenshot({ path: join(artifacts, 'smart-clean-refusal-light.png') });
  });

  it('the empty states, a failed scan and results the back end no longer holds', async () => {
    const { page } = await openSmartClean();
    await scripted(page, 'empty', { list: [], errors: 2 });
    await page.getByRole('button', { name: 'Scan My Computer' }).click();
    await heading(page, 'Nothing to clean right now').waitFor();
    await page.getByText("2 locations couldn't be read and were skipped.").waitFor();
    assert.equal(await page.getByRole('link', { name: 'Grant Full Disk Access' }).getAttribute('href'), '#/privacy/permissions');

    await scripted(page, 'info', { list: [findings[3]] });
    await page.getByRole('button', { name: 'Scan again' }).first().click();
    await heading(page, 'Nothing needs cleaning').waitFor();
    await heading(page, 'For your information').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Review & Clean' }).count(), 0);

    await scripted(page, 'gone');
    await page.evaluate(() => window.__fake.sequence('get_job_result', [{ value: null }]));
    await page.getByRole('button', { name: 'Scan again' }).first().click();
    await heading(page, 'These results are no longer available').waitFor();

    await scripted(page, 'failed', { status: 'failed' });
    await page.getByRole('button', { name: 'Scan again' }).first().click();
    await page.getByText('The disk went away').first().waitFor();
    await page.getByRole('button', { name: 'Try again' }).waitFor();
  });

  it('the whole flow by keyboard alone', async () => {
    const { page } = await openSmartClean();
    await scripted(page, 'keys');
    const done = {
      id: 'op-keys', source: 'smart_clean', kind: 'trash', status: 'completed', createdAt: new Date().toISOString(), undoneAt: null,
      totalBytes: 10e6, itemCount: 1, reversible: true, summary: '',
      items: [{ id: 1, originalPath: `${HOME}/App-caches/fontconfig`, currentPath: null, sizeBytes: 10e6, status: 'done', errorKind: null }],
    };
    await page.evaluate((operation) => {
      window.__fake.reply('preview_cleanup', {
        totalBytes: 10e6, itemCount: 1, estimatedRisk: 'safe', requiresReviewAcknowledgement: false, reversible: true, excludedCount: 0, warnings: [],
        items: [{ path: '/home/you/App-caches/fontconfig', sizeBytes: 10e6, level: 'safe', reasons: [], allowed: true, exists: true }],
      });
      window.__fake.scriptJob('execute_cleanup', { jobId: 'cleanup-keys', kind: 'cleanup', result: operation });
    }, done);
    const scanButton = page.getByRole('button', { name: 'Scan My Computer' });
    await scanButton.focus();
    await page.keyboard.press('Enter');
    const thumbnails = page.locator('[data-row][aria-label="thumbnails"]');
    await thumbnails.waitFor();
    await thumbnails.focus();
    await page.keyboard.press('Space');
    await page.getByText('1 item selected · 10.0 MB').waitFor();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'fontconfig');
    const action = page.getByRole('button', { name: 'Review & Clean' });
    for (let step = 0; step < 40 && !(await action.evaluate((element) => element === document.activeElement)); step += 1) {
      await page.keyboard.press('Tab');
    }
    await page.keyboard.press('Enter');
    const confirm = page.getByRole('button', { name: 'Move 1 item to Trash' });
    await confirm.waitFor();
    await eventually(async () => confirm.isEnabled(), 'the preview arrives');
    await confirm.focus();
    await page.keyboard.press('Enter');
    await page.getByText('Moved 1 item to Trash · 10.0 MB').waitFor();
    assert.deepEqual((await calls(page, 'execute_cleanup'))[0].request.paths, [`${HOME}/App-caches/fontconfig`]);
  });

  it('looks finished in both schemes: idle, scanning, paused, result, dialog and empty', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page, context } = await openSmartClean({ colorScheme });
      const shot = (name) => page.screenshot({ path: join(artifacts, `smart-clean-${name}-${colorScheme}.png`), fullPage: false });
      await heading(page, "Find what's safe to clean").waitFor();
      await shot('idle');
      await scripted(page, 's1', { manual: true });
      await page.getByRole('button', { name: 'Scan My Computer' }).click();
      await page.getByText('Checking caches').waitFor();
      await shot('scanning');
      await page.getByRole('button', { name: 'Pause' }).click();
      await page.getByText('Scanning your computer paused').waitFor();
      await shot('paused');
      await page.evaluate(() => window.__fake.finishJob('job-s1'));
      await page.getByText(/categories · scanned/).waitFor();
      await page.getByRole('button', { name: 'Old installers' }).click();
      await page.waitForTimeout(300);
      await shot('result');
      await page.evaluate((reply) => window.__fake.reply('preview_cleanup', reply), preview([`${HOME}/App-caches/thumbnails`, `${HOME}/App-caches/fontconfig`], { requiresReviewAcknowledgement: true }));
      await page.getByRole('button', { name: 'Review & Clean' }).click();
      await page.getByText('You are about to reclaim').waitFor();
      await page.waitForTimeout(300);
      await shot('dialog');
      await page.keyboard.press('Escape');
      await scripted(page, 'empty', { list: [], errors: 1 });
      await page.getByRole('button', { name: 'Scan again' }).first().click();
      await heading(page, 'Nothing to clean right now').waitFor();
      await shot('empty');
      await context.close();
    }
  });
});
