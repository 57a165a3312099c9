// The Applications page of the built front end in Chromium, against the
// scriptable fake runtime: the inventory, icons near the viewport only, the
// uninstall dialog in each of its states, the toast and its Undo.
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
const DAY = 86_400_000;
const daysAgo = (days) => new Date(Date.now() - days * DAY).toISOString().replace('Z', '+00:00');
const entries = `${HOME}/.local/share/applications`;

function app(name, extra = {}) {
  return {
    name, bundleId: `org.example.${name}`, version: '1.0', path: `${entries}/org.example.${name}.desktop`, sizeBytes: 10 * MB,
    lastOpened: daysAgo(3), isSystem: false, isAppStore: false, executable: `${HOME}/Applications/${name}.AppImage`, protected: false, ...extra,
  };
}
const tool = app('Tool', { sizeBytes: 80 * MB, lastOpened: daysAgo(200) });
const inventory = [
  tool,
  app('Notes', { sizeBytes: 20 * MB, lastOpened: null }),
  app('Chat', { bundleId: 'com.example.Chat', path: '/var/lib/flatpak/exports/share/applications/com.example.Chat.desktop', isAppStore: true, isSystem: true, protected: true }),
  app('Files', { bundleId: 'org.gnome.Nautilus', path: '/usr/share/applications/org.gnome.Nautilus.desktop', isSystem: true, protected: true, sizeBytes: 5 * MB, lastOpened: daysAgo(400) }),
];

const ICON = `data:image/svg+xml;base64,${Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96"><rect width="96" height="96" rx="22" fill="#3b82f6"/><circle cx="48" cy="48" r="22" fill="#fff"/></svg>',
).toString('base64')}`;

function item(path, kind, extra = {}) {
  return { path, kind, sizeBytes: 2 * MB, level: 'review', reasons: [], selectedByDefault: true, ...extra };
}
const toolItems = [
  item(tool.path, 'Application', { sizeBytes: 4096 }),
  item(`${HOME}/Applications/Tool.AppImage`, 'AppImage', { sizeBytes: 70 * MB }),
  item(`${HOME}/.cache/org.example.Tool`, 'Caches', { level: 'safe' }),
  item(`${HOME}/.config/org.example.Tool`, 'Settings', { reasons: ['Personal settings'] }),
  item(`${HOME}/.local/share/org.example.Tool`, 'Application Data', { selectedByDefault: false, reasons: ['May contain documents you created in this app'] }),
  item(`${HOME}/.local/share/icons/hicolor/48x48/apps/tool.png`, 'Icon', { level: 'protected', selectedByDefault: false, reasons: ['You protected this item'], sizeBytes: 4096 }),
];
function preview(extra = {}) {
  const items = extra.items ?? toolItems;
  return {
    app: { ...tool }, isRunning: false, items, blockedReason: null,
    totalBytes: items.filter((entry) => entry.selectedByDefault && entry.level !== 'protected').reduce((sum, entry) => sum + entry.sizeBytes, 0),
    ...extra,
  };
}
function operation(id, statuses) {
  const moved = toolItems.slice(0, statuses.length);
  return {
    id, source: 'uninstall', kind: 'trash', status: 'completed', createdAt: new Date().toISOString(), undoneAt: null, totalBytes: 0,
    itemCount: statuses.length, reversible: true, summary: '',
    items: moved.map((entry, index) => ({ id: index + 1, originalPath: entry.path, currentPath: null, sizeBytes: entry.sizeBytes, status: statuses[index], errorKind: null })),
  };
}

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const row = (page, name) => page.getByRole('row', { name, exact: true });

// The page starts the inventory on its first visit: the job is scripted before it loads.
async function open({ apps = inventory, colorScheme = 'light', replies = {} } = {}) {
  const opened = await openApp(browser, server.url, '/clean/applications', {
    colorScheme,
    replies: { get_app_icon: ICON, ...replies },
    route: (context) =>
      context.addInitScript(
        (list) => window.__fake.scriptJob('start_list_applications', { jobId: 'apps-1', kind: 'applications', progress: [{ phase: 'measuring', filesScanned: 2 }], result: list }),
        apps,
      ),
  });
  await opened.page.getByRole('heading', { level: 1, name: 'Applications' }).waitFor();
  return opened;
}

async function openDialog(page, name, reply) {
  await page.evaluate((value) => window.__fake.reply('uninstall_preview', value), reply);
  await row(page, name).getByRole('button', { name: 'Uninstall', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: `Uninstall ${name}` });
  await dialog.getByRole('group', { name: 'Items to remove' }).waitFor();
  return dialog;
}

