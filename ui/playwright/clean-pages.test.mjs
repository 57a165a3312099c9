// The Large Files, Old Files and Developer Clean pages of the built front end
// in Chromium against the scriptable fake runtime: their states, options,
// filters and the hand-over to the cleanup confirmation.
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
const DAY = 86_400;
const now = Math.floor(Date.now() / 1000);

const settingsWith = (scanning) => ({
  theme: 'system', privacyMode: 'metadata_ai', aiProvider: 'velmor', aiModel: '', onboardingCompleted: true,
  notifications: { enabled: true, scanCompleted: true, securityAlerts: true, passwordAlerts: true, reclaimableThresholdGb: 5 },
  vault: { autoLockMinutes: 15, clipboardClearSeconds: 30, lockOnSleep: true },
  scanning: { includeHiddenFiles: false, largeFileMinMb: 1000, oldFileDays: 180, largeFileRoots: [`${HOME}/Videos`], developerProjectRoots: [], ...scanning },
  security: { scanDownloadsOnLaunch: false, checkDefinitionsAutomatically: true }, automaticSafeCleanup: false, breachCheckEnabled: true,
});

function file(name, kind, sizeBytes, extra = {}) {
  return {
    path: `${HOME}/Videos/${name}`, name, parent: `${HOME}/Videos`, kind, sizeBytes, modifiedAt: now - 500 * DAY, accessedAt: now - 400 * DAY,
    createdAt: now - 600 * DAY, safety: 'review', safetyReasons: [], ...extra,
  };
}
const files = [
  file('holiday.mkv', 'video', 4_000_000_000),
  file('talk.mp4', 'video', 2_000_000_000),
  file('backup.zip', 'archive', 1_500_000_000),
  file('system.img', 'disk_image', 1_200_000_000, { safety: 'protected', safetyReasons: ['Inside a system folder'] }),
];

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const heading = (page, name) => page.getByRole('heading', { name, exact: true });

function scripted(page, start, kind, result, { status = 'completed', manual = false, jobId = `${kind}-${Math.random()}` } = {}) {
  return page.evaluate(
    ([command, job]) => window.__fake.scriptJob(command, job),
    [start, { jobId, kind, result, status, manual, progress: [{ phase: 'walking folders', filesScanned: 40, bytesScanned: 1e9, findings: 2 }], error: { kind: 'InvalidPath', message: 'The location /nowhere is not a folder.', path: '/nowhere' } }],
  );
}

async function open(route, title, replies = {}, colorScheme = 'light') {
  const opened = await openApp(browser, server.url, route, { replies: { get_settings: settingsWith({}), ...replies }, colorScheme });
  await opened.page.getByRole('heading', { level: 1, name: title }).waitFor();
  await opened.page.waitForFunction(() => window.__fakeListenerCount('velmor://job-finished') === 1);
  return opened;
}

const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });

