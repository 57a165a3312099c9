// The Duplicates and Cleanup History pages of the built front end in
// Chromium, against the scriptable fake runtime.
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
const MB = 1_000_000;

function copy(path, extra = {}) {
  return { path: `${HOME}/${path}`, sizeBytes: 2 * MB, modifiedAt: 1_760_000_000, safety: 'safe', recommendedKeep: false, ...extra };
}
function group(id, files, extra = {}) {
  return {
    id, kind: 'exact', fileKind: 'document', hash: id, sizeBytes: 2 * MB, reclaimableBytes: (files.length - 1) * 2 * MB,
    recommendedOriginal: files[0].path, recommendationReason: 'Kept the copy in Documents with the original name.', verified: true, files, ...extra,
  };
}

const report = group('g-report', [copy('Documents/report.pdf', { recommendedKeep: true }), copy('Downloads/report (1).pdf'), copy('Desktop/report.pdf')]);
const photo = group('g-photo', [copy('Pictures/beach.jpg', { recommendedKeep: true }), copy('Downloads/beach-edit.jpg', { sizeBytes: 1.5 * MB })], {
  kind: 'similar_image', fileKind: 'image', verified: false, reclaimableBytes: 0,
});
const guarded = group('g-guard', [copy('Documents/keys.txt', { recommendedKeep: true }), copy('.ssh/keys.txt', { safety: 'protected' })], {
  fileKind: 'archive', verified: false,
});
const groups = [report, photo, guarded];

function scripted(page, list, { jobId = 'dup-1', status = 'completed', manual = false } = {}) {
  return page.evaluate(
    ([job, value, outcome, how]) =>
      window.__fake.scriptJob('start_duplicates_scan', {
        jobId: job, kind: 'duplicates', progress: [{ phase: 'comparing copies', filesScanned: 300, bytesScanned: 9e6, findings: 3 }],
        result: value, status: outcome, manual: how, error: { kind: 'Io', message: 'The disk went away', path: null },
      }),
    [jobId, list, status, manual],
  );
}

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const heading = (page, name) => page.getByRole('heading', { name, exact: true });

async function openDuplicates(options = {}) {
  const opened = await openApp(browser, server.url, '/clean/duplicates', options);
  await opened.page.getByRole('heading', { level: 1, name: 'Duplicates' }).waitFor();
  await opened.page.waitForFunction(() => window.__fakeListenerCount('velmor://job-finished') === 1);
  return opened;
}

async function scanTo(page, list, options) {
  await scripted(page, list, options);
  await page.getByRole('button', { name: /^(Find duplicates|Scan again)$/ }).first().click();
}