describe('the Applications page', () => {
  it('lists the inventory it starts by itself, with the summary, tabs, search, sort and row actions', async () => {
    const { page, problems } = await open();
    await page.getByText('2 apps you installed · 100 MB · 1 not opened in 90+ days').waitFor();
    assert.equal((await calls(page, 'start_list_applications')).length, 1);
    const order = () => page.getByRole('row').evaluateAll((rows) => rows.slice(1).map((entry) => entry.getAttribute('aria-label')));
    assert.deepEqual(await order(), ['Chat', 'Files', 'Notes', 'Tool']);
    await page.getByRole('radio', { name: 'Size' }).click();
    assert.deepEqual(await order(), ['Tool', 'Notes', 'Chat', 'Files']);
    await page.getByRole('radio', { name: 'Last opened' }).click();
    assert.deepEqual(await order(), ['Files', 'Tool', 'Chat', 'Notes']);

    for (const [tab, rows] of [['Unused 1', ['Tool']], ['Flatpak & Snap 1', ['Chat']], ['System 2', ['Files', 'Chat']], ['All 4', ['Files', 'Tool', 'Chat', 'Notes']]]) {
      await page.getByRole('radio', { name: tab }).click();
      assert.deepEqual(await order(), rows, tab);
    }
    await page.getByRole('radio', { name: 'Unused 1' }).click();
    await page.getByText("Apps you haven't opened in more than 90 days, based on when each program was last started. Apps without a recorded last-opened date aren't included.").waitFor();
    await page.getByRole('radio', { name: 'All 4' }).click();
    await page.getByRole('textbox', { name: 'Search applications' }).fill(' NAUTILUS');
    assert.deepEqual(await order(), ['Files']);
    await page.getByRole('textbox', { name: 'Search applications' }).fill('nothing like it');
    await page.getByText('No apps match your search').waitFor();
    await page.getByText('Try a different name or app ID.').waitFor();
    await page.getByRole('textbox', { name: 'Search applications' }).fill('');

    const notes = row(page, 'Notes');
    await notes.getByText('Unknown').hover();
    await page.getByRole('tooltip').getByText("Linux hasn't recorded when this app was last opened").waitFor();
    await row(page, 'Tool').getByText('Unused').waitFor();
    assert.equal(await row(page, 'Files').getByText('Unused').count(), 0);
    await row(page, 'Files').getByRole('button', { name: 'Uninstall Files unavailable: Installed by the system or a package manager. Remove it there.' }).waitFor();

    await notes.getByRole('button', { name: 'Open Notes' }).click();
    await notes.getByRole('button', { name: 'Show Notes in Files' }).click();
    await eventually(async () => (await calls(page, 'reveal_in_finder')).length === 1, 'the reveal call');
    assert.deepEqual(await calls(page, 'open_application'), [{ path: inventory[1].path }]);
    assert.deepEqual(await calls(page, 'reveal_in_finder'), [{ path: inventory[1].path }]);

    // Arrow keys move between rows (sorted by last use, Notes is last).
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    await notes.focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'Chat');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Notes');

    // Protecting: the toast, the badge, and Uninstall unavailable with the reason.
    await page.evaluate(() => window.__fake.reply('add_exclusion', { id: 'x1', kind: 'application', value: 'org.example.Notes', note: null, createdAt: '' }));
    await notes.getByRole('button', { name: 'Protect Notes' }).click();
    await page.getByText('Notes is protected', { exact: true }).first().waitFor();
    await page.getByText("Velmor won't offer to uninstall or clean it.").waitFor();
    assert.deepEqual(await calls(page, 'add_exclusion'), [{ kind: 'application', value: 'org.example.Notes', note: 'Protected from Applications' }]);
    assert.equal(await notes.getByRole('button', { name: 'Notes is protected' }).isDisabled(), true);
    await notes.getByRole('button', { name: 'Uninstall Notes unavailable: You protected this app. Remove the protection in Settings to uninstall it.' }).waitFor();

    // A refused protection and a refused opening show the error toast.
    await page.evaluate(() => {
      window.__fake.reject('add_exclusion', { kind: 'Database', message: 'The exclusion list could not be written.', path: null });
      window.__fake.reject('open_application', { kind: 'InvalidPath', message: 'not an application bundle', path: null });
    });
    await row(page, 'Tool').getByRole('button', { name: 'Protect Tool' }).click();
    await page.getByText('The exclusion list could not be written.').waitFor();
    await row(page, 'Tool').getByRole('button', { name: 'Open Tool' }).click();
    await page.getByText('not an application bundle').waitFor();
    assert.equal(await row(page, 'Tool').getByRole('button', { name: 'Protect Tool' }).isDisabled(), false);
    assert.deepEqual(problems, []);
  });

  it('asks for an icon only when its row nears the viewport, once', async () => {
    const many = Array.from({ length: 60 }, (_, index) => app(`App${String(index).padStart(2, '0')}`));
    const { page } = await open({ apps: many });
    await row(page, 'App00').waitFor();
    const asked = async () => (await calls(page, 'get_app_icon')).map(({ path }) => path);
    await eventually(async () => (await asked()).includes(many[0].path), 'the first icon');
    const first = await asked();
    assert.ok(first.length < 30, `asked for ${first.length} icons`);
    assert.equal(first.includes(many[59].path), false);
    await row(page, 'App00').locator('img').waitFor();
    await row(page, 'App59').scrollIntoViewIfNeeded();
    await eventually(async () => (await asked()).includes(many[59].path), 'the last icon after scrolling');
    await page.mouse.wheel(0, -20_000);
    await row(page, 'App30').scrollIntoViewIfNeeded();
    const all = await asked();
    assert.equal(new Set(all).size, all.length, 'an icon asked for twice');
  });

  it('the dialog: default choice, labels and acknowledgement, running until checked again, blocked, refused', async () => {
    const { page } = await open();
    const dialog = await openDialog(page, 'Tool', preview());
    const box = (kind, path) => dialog.getByRole('checkbox', { name: `Remove ${kind}: ${path}` });
    assert.deepEqual(await calls(page, 'uninstall_preview'), [{ path: tool.path }]);
    for (const [kind, index, state] of [['Application', 0, 'checked'], ['AppImage', 1, 'checked'], ['Caches', 2, 'checked'], ['Settings', 3, 'checked'], ['Application Data', 4, 'unchecked']]) {
      assert.equal(await box(kind, toolItems[index].path).getAttribute('data-state'), state, kind);
    }
    await dialog.getByRole('checkbox', { name: /^Remove Icon: .* is not selectable: You protected this item/ }).waitFor();
    await dialog.getByText('Not selected by default').waitFor();
    await dialog.getByText('Velmor found 6 items that belong to Tool.', { exact: false }).waitFor();
    await dialog.getByText("Application data can hold documents you created in the app, so it's not selected unless you choose it.", { exact: false }).waitFor();
    await dialog.getByText('4 selected · 74.0 MB').waitFor();
    await dialog.getByText('I reviewed this list and want to move Tool and the selected items to the Trash.').waitFor();
    const confirm = dialog.getByRole('button', { name: 'Uninstall', exact: true });
    assert.equal(await confirm.isDisabled(), true);
    await dialog.getByRole('checkbox', { name: 'I reviewed the items to remove' }).click();
    assert.equal(await confirm.isDisabled(), false);
    await page.screenshot({ path: join(artifacts, 'applications-dialog-ready-light.png') });

    // Only leftovers: "Remove selected" and "the selected items".
    await box('Application', toolItems[0].path).click();
    await dialog.getByRole('button', { name: 'Remove selected' }).waitFor();
    await dialog.getByText('I reviewed this list and want to move the selected items to the Trash.').waitFor();
    await dialog.getByText('3 selected · 74.0 MB').waitFor();

    // A refusal stays in the open dialog.
    await page.evaluate(() => window.__fake.reject('uninstall_application', { kind: 'InvalidArgument', message: "the selection contains items outside this application's uninstall preview", path: null }));
    await dialog.getByRole('button', { name: 'Remove selected' }).click();
    await dialog.getByText("The selection contains items outside this application's uninstall preview").waitFor();
    assert.deepEqual(await calls(page, 'uninstall_application'), [
      { appPath: tool.path, paths: toolItems.slice(1, 4).map((entry) => entry.path), confirmed: true },
    ]);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Running: nothing can be confirmed until "Check again" finds it quit.
    const reopened = await openDialog(page, 'Tool', preview({ isRunning: true, blockedReason: 'Quit Tool before uninstalling.' }));
    await reopened.getByText('Quit the app first.').waitFor();
    await reopened.getByText('Tool is running. Quit it, then check again.').waitFor();
    assert.equal(await reopened.getByRole('checkbox', { name: 'I reviewed the items to remove' }).isDisabled(), true);
    assert.equal(await reopened.getByRole('button', { name: 'Uninstall', exact: true }).isDisabled(), true);
    await page.screenshot({ path: join(artifacts, 'applications-dialog-running-light.png') });
    await page.evaluate((value) => window.__fake.reply('uninstall_preview', value), preview());
    await reopened.getByRole('button', { name: 'Check again' }).click();
    await eventually(async () => (await reopened.getByText('Quit the app first.').count()) === 0, 'the running notice to go');
    await reopened.getByRole('checkbox', { name: 'I reviewed the items to remove' }).click();
    assert.equal(await reopened.getByRole('button', { name: 'Uninstall', exact: true }).isDisabled(), false);
    assert.equal((await calls(page, 'uninstall_preview')).length, 3);
    await reopened.getByRole('button', { name: 'Cancel' }).click();

    // Blocked by the back end's reason; a failed preview offers "Try again".
    const blocked = await openDialog(page, 'Tool', preview({ blockedReason: 'Installed by the package manager (tool). Remove it with the package manager.' }));
    await blocked.getByText("Can't uninstall.").waitFor();
    await blocked.getByText('Installed by the package manager (tool). Remove it with the package manager.').waitFor();
    assert.equal(await blocked.getByRole('checkbox', { name: 'I reviewed the items to remove' }).isDisabled(), true);
    await page.screenshot({ path: join(artifacts, 'applications-dialog-blocked-light.png') });
    await blocked.getByRole('button', { name: 'Cancel' }).click();
    await page.evaluate(() => window.__fake.reject('uninstall_preview', { kind: 'InvalidPath', message: 'not an application bundle', path: null }));
    await row(page, 'Tool').getByRole('button', { name: 'Uninstall', exact: true }).click();
    const failed = page.getByRole('dialog', { name: 'Uninstall Tool' });
    await failed.getByText('not an application bundle').waitFor();
    await failed.getByRole('button', { name: 'Try again' }).click();
    await failed.getByRole('group', { name: 'Items to remove' }).waitFor();
  });

  it('uninstalls with a progress card and one toast; Undo brings the row back without a new inventory', async () => {
    const { page } = await open();
    await row(page, 'Tool').waitFor();
    const dialog = await openDialog(page, 'Tool', preview());
    await page.evaluate(
      (result) => window.__fake.scriptJob('uninstall_application', { jobId: 'un-1', kind: 'uninstall', result, manual: true }),
      operation('op-1', ['done', 'done', 'done', 'skipped']),
    );
    await dialog.getByRole('checkbox', { name: 'I reviewed the items to remove' }).click();
    await dialog.getByRole('button', { name: 'Uninstall', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByText('Moving Tool to the Trash…').waitFor();
    assert.equal(await row(page, 'Notes').getByRole('button', { name: 'Uninstall', exact: true }).isDisabled(), true);
    await page.evaluate(() => window.__fake.finishJob('un-1'));
    await page.getByText('Uninstalled Tool').waitFor();
    // The pointer rests on the toast, which holds its timer: a loaded machine
    // takes longer than the toast's ten seconds for what follows.
    await page.getByText('Uninstalled Tool').hover();
    await page.getByText('3 items · 72.0 MB moved to the Trash. 1 skipped.').waitFor();
    await eventually(async () => (await row(page, 'Tool').count()) === 0, 'the uninstalled row to leave');
    await page.getByText('1 app you installed · 20.0 MB').waitFor();
    await page.screenshot({ path: join(artifacts, 'applications-toast-light.png') });

    // Back on the page later: no second toast for the same result.
    await page.evaluate(() => (window.location.hash = '#/clean/history'));
    await page.getByRole('heading', { level: 1, name: 'Cleanup History' }).waitFor();
    await page.evaluate(() => (window.location.hash = '#/clean/applications'));
    await row(page, 'Notes').waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByText('Uninstalled Tool').count(), 1);

    await page.evaluate((result) => window.__fake.reply('undo_cleanup', result), { ...operation('op-1', ['restored', 'restored', 'restored', 'skipped']), status: 'undone' });
    await page.getByRole('button', { name: 'Undo' }).click();
    await row(page, 'Tool').waitFor();
    await page.getByText('Restored 3 items to their original locations').waitFor();
    assert.deepEqual(await calls(page, 'undo_cleanup'), [{ operationId: 'op-1' }]);
    assert.equal((await calls(page, 'start_list_applications')).length, 1);
  });

  it('nothing moved is an error toast; a list and a dialog in both colour schemes', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page } = await open({ colorScheme });
      await row(page, 'Tool').locator('img').waitFor();
      await page.screenshot({ path: join(artifacts, `applications-list-${colorScheme}.png`) });
      const dialog = await openDialog(page, 'Tool', preview());
      await page.evaluate(
        ([result, id]) => window.__fake.scriptJob('uninstall_application', { jobId: id, kind: 'uninstall', result }),
        [operation(`op-none-${colorScheme}`, ['skipped', 'failed']), `un-${colorScheme}`],
      );
      await page.screenshot({ path: join(artifacts, `applications-dialog-${colorScheme}.png`) });
      await dialog.getByRole('checkbox', { name: 'I reviewed the items to remove' }).click();
      await dialog.getByRole('button', { name: 'Uninstall', exact: true }).click();
      await page.getByText('Nothing was removed').waitFor();
      await page.getByText("Every item was protected, missing or couldn't be moved to the Trash.").waitFor();
      await row(page, 'Tool').waitFor();
      await page.close();
    }
  });
});