describe('the Large Files page', () => {
  it('with no location it never autostarts and cannot start until a folder is added', async () => {
    const { page } = await open('/clean/large-files', 'Large Files', { get_settings: settingsWith({ largeFileRoots: [] }), 'plugin:dialog|open': [`${HOME}/Videos`] });
    const find = page.getByRole('button', { name: 'Find large files' });
    await find.waitFor();
    await page.evaluate(() => window.__fakeEmit('velmor://navigate', { route: '/clean/large-files', start: 'large_files' }));
    await page.getByText('Add at least one folder to scan.').waitFor();
    await page.waitForTimeout(200);
    assert.equal(await find.isDisabled(), true);
    assert.deepEqual(await calls(page, 'start_large_files_scan'), []);
    await heading(page, "See what's taking up space").waitFor();

    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByText('Files of 1.0 GB or more. Nothing is changed until you review and confirm.').waitFor();
    assert.equal(await find.isEnabled(), true);
  });

  it('a size of 2500 MB opens on Custom and is sent in bytes; an invalid custom size blocks every start', async () => {
    const { page } = await open('/clean/large-files', 'Large Files', { get_settings: settingsWith({ largeFileMinMb: 2500, includeHiddenFiles: true }) });
    const custom = page.getByRole('spinbutton', { name: 'Custom minimum size in megabytes' });
    assert.equal(await custom.inputValue(), '2500');
    assert.equal(await page.getByRole('radio', { name: 'Custom' }).getAttribute('aria-checked'), 'true');
    assert.equal(await page.getByRole('switch', { name: 'Include hidden files' }).getAttribute('aria-checked'), 'true');
    await shot(page, 'large-files-custom-light');
    await custom.fill('0');
    assert.equal(await custom.getAttribute('aria-invalid'), 'true');
    assert.equal(await page.getByRole('button', { name: 'Find large files' }).isDisabled(), true);
    await custom.fill('2500');
    await scripted(page, 'start_large_files_scan', 'large_files', files);
    await page.getByRole('button', { name: 'Find large files' }).click();
    await page.getByText('4 files · 8.7 GB total').waitFor();
    assert.deepEqual(await calls(page, 'start_large_files_scan'), [{ options: { roots: [`${HOME}/Videos`], minSizeBytes: 2_500_000_000, includeHidden: true } }]);

    // The header's Scan again follows the same rule.
    await custom.fill('');
    assert.equal(await page.getByRole('button', { name: 'Scan again' }).isDisabled(), true);
  });

  it('results: nothing selected, a kind filter that hides selected files, and the confirmation gets them all', async () => {
    const { page } = await open('/clean/large-files', 'Large Files');
    await scripted(page, 'start_large_files_scan', 'large_files', files);
    await page.getByRole('button', { name: 'Find large files' }).click();
    await page.getByText('4 files · 8.7 GB total').waitFor();
    await page.getByText('No items selected').waitFor();
    const chips = page.getByRole('group', { name: 'Filter by file type' }).getByRole('button');
    assert.deepEqual(await chips.allTextContents(), ['All4', 'Videos2', 'Archives1', 'Disk images1']);
    await page.getByRole('checkbox', { name: 'Select holiday.mkv' }).click();
    await page.getByRole('checkbox', { name: 'Select backup.zip' }).click();
    await page.getByRole('checkbox', { name: /^Select system.img is not selectable/ }).waitFor();
    await page.getByRole('button', { name: /^Archives/ }).click();
    await page.getByText('1 file hidden by filter').waitFor();
    await page.getByText('2 items selected · 5.5 GB').waitFor();
    await shot(page, 'large-files-filtered-light');
    await page.evaluate(() => window.__fake.hold('preview_cleanup'));
    await page.getByRole('button', { name: 'Review & Clean' }).click();
    await eventually(async () => (await calls(page, 'preview_cleanup')).length === 1, 'the preview is asked');
    assert.deepEqual(await calls(page, 'preview_cleanup'), [{ paths: [`${HOME}/Videos/holiday.mkv`, `${HOME}/Videos/backup.zip`] }]);
  });

  it('protecting a file marks it protected and takes it out of the selection', async () => {
    const { page } = await open('/clean/large-files', 'Large Files', { add_exclusion: { id: 'e1' } });
    await scripted(page, 'start_large_files_scan', 'large_files', files);
    await page.getByRole('button', { name: 'Find large files' }).click();
    await page.getByRole('checkbox', { name: 'Select talk.mp4' }).click();
    await page.getByText('1 item selected · 2.0 GB').waitFor();
    await page.getByRole('row', { name: 'talk.mp4' }).getByRole('button', { name: 'Protect (never clean)' }).click();
    await page.getByText('No items selected').waitFor();
    await page.getByRole('checkbox', { name: /^Select talk.mp4 is not selectable: You protected this item/ }).waitFor();
    assert.deepEqual(await calls(page, 'add_exclusion'), [{ kind: 'path', value: `${HOME}/Videos/talk.mp4`, note: 'Protected from Clean' }]);
  });

  it('a result of 5,000 files keeps its note after a cleanup', async () => {
    const many = Array.from({ length: 5_000 }, (_, index) => file(`clip-${index}.mp4`, 'video', 2_000_000_000 + index));
    const { page } = await open('/clean/large-files', 'Large Files');
    await scripted(page, 'start_large_files_scan', 'large_files', many);
    await page.getByRole('button', { name: 'Find large files' }).click();
    await page.getByText(/^5,000 files · .* total · showing the 5,000 largest$/).waitFor();
    const target = `${HOME}/Videos/clip-4999.mp4`;
    const done = {
      id: 'op-1', source: 'large_files', kind: 'trash', status: 'completed', createdAt: new Date().toISOString(), undoneAt: null,
      totalBytes: 2_000_004_999, itemCount: 1, reversible: true, summary: '',
      items: [{ id: 1, originalPath: target, currentPath: `${HOME}/.local/share/Trash/files/clip-4999.mp4`, sizeBytes: 2_000_004_999, status: 'done', errorKind: null }],
    };
    await page.evaluate(
      ([path, operation]) => {
        window.__fake.reply('preview_cleanup', {
          totalBytes: 2_000_004_999, itemCount: 1, estimatedRisk: 'review', requiresReviewAcknowledgement: false, reversible: true, excludedCount: 0, warnings: [],
          items: [{ path, sizeBytes: 2_000_004_999, level: 'review', reasons: [], allowed: true, exists: true }],
        });
        window.__fake.scriptJob('execute_cleanup', { jobId: 'cleanup-1', kind: 'cleanup', result: operation });
      },
      [target, done],
    );
    await page.getByRole('checkbox', { name: 'Select clip-4999.mp4' }).click();
    await page.getByRole('button', { name: 'Review & Clean' }).click();
    await page.getByRole('dialog', { name: 'Review before cleaning' }).getByRole('button', { name: 'Move 1 item to Trash' }).click();
    await page.getByText(/^4,999 files · .* total · showing the 5,000 largest$/).waitFor();
    assert.deepEqual((await calls(page, 'execute_cleanup'))[0].request.source, 'large_files');
  });

  it('settings loading, settings failed, a refused scan and no results', async () => {
    const holding = await openApp(browser, server.url, '/clean/large-files', { route: (context) => context.addInitScript(() => window.__fake.hold('get_settings')) });
    await holding.page.getByRole('status', { name: 'Loading options' }).waitFor();
    assert.equal(await holding.page.getByRole('button', { name: 'Find large files' }).count(), 0);
    await holding.page.close();

    // The settings fail until the error is shown, however many reads that took:
    // the shell's read and its retry may be over before the page is loaded,
    // and the page then reads (and retries) once more.
    const unreadable = { kind: 'Database', message: 'The settings could not be read.', path: null };
    const failing = await openApp(browser, server.url, '/clean/large-files', {
      replies: { get_settings: settingsWith({}) },
      route: (context) => context.addInitScript((error) => window.__fake.sequence('get_settings', Array(8).fill({ error })), unreadable),
    });
    const retry = failing.page.getByRole('button', { name: 'Try again' });
    await retry.waitFor();
    assert.equal(await failing.page.getByRole('button', { name: 'Find large files' }).count(), 0);
    assert.equal(await heading(failing.page, "See what's taking up space").count(), 0);
    await shot(failing.page, 'large-files-settings-error-light');
    await failing.page.evaluate(() => window.__fake.forget('get_settings'));
    await retry.click();
    await failing.page.getByRole('button', { name: 'Find large files' }).waitFor();
    await failing.page.close();

    const { page } = await open('/clean/large-files', 'Large Files');
    await scripted(page, 'start_large_files_scan', 'large_files', null, { status: 'failed' });
    await page.getByRole('button', { name: 'Find large files' }).click();
    await page.getByText('The location /nowhere is not a folder.').first().waitFor();
    await scripted(page, 'start_large_files_scan', 'large_files', []);
    await page.getByRole('button', { name: 'Try again' }).click();
    await heading(page, 'No large files found').waitFor();
    await shot(page, 'large-files-empty-light');
  });
});

