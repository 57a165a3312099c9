// The Settings page of the built front end in Chromium, against the
// scriptable fake runtime: the frame, refused saves, the exclusions, the
// shared breach switch, the vault group in both editions, and the keyboard.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { eventually, launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const artifacts = join(fileURLToPath(new URL('..', import.meta.url)), 'test-artifacts');

let browser;
let focused;
let full;

before(async () => {
  browser = await launchBrowser();
  focused = await serveStatic(join(artifacts, 'app-focused'));
  full = await serveStatic(join(artifacts, 'app-full'));
});

after(async () => {
  await browser?.close();
  await focused?.close();
  await full?.close();
});

const exclusion = (id, kind, value, note = null) => ({ id, kind, value, note, createdAt: '2026-01-02T10:00:00Z' });
const refusal = (message, kind = 'InvalidArgument') => ({ kind, message, path: null });

async function openSettings(path, options = {}, server = focused) {
  const opened = await openApp(browser, server.url, path, options);
  await opened.page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor({ timeout: 15_000 });
  return opened;
}

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([cmd]) => cmd === name).map(([, args]) => args), command);

describe('the settings frame', () => {
  it('opens General for a missing or unknown section, lists every section in order and replaces the history entry', async () => {
    for (const path of ['/settings', '/settings?section=nonsense']) {
      const { page, problems, context } = await openSettings(path);
      await page.getByRole('heading', { name: 'General', level: 2 }).waitFor();
      const labels = await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button').allInnerTexts();
      assert.deepEqual(labels, ['General', 'Appearance', 'AI', 'Privacy', 'Security', 'Vault', 'Notifications', 'Permissions', 'Scanning', 'Cleanup', 'Exclusions', 'Updates', 'Advanced', 'About']);
      assert.equal(await page.getByRole('button', { name: 'General' }).getAttribute('aria-current'), 'page');
      assert.deepEqual(problems, []);
      await context.close();
    }
    const { page, context } = await openApp(browser, focused.url, '/');
    await page.getByRole('navigation').getByRole('link', { name: 'Settings' }).click();
    await page.getByRole('heading', { name: 'General', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'Vault' }).click();
    await page.getByRole('button', { name: 'Scanning' }).click();
    await page.getByRole('heading', { name: 'Scanning', level: 2 }).waitFor();
    assert.match(page.url(), /section=scanning/);
    // Back leaves the page instead of stepping through the sections.
    await page.goBack();
    await eventually(async () => !page.url().includes('/settings'), 'Back left the settings page');
    await context.close();
  });

  it('holds record sections on "Loading settings", offers "Try again" when the record fails, and shows the rest at once', async () => {
    // The fake runtime is steered before the page's own scripts run.
    const before = (script) => ({ route: (context) => context.addInitScript(script) });
    const { page, context } = await openApp(browser, focused.url, '/settings?section=vault', before(() => window.__fake.hold('get_settings')));
    await page.getByRole('status', { name: 'Loading settings' }).waitFor({ timeout: 15_000 });
    await page.getByRole('button', { name: 'About' }).click();
    await page.getByText('Version 9.9.9-test').waitFor();
    await context.close();

    const failure = { error: { kind: 'Database', message: 'disk I/O error', path: null } };
    const failed = await openApp(
      browser,
      focused.url,
      '/settings?section=cleanup',
      // Enough failures for the shell's read, its retry and a read when the section mounts.
      before(`window.__fake.sequence('get_settings', ${JSON.stringify(Array(8).fill(failure))})`),
    );
    await failed.page.getByText('disk I/O error').waitFor({ timeout: 15_000 });
    // Use up the failures left, so "Try again" reads the record.
    await failed.page.evaluate(async () => {
      for (let tries = 0; tries < 8; tries += 1) {
        if (await window.__VELMOR__.invoke('get_settings', {}).then(() => true, () => false)) return;
      }
    });
    await failed.page.getByRole('button', { name: 'Try again' }).click();
    await failed.page.getByRole('heading', { name: 'Cleanup', level: 2 }).waitFor();
    await failed.context.close();
  });
});