describe('the Duplicates page', () => {
  it('idle options are sent as shown; Any sends 1,024 bytes; a failed scan retries with the same start', async () => {
    const { page, problems } = await openDuplicates();
    await heading(page, "Find copies you don't need").waitFor();
    await page.getByText("Copies are matched by content hash and verified byte for byte. Hard links aren't counted.").waitFor();
    await scanTo(page, groups, { status: 'failed' });
    await page.getByText('The disk went away').first().waitFor();
    await scripted(page, groups);
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByText('2 exact · 1 similar').waitFor();
    const [first, second] = await calls(page, 'start_duplicates_scan');
    assert.deepEqual(first, { options: { roots: ['~/Documents', '~/Downloads', '~/Desktop', '~/Pictures'], minSizeBytes: 1_000_000, includeSimilarImages: false } });
    assert.deepEqual(second, first);
    assert.deepEqual(problems, []);

    const fresh = await openDuplicates();
    await fresh.page.getByRole('radio', { name: 'Any' }).click();
    await fresh.page.getByRole('switch', { name: 'Include visually similar images' }).click();
    await scanTo(fresh.page, [], {});
    await heading(fresh.page, 'No duplicates found').waitFor();
    assert.deepEqual((await calls(fresh.page, 'start_duplicates_scan'))[0].options, {
      roots: ['~/Documents', '~/Downloads', '~/Desktop', '~/Pictures'], minSizeBytes: 1024, includeSimilarImages: true,
    });
    await fresh.page.evaluate(() => window.__fake.sequence('get_job_result', [{ value: null }]));
    await scanTo(fresh.page, groups, { jobId: 'dup-gone' });
    await heading(fresh.page, 'These results are no longer available').waitFor();
  });

  it('result: tiles, recommendations, the type filter keeps the bar counting, keep and remove by mouse; no request holds a whole group', async () => {
    const { page } = await openDuplicates();
    await scanTo(page, groups);
    await page.getByText('2 exact · 1 similar').waitFor();
    await page.getByText('From exact copies only, keeping one of each').waitFor();
    // Only the report's two copies are marked: the photos are similar, the key's copy is protected.
    await page.getByText('2 items selected · 4.0 MB').waitFor();
    await page.getByText('At least one copy of every file is kept').waitFor();
    await page.getByText('The other copies are protected').count();
    assert.equal(await page.getByRole('checkbox', { name: /^Remove all other copies of keys\.txt is not selectable: The other copies are protected/ }).count(), 1);
    await page.getByText('Review required.').waitFor();

    await page.getByRole('radio', { name: 'Similar images 1' }).click();
    assert.equal(await page.getByRole('radio', { name: 'Keep report.pdf' }).count(), 0);
    await page.getByText('2 items selected · 4.0 MB').waitFor();
    await page.getByRole('checkbox', { name: 'Remove beach-edit.jpg' }).click();
    await page.getByText('3 items selected · 5.5 MB').waitFor();
    await page.getByRole('radio', { name: 'All 3' }).click();
    await page.getByRole('group', { name: 'Filter by file type' }).getByRole('button', { name: /Archives/ }).click();
    await heading(page, 'keys.txt').waitFor();
    assert.equal(await heading(page, 'report.pdf').count(), 0);
    await page.getByRole('group', { name: 'Filter by file type' }).getByRole('button', { name: /All types/ }).click();

    // Keep the copy in Downloads: the old kept copy is marked in its place.
    await page.getByRole('radio', { name: 'Keep report (1).pdf' }).click();
    await heading(page, 'report (1).pdf').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Remove report.pdf' }).first().getAttribute('data-state'), 'checked');
    // The header box marks every other copy but never the kept one.
    await page.getByRole('checkbox', { name: 'Remove all other copies of report (1).pdf' }).click();
    await page.getByText('1 item selected · 1.5 MB').waitFor();
    await page.getByRole('checkbox', { name: 'Remove all other copies of report (1).pdf' }).click();
    await page.getByText('3 items selected · 5.5 MB').waitFor();

    await page.evaluate(() => window.__fake.hold('preview_cleanup'));
    await page.getByRole('button', { name: 'Review & Clean' }).click();
    const [request] = await calls(page, 'preview_cleanup');
    const report = [`${HOME}/Documents/report.pdf`, `${HOME}/Downloads/report (1).pdf`, `${HOME}/Desktop/report.pdf`];
    assert.deepEqual(request.paths, [report[0], report[2], `${HOME}/Downloads/beach-edit.jpg`]);
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Deselect all' }).click();
    await page.getByText('No items selected').waitFor();
    await page.getByRole('button', { name: 'Use recommendations' }).click();
    await page.getByText('2 items selected · 4.0 MB').waitFor();
    await heading(page, 'report.pdf').waitFor();
  });

  it('keyboard alone: Space marks and unmarks a row, arrows move between rows, Space on a radio chooses the kept copy', async () => {
    const { page } = await openDuplicates();
    await scanTo(page, [report]);
    const row = page.locator('[data-row][aria-label="report (1).pdf"]');
    await row.focus();
    await page.keyboard.press('Space');
    await page.getByText('1 item selected · 2.0 MB').waitFor();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'report.pdf');
    await page.keyboard.press('Space');
    await page.getByText('No items selected').waitFor();
    // Space on the kept row changes nothing.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Space');
    await page.getByText('No items selected').waitFor();
    await page.getByRole('radio', { name: 'Keep report (1).pdf' }).focus();
    await page.keyboard.press('Space');
    await eventually(async () => (await page.getByRole('radio', { name: 'Keep report (1).pdf' }).getAttribute('data-state')) === 'checked', 'Space chooses the kept copy');
    // The copy kept before is marked in its place.
    await page.getByText('1 item selected · 2.0 MB').waitFor();
  });

  it('cleaning drops the moved copies, a group left with one file vanishes, the tile shrinks; 250 groups are virtualised', async () => {
    const { page } = await openDuplicates();
    const many = Array.from({ length: 250 }, (_, index) =>
      group(`g${index}`, [copy(`Documents/file-${index}.pdf`, { recommendedKeep: true }), copy(`Downloads/file-${index}.pdf`)]),
    );
    await scanTo(page, [report, ...many]);
    await page.getByText('251 exact').waitFor();
    const cards = await page.locator('[data-group-id]').count();
    assert.ok(cards > 0 && cards < 30, `only the cards in view are drawn (${cards})`);
    await page.getByText(/^252 items selected/).waitFor();

    const moved = [`${HOME}/Documents/report.pdf`, `${HOME}/Downloads/file-0.pdf`];
    const operation = {
      id: 'op-d', source: 'duplicates', kind: 'trash', status: 'completed', createdAt: new Date().toISOString(), undoneAt: null, totalBytes: 4 * MB,
      itemCount: 2, reversible: true, summary: '', items: moved.map((path, index) => ({ id: index + 1, originalPath: path, currentPath: null, sizeBytes: 2 * MB, status: 'done', errorKind: null })),
    };
    await page.evaluate(
      ([paths, result]) => {
        window.__fake.reply('preview_cleanup', {
          totalBytes: 4e6, itemCount: 2, estimatedRisk: 'safe', requiresReviewAcknowledgement: false, reversible: true, excludedCount: 0, warnings: [],
          items: paths.map((path) => ({ path, sizeBytes: 2e6, level: 'safe', reasons: [], allowed: true, exists: true })),
        });
        window.__fake.scriptJob('execute_cleanup', { jobId: 'clean-d', kind: 'cleanup', result });
      },
      [moved, operation],
    );
    const reclaimable = page.getByText('Reclaimable', { exact: true }).locator('..');
    assert.match(await reclaimable.textContent(), /^504 MB/);
    await page.getByRole('button', { name: 'Review & Clean' }).click();
    await page.getByRole('button', { name: 'Move 2 items to Trash' }).click();
    await page.getByText('Moved 2 items to Trash').waitFor();
    await page.getByText('250 exact').waitFor();
    // g0 vanished; the report lost its flagged original, so one of its two copies left stays and 2 MB remain there.
    assert.match(await reclaimable.textContent(), /^500 MB/);
    assert.equal(await page.locator('[data-group-id="g0"]').count(), 0);
    assert.deepEqual((await calls(page, 'execute_cleanup'))[0].request.source, 'duplicates');
  });

  it('looks finished in both schemes: idle, scanning, groups, similar images and empty', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page, context } = await openDuplicates({ colorScheme });
      const shot = (name) => page.screenshot({ path: join(artifacts, `duplicates-${name}-${colorScheme}.png`) });
      await heading(page, "Find copies you don't need").waitFor();
      await shot('idle');
      await scanTo(page, groups, { manual: true });
      await page.getByText('Comparing copies').waitFor();
      await shot('scanning');
      await page.evaluate(() => window.__fake.finishJob('dup-1'));
      await page.getByText('2 exact · 1 similar').waitFor();
      await page.waitForTimeout(200);
      await shot('result');
      await page.getByRole('radio', { name: 'Similar images 1' }).click();
      await page.getByText('Review required.').waitFor();
      await shot('similar');
      await scanTo(page, [], { jobId: 'dup-empty' });
      await heading(page, 'No duplicates found').waitFor();
      await shot('empty');
      await context.close();
    }
  });
});