describe('the Old Files page', () => {
  it('the warning, the default folders, the age and size options and what is sent', async () => {
    const { page } = await open('/clean/old-files', 'Old Files', { get_settings: settingsWith({ oldFileDays: 400, includeHiddenFiles: true }) });
    await page.getByText("Old doesn't mean unneeded — every file needs your review.").waitFor();
    const folders = page.getByRole('group', { name: 'Scan locations' });
    for (const name of ['Documents', 'Downloads', 'Desktop']) await folders.getByText(`~/${name}`).waitFor();
    const custom = page.getByRole('spinbutton', { name: 'Custom age in days' });
    assert.equal(await custom.inputValue(), '400');
    await page.getByText('Not opened or modified in 400 days, 1.0 MB or larger.').waitFor();
    const find = page.getByRole('button', { name: 'Find old files' });
    for (const invalid of ['0', '36501', '2.5', '']) {
      await custom.fill(invalid);
      assert.equal(await find.isDisabled(), true, `custom age ${invalid}`);
      assert.equal(await custom.getAttribute('aria-invalid'), 'true');
    }
    await custom.fill('36500');
    await page.getByRole('radio', { name: 'Any' }).click();
    await page.getByText('Not opened or modified in 36500 days.').waitFor();
    await shot(page, 'old-files-custom-light');
    await scripted(page, 'start_old_files_scan', 'old_files', []);
    await find.click();
    await heading(page, 'No old files found').waitFor();
    assert.deepEqual(await calls(page, 'start_old_files_scan'), [
      { options: { roots: ['~/Documents', '~/Downloads', '~/Desktop'], olderThanDays: 36500, minSizeBytes: 0, includeHidden: true } },
    ]);
  });

  it('results: Last opened, a Modified column with the badge of a protected file, and the hint while nothing is selected', async () => {
    const { page } = await open('/clean/old-files', 'Old Files');
    await scripted(page, 'start_old_files_scan', 'old_files', files);
    await page.getByRole('radio', { name: '1 year' }).click();
    await page.getByRole('button', { name: 'Find old files' }).click();
    await page.getByText('4 files · 8.7 GB total').waitFor();
    await page.getByRole('columnheader', { name: 'Last opened' }).waitFor();
    await page.getByRole('columnheader', { name: 'Modified' }).waitFor();
    assert.equal(await page.getByRole('columnheader', { name: 'Risk' }).count(), 0);
    await page.getByText("Select files you're sure you no longer need").waitFor();
    const protectedRow = page.getByRole('row', { name: 'system.img' });
    assert.match(await protectedRow.getByRole('cell').nth(5).textContent(), /Protected/);
    const plainRow = page.getByRole('row', { name: 'talk.mp4' });
    assert.doesNotMatch(await plainRow.getByRole('cell').nth(5).textContent(), /Review|Protected/);
    await page.getByRole('checkbox', { name: 'Select talk.mp4' }).click();
    assert.equal(await page.getByText("Select files you're sure you no longer need").count(), 0);
    await shot(page, 'old-files-results-light');
    assert.equal((await calls(page, 'start_old_files_scan'))[0].options.olderThanDays, 365);
  });
});