describe('saving settings', () => {
  it('takes back a 33rd scan folder the back end refuses, with the reason', async () => {
    const roots = Array.from({ length: 32 }, (_, index) => `/home/you/folder-${index}`);
    const opened = await openSettings('/settings?section=scanning', {
      replies: {
        get_settings: await defaultSettings({ scanning: { includeHiddenFiles: false, largeFileMinMb: 750, oldFileDays: 180, largeFileRoots: roots, developerProjectRoots: [] } }),
        'plugin:dialog|open': ['/home/you/folder-32'],
      },
    });
    const scanning = opened.page;
    // A stored size outside the offered ones is shown last.
    const sizes = await scanning.getByRole('combobox', { name: 'Large file minimum size' }).locator('option').allInnerTexts();
    assert.deepEqual(sizes, ['100 MB', '250 MB', '500 MB', '1 GB', '2 GB', '5 GB', '750 MB']);
    await scanning.evaluate(() => window.__fake.reject('update_settings', { kind: 'InvalidArgument', message: 'Invalid request: too many scan locations', path: null }));
    const picker = scanning.getByRole('group', { name: 'Large and old file locations' });
    await picker.getByRole('button', { name: 'Add folder' }).click();
    await scanning.getByText('Too many scan locations').waitFor();
    await scanning.getByText('Setting not saved').waitFor();
    await eventually(async () => (await picker.getByRole('button', { name: /^Remove / }).count()) === 32, 'the 33rd folder was taken back');
    await opened.context.close();
  });

  it('disables the alert switches while notifications are off, keeping their values and the threshold list', async () => {
    const { page, context } = await openSettings('/settings?section=notifications');
    await page.getByRole('switch', { name: 'Enable notifications' }).click();
    await eventually(() => page.getByRole('switch', { name: 'Scan completed' }).isDisabled(), 'the alert switches follow the main one');
    for (const name of ['Scan completed', 'Security alerts', 'Password alerts']) {
      const control = page.getByRole('switch', { name });
      assert.equal(await control.isDisabled(), true, name);
      assert.equal(await control.getAttribute('aria-checked'), 'true', name);
    }
    const threshold = page.getByRole('combobox', { name: 'Reclaimable threshold' });
    assert.equal(await threshold.isEnabled(), true);
    await threshold.selectOption({ label: '25 GB' });
    await eventually(async () => (await calls(page, 'update_settings')).at(-1)?.settings.notifications.reclaimableThresholdGb === 25, 'the threshold saved as a number');
    const sent = (await calls(page, 'update_settings')).at(-1).settings.notifications;
    assert.deepEqual(sent, { enabled: false, scanCompleted: true, securityAlerts: true, passwordAlerts: true, reclaimableThresholdGb: 25 });
    await context.close();
  });

  it('shows one breach-check field in Privacy and in Vault', async () => {
    const { page, context } = await openSettings('/settings?section=vault', { replies: { vault_status: { initialized: false, locked: true, itemCount: 0, retryAfterSeconds: 0, integrityFailures: 0 } } });
    await page.getByRole('switch', { name: 'Allow breach checks' }).click();
    await page.getByRole('button', { name: 'Privacy' }).click();
    const privacy = page.getByRole('switch', { name: 'Breach checking' });
    await eventually(async () => (await privacy.getAttribute('aria-checked')) === 'false', 'Privacy shows the value set in Vault');
    await context.close();
  });
});

async function defaultSettings(extra) {
  const { page, context } = await openApp(browser, focused.url, '/');
  const settings = await page.evaluate(() => window.__VELMOR__.invoke('get_settings', {}));
  await context.close();
  return { ...settings, ...extra };
}