const now = new Date();
const at = (daysBack, hour = 10) => {
  const moment = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack, hour, 5);
  return moment.toISOString();
};
function operation(id, extra = {}) {
  return {
    id, source: 'duplicates', kind: 'trash', status: 'completed', createdAt: at(0), undoneAt: null, totalBytes: 4 * MB, itemCount: 2, reversible: true,
    summary: 'Moved 2 items to the Trash',
    items: [
      { id: 1, originalPath: `${HOME}/Downloads/report (1).pdf`, currentPath: `${HOME}/.local/share/Trash/files/report (1).pdf`, sizeBytes: 2 * MB, status: 'done', errorKind: null },
      { id: 2, originalPath: `${HOME}/Desktop/report.pdf`, currentPath: null, sizeBytes: 0, status: 'failed', errorKind: 'FileLocked' },
    ],
    ...extra,
  };
}
const history = [
  operation('op-1'),
  operation('op-2', { source: 'organizer', kind: 'move', createdAt: at(1), summary: 'Sorted 1 file', items: [{ id: 3, originalPath: `${HOME}/Downloads/a.zip`, currentPath: `${HOME}/Archives/a.zip`, sizeBytes: 5 * MB, status: 'done', errorKind: null }] }),
  operation('op-3', { source: 'mystery_tool', status: 'partially_undone', createdAt: at(3), undoneAt: at(2), items: [{ id: 4, originalPath: `${HOME}/x.log`, currentPath: null, sizeBytes: 1000, status: 'done', errorKind: null }, { id: 5, originalPath: `${HOME}/y.log`, currentPath: null, sizeBytes: 1000, status: 'restored', errorKind: null }] }),
  operation('op-4', { source: 'smart_clean', status: 'failed', createdAt: at(3, 8), items: [{ id: 6, originalPath: `${HOME}/z`, currentPath: null, sizeBytes: 0, status: 'skipped', errorKind: 'ProtectedPath' }] }),
];