function finding(name, ruleId, ruleName, sizeBytes, risk, action, extra = {}) {
  const path = `${HOME}/${ruleId}/${name}`;
  return {
    id: path, ruleId, ruleName, name, path, sizeBytes, itemCount: 1, reason: `Why ${ruleName} can go.`, impact: 'Rebuilt on next build.',
    recovery: 'Run the build again.', risk, safetyReasons: [], category: 'developer', modifiedAt: null, confidence: 0.9, action, ...extra,
  };
}
const devResult = (scanId, list) => ({
  scanId, kind: 'developer', startedAt: new Date().toISOString(), finishedAt: new Date().toISOString(),
  safe: { bytes: 0, count: 0 }, review: { bytes: 0, count: 0 }, protected: { bytes: 0, count: 0 }, errors: 0, findings: list,
});
const devFindings = [
  finding('cargo-a', 'dev.project.cargo_target', 'Rust build output', 900_000_000, 'safe', 'move_to_trash'),
  finding('cargo-b', 'dev.project.cargo_target', 'Rust build output', 100_000_000, 'review', 'review'),
  ...['a', 'b', 'c', 'd'].map((n) => finding(`npm-${n}`, 'dev.npm', 'npm cache', 50_000_000, 'safe', 'move_to_trash')),
  finding('hub', 'ai.huggingface.hub', 'Hugging Face models', 7_000_000_000, 'safe', 'none', { category: 'ai_models' }),
];