describe('exclusions', () => {
  it('shows an extension with its dot and keeps every refusal inside the dialog', async () => {
    const { page, context } = await openSettings('/settings?section=exclusions', { replies: { list_exclusions: [] } });
    await page.getByText('No exclusions').waitFor();
    await page.getByRole('button', { name: 'Add Exclusion' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add exclusion' });
    await dialog.getByRole('radio', { name: 'File extension' }).click();
    const field = dialog.getByRole('textbox', { name: 'File extension' });
    assert.equal(await field.getAttribute('placeholder'), 'psd');

    for (const [error, text] of [
      [refusal('Invalid request: extension must be 1–16 letters or digits'), 'Extension must be 1–16 letters or digits'],
      [refusal('exclusion must be an absolute path', 'InvalidPath'), 'Exclusion must be an absolute path'],
      [refusal('database is locked', 'Database'), 'database is locked'],
    ]) {
      await page.evaluate((rejection) => window.__fake.reject('add_exclusion', rejection), error);
      await field.fill('p$d');
      // A refusal shows a moment before the request counts as finished; Enter waits for that.
      await dialog.locator('button:not([disabled])', { hasText: /^Add$/ }).waitFor();
      await field.press('Enter');
      await dialog.getByRole('alert').filter({ hasText: text }).waitFor();
    }
    // Another kind clears the value and the error.
    await dialog.getByRole('radio', { name: 'Application' }).click();
    assert.equal(await dialog.getByRole('textbox', { name: 'Application' }).inputValue(), '');
    assert.equal(await dialog.getByRole('alert').count(), 0);

    await dialog.getByRole('radio', { name: 'File extension' }).click();
    await page.evaluate(() => {
      window.__fake.reply('add_exclusion', { id: 'x1', kind: 'extension', value: 'psd', note: 'layers', createdAt: '2026-01-05T10:00:00Z' });
      window.__fake.reply('list_exclusions', [{ id: 'x1', kind: 'extension', value: 'psd', note: 'layers', createdAt: '2026-01-05T10:00:00Z' }]);
    });
    await field.fill('  psd ');
    await dialog.getByRole('textbox', { name: 'Note (optional)' }).fill(' layers ');
    await dialog.getByRole('button', { name: 'Add' }).click();
    await page.getByText('Exclusion added').waitFor();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual((await calls(page, 'add_exclusion')).at(-1), { kind: 'extension', value: 'psd', note: 'layers' });
    await page.getByText('.psd', { exact: true }).waitFor();
    // The new row takes the focus, not the page's body.
    await eventually(
      () => page.evaluate(() => document.activeElement?.getAttribute('role') === 'listitem' && document.activeElement.textContent.includes('.psd')),
      'the added exclusion has the focus',
    );
    await context.close();
  });

  it('allows one removal at a time', async () => {
    const list = [exclusion('a', 'path', '/home/you/Projects/keep'), exclusion('b', 'application', 'org.gnome.Nautilus')];
    const { page, context } = await openSettings('/settings?section=exclusions', { replies: { list_exclusions: list } });
    await page.evaluate(() => {
      window.__fake.hold('remove_exclusion');
      window.__fake.reply('remove_exclusion', null);
      window.__fake.reply('list_exclusions', [{ id: 'b', kind: 'application', value: 'org.gnome.Nautilus', note: null, createdAt: '2026-01-02T10:00:00Z' }]);
    });
    await page.getByRole('button', { name: 'Remove exclusion ~/Projects/keep' }).click();
    await eventually(() => page.getByRole('button', { name: 'Remove exclusion org.gnome.Nautilus' }).isDisabled(), 'the other removal waits');
    await page.evaluate(() => window.__fake.release('remove_exclusion'));
    await page.getByText('Exclusion removed').waitFor();
    await eventually(async () => (await page.getByRole('button', { name: /^Remove exclusion/ }).count()) === 1, 'the list was read again');
    assert.equal(await page.getByRole('button', { name: 'Remove exclusion org.gnome.Nautilus' }).isEnabled(), true);
    assert.deepEqual(await calls(page, 'remove_exclusion'), [{ id: 'a' }]);
    await context.close();
  });
});

describe('the vault group', () => {
  it('offers "Create vault" with no vault in the full build only: the focused build has no vault page to lead to', async () => {
    const focusedBuild = await openSettings('/settings?section=vault');
    await focusedBuild.page.getByText('No vault yet').waitFor();
    await focusedBuild.page.getByText('This edition has no vault to create.').waitFor();
    assert.equal(await focusedBuild.page.getByRole('link', { name: 'Create vault' }).count(), 0);
    await focusedBuild.context.close();

    const { page, context } = await openSettings('/settings?section=vault', {}, full);
    await page.getByRole('link', { name: 'Create vault' }).click();
    await eventually(async () => new URL(page.url()).hash === '#/vault', 'followed the link');
    await context.close();
  });

  it('empties all three password fields when a change is refused', async () => {
    const status = { initialized: true, locked: false, itemCount: 1, retryAfterSeconds: 0, integrityFailures: 0 };
    const { page, context } = await openSettings('/settings?section=vault', { replies: { vault_status: status } }, full);
    const form = page.getByRole('form', { name: 'Change master password' });
    await form.getByLabel('Current master password').fill('canary-Old-4471');
    await form.getByLabel('New master password').fill('canary-New-9');
    await form.getByText('Estimate only — Velmor checks strength when you save').waitFor();
    await form.getByLabel('Confirm new password').fill('canary-New-8');
    await form.getByText("New passwords don't match.").waitFor();
    assert.equal(await form.getByRole('button', { name: 'Change Password' }).isDisabled(), true);
    await form.getByLabel('Confirm new password').fill('canary-New-9');
    await page.evaluate(() => window.__fake.reject('vault_change_master_password', { kind: 'DecryptionFailed', message: 'wrong key', path: null }));
    await form.getByRole('button', { name: 'Change Password' }).click();
    await form.getByRole('alert').filter({ hasText: 'Current master password is incorrect.' }).waitFor();
    for (const label of ['Current master password', 'New master password', 'Confirm new password']) {
      assert.equal(await form.getByLabel(label).inputValue(), '', label);
    }
    assert.deepEqual(await calls(page, 'vault_change_master_password'), [{ currentPassword: 'canary-Old-4471', newPassword: 'canary-New-9' }]);
    const stored = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
    assert.equal(stored.includes('canary'), false);
    await context.close();
  });
});

describe('by keyboard alone', () => {
  it('moves through the sections, changes a choice list and adds an exclusion', async () => {
    const { page, context } = await openSettings('/settings?section=general', { replies: { list_exclusions: [] } });
    const general = page.getByRole('button', { name: 'General' });
    await general.focus();
    // Down the list to Vault with Tab, then open it.
    for (let step = 0; step < 5; step += 1) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Vault');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Vault', level: 2 }).waitFor();
    const autoLock = page.getByRole('combobox', { name: 'Auto-lock minutes' });
    await autoLock.focus();
    await page.keyboard.press('ArrowDown');
    await eventually(async () => (await calls(page, 'update_settings')).at(-1)?.settings.vault.autoLockMinutes === 30, 'saved by keyboard');

    await page.getByRole('button', { name: 'Exclusions' }).focus();
    await page.keyboard.press('Enter');
    const add = page.getByRole('button', { name: 'Add Exclusion' });
    await add.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Add exclusion' });
    await eventually(async () => (await page.evaluate(() => document.activeElement?.id)) === 'exclusion-value', 'the value field takes the focus');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('ArrowRight');
    assert.equal(await dialog.getByRole('radio', { name: 'File extension' }).getAttribute('aria-checked'), 'true');
    await page.keyboard.press('Tab');
    await page.keyboard.type('psd');
    await page.evaluate(() => window.__fake.reply('add_exclusion', { id: 'k', kind: 'extension', value: 'psd', note: null, createdAt: '2026-01-05T10:00:00Z' }));
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual((await calls(page, 'add_exclusion')).at(-1), { kind: 'extension', value: 'psd', note: null });
    await context.close();
  });
});