async function openHistory(options = {}) {
  const opened = await openApp(browser, server.url, '/clean/history', options);
  await opened.page.getByRole('heading', { level: 1, name: 'Cleanup History' }).waitFor();
  return opened;
}

describe('the Cleanup History page', () => {
  it('loading, a failed load with Try again, and the empty history', async () => {
    const { page } = await openApp(browser, server.url, '/settings');
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await page.evaluate(() => window.__fake.hold('list_cleanup_history'));
    await page.evaluate(() => (location.hash = '#/clean/history'));
    await page.getByRole('status', { name: 'Loading' }).waitFor();
    await page.evaluate(() => window.__fake.release('list_cleanup_history'));
    await heading(page, 'No cleanups yet').waitFor();
    assert.deepEqual((await calls(page, 'list_cleanup_history')).at(-1), { limit: 100 });

    // The query is tried twice before the page says it failed.
    const failing = await openApp(browser, server.url, '/settings');
    await failing.page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await failing.page.evaluate(() => {
      const error = { kind: 'Database', message: 'The history could not be read.', path: null };
      window.__fake.sequence('list_cleanup_history', [{ error }, { error }]);
      location.hash = '#/clean/history';
    });
    await failing.page.getByText('The history could not be read.').waitFor();
    await failing.page.getByRole('button', { name: 'Try again' }).click();
    await heading(failing.page, 'No cleanups yet').waitFor();
  });

  it('days, statuses, labels and the restorable count; Undo and restores refresh the list; one restore at a time', async () => {
    const { page } = await openHistory({ replies: { list_cleanup_history: history } });
    await page.getByText('3 items (7.0 MB) can currently be restored.').waitFor();
    const sections = await page.locator('section h2').allTextContents();
    assert.deepEqual(sections.slice(0, 2), ['Today', 'Yesterday']);
    assert.equal(sections.length, 3);
    await page.getByText('Partly restored').waitFor();
    await page.getByText('Nothing moved').waitFor();
    await page.getByText('mystery_tool', { exact: true }).waitFor();
    await page.locator('[data-operation-id="op-2"]').getByText('Organize', { exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: /^Undo / }).count(), 2);
    assert.equal(await page.getByRole('button', { name: /^Undo mystery_tool/ }).count(), 0);

    const card = page.locator('[data-operation-id="op-1"]');
    await card.locator('button[aria-expanded]').click();
    await card.getByText('In Trash').waitFor();
    await card.getByText('—').waitFor();
    await page.locator('[data-operation-id="op-3"]').locator('button[aria-expanded]').click();
    await page.getByRole('button', { name: 'Show y.log in Files' }).waitFor();
    await page.getByRole('button', { name: 'Restore x.log' }).waitFor();

    await page.evaluate(() => {
      window.__fake.reply('restore_cleanup_item', { id: 1 });
      window.__fake.hold('restore_cleanup_item');
    });
    await card.getByRole('button', { name: 'Restore report (1).pdf' }).click();
    await eventually(() => page.getByRole('button', { name: /^Undo Duplicates cleanup from / }).isDisabled(), 'the undo waits for the restore');
    const restored = history.map((entry) => (entry.id === 'op-1' ? { ...entry, status: 'partially_undone', items: entry.items.map((item) => (item.id === 1 ? { ...item, status: 'restored' } : item)) } : entry));
    await page.evaluate((list) => {
      window.__fake.reply('list_cleanup_history', list);
      window.__fake.release('restore_cleanup_item');
    }, restored);
    await page.getByText('Restored report (1).pdf').waitFor();
    await page.getByText('Back in ~/Downloads').waitFor();
    await card.getByText('Partly restored').waitFor();
    assert.equal(await page.getByRole('button', { name: /^Undo Duplicates/ }).count(), 0);
    assert.deepEqual(await calls(page, 'restore_cleanup_item'), [{ itemId: 1 }]);

    await page.evaluate(() => window.__fake.reject('restore_cleanup_item', { kind: 'NotReversible', message: 'The item is no longer in the Trash.', path: null }));
    await page.getByRole('button', { name: 'Restore x.log' }).click();
    await page.getByText('The item is no longer in the Trash.').waitFor();

    const moved = page.locator('[data-operation-id="op-2"]');
    await page.evaluate((list) => {
      window.__fake.reply('undo_cleanup', { ...list[1], status: 'undone', items: list[1].items.map((item) => ({ ...item, status: 'restored' })) });
      window.__fake.reply('list_cleanup_history', list.map((entry) => (entry.id === 'op-2' ? { ...entry, status: 'undone', undoneAt: new Date().toISOString() } : entry)));
    }, restored);
    await moved.getByRole('button', { name: /^Undo Organize cleanup from / }).click();
    await page.getByText('Restored 1 item to their original locations').waitFor();
    await moved.getByText('Undone', { exact: true }).waitFor();
    await moved.getByText(/ · undone /).waitFor();
  });

  it('a long operation shows its first 100 items, then all of them', async () => {
    const items = Array.from({ length: 130 }, (_, index) => ({ id: index + 1, originalPath: `${HOME}/cache/f${index}`, currentPath: null, sizeBytes: 10, status: 'done', errorKind: null }));
    const { page } = await openHistory({ replies: { list_cleanup_history: [operation('big', { items, itemCount: 130 })] } });
    await page.locator('[data-operation-id="big"] button[aria-expanded]').click();
    assert.equal(await page.getByRole('button', { name: /^Restore f\d+$/ }).count(), 100);
    await page.getByRole('button', { name: 'Show all 130 items' }).click();
    assert.equal(await page.getByRole('button', { name: /^Restore f\d+$/ }).count(), 130);
  });

  it('looks finished in both schemes with several days and statuses', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page, context } = await openHistory({ colorScheme, replies: { list_cleanup_history: history } });
      await page.getByText('Partly restored').waitFor();
      await page.locator('[data-operation-id="op-1"]').locator('button[aria-expanded]').click();
      await page.waitForTimeout(200);
      await page.screenshot({ path: join(artifacts, `history-${colorScheme}.png`) });
      await context.close();
    }
  });
});