describe('the Developer Clean page', () => {
  it('sends an empty project list, shows tool sections in order, opens small groups only, and never selects review items', async () => {
    const { page } = await open('/clean/developer', 'Developer Clean');
    await page.getByText('Velmor never removes source code.').waitFor();
    await page.getByText('No project folders — only global tool caches will be checked.').waitFor();
    await scripted(page, 'start_developer_scan', 'developer', devResult('d1', devFindings));
    await page.getByRole('button', { name: 'Scan developer files' }).click();
    await page.getByText('1.2 GB can be reclaimed across 6 items · scanned just now').waitFor();
    assert.deepEqual(await calls(page, 'start_developer_scan'), [{ projectRoots: [] }]);
    const sections = page.locator('section[aria-label]').filter({ has: page.locator('h2') });
    await eventually(async () => (await sections.count()) >= 2, 'the tool sections');
    assert.deepEqual(await page.locator('section h2').allTextContents(), ['Node.js', 'Rust', 'For your information']);
    // Two findings: open; four: closed.
    await page.getByRole('checkbox', { name: 'Select cargo-b' }).waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Select npm-a' }).count(), 0);
    await page.getByText('5 items selected · 1.1 GB').waitFor();
    await page.getByRole('button', { name: 'Deselect all' }).click();
    await page.getByText('No items selected').waitFor();
    await page.getByRole('button', { name: 'Select all safe' }).click();
    await page.getByText('5 items selected · 1.1 GB').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Select cargo-b' }).getAttribute('data-state'), 'unchecked');
    await page.getByText('Hugging Face models').first().waitFor();
    await shot(page, 'developer-results-light');
  });

  it('only informational findings: 0 B, no tool section, the list and no bar; then nothing at all', async () => {
    const { page } = await open('/clean/developer', 'Developer Clean', { get_settings: settingsWith({ developerProjectRoots: [`${HOME}/code`] }) });
    await page.getByText('Projects are searched up to 8 folders deep. Git internals and app bundles are skipped.').waitFor();
    await scripted(page, 'start_developer_scan', 'developer', devResult('d2', [devFindings[6]]));
    await page.getByRole('button', { name: 'Scan developer files' }).click();
    await page.getByText('0 B can be reclaimed across 0 items · scanned just now').waitFor();
    assert.deepEqual(await page.locator('section h2').allTextContents(), ['For your information']);
    assert.equal(await page.getByRole('button', { name: 'Review & Clean' }).count(), 0);
    assert.deepEqual(await calls(page, 'start_developer_scan'), [{ projectRoots: [`${HOME}/code`] }]);

    await scripted(page, 'start_developer_scan', 'developer', devResult('d3', []));
    await page.getByRole('button', { name: 'Scan again' }).first().click();
    await heading(page, 'No developer clutter found').waitFor();
  });

  it('autostarts once the settings have loaded', async () => {
    const { page } = await open('/settings', 'Settings');
    await scripted(page, 'start_developer_scan', 'developer', devResult('d4', devFindings), { manual: true });
    await page.evaluate(() => window.__fakeEmit('velmor://navigate', { route: '/clean/developer', start: 'developer' }));
    await page.getByText('Looking for developer files').waitFor();
    await shot(page, 'developer-scanning-light');
    assert.equal((await calls(page, 'start_developer_scan')).length, 1);
  });
});

describe('by keyboard alone', () => {
  it('options, table and bar', async () => {
    const { page } = await open('/clean/large-files', 'Large Files');
    await page.getByRole('radio', { name: '1 GB' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.getByRole('radio', { name: '10 GB' }).getAttribute('aria-checked'), 'true');
    await scripted(page, 'start_large_files_scan', 'large_files', files);
    await page.getByRole('button', { name: 'Find large files' }).focus();
    await page.keyboard.press('Enter');
    await page.getByText('4 files · 8.7 GB total').waitFor();
    assert.equal((await calls(page, 'start_large_files_scan'))[0].options.minSizeBytes, 10_000_000_000);
    await page.getByRole('row', { name: 'holiday.mkv' }).focus();
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    await page.getByText('2 items selected · 6.0 GB').waitFor();
    await page.evaluate(() => window.__fake.hold('preview_cleanup'));
    await page.getByRole('button', { name: 'Review & Clean' }).focus();
    await page.keyboard.press('Enter');
    await eventually(async () => (await calls(page, 'preview_cleanup')).length === 1, 'the preview is asked');
  });
});
