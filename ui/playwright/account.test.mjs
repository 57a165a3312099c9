// The Account page in the full-edition front end, in Chromium against the
// fake runtime: every view of the sign-in panel and the dashboard in both
// colour schemes, the form rules, the verification countdown, browser
// sign-in with its Cancel, the sync notices, conflict copies, devices and
// account deletion.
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
  server = await serveStatic(join(artifacts, 'app-full'));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const signedOut = (extra = {}) => ({
  signedIn: false,
  account: null,
  baseUrl: 'https://example.invalid',
  googleAvailable: false,
  appleAvailable: false,
  sync: { pendingChanges: 0, conflicts: 0, lastSyncAt: null, linkedAccountId: null },
  ...extra,
});
const account = { id: 'acc-1', email: 'ada@example.com', emailVerified: true };
// The signed-out commands that reply nothing of interest.
const panelReplies = (status = signedOut()) => ({
  cloud_status: status,
  cloud_signup: null,
  cloud_verify_email: null,
  cloud_resend_verification: null,
  cloud_forgot_password: null,
  cloud_reset_password: null,
  cloud_cancel_google_sign_in: null,
  cloud_sessions: [],
  vault_status: { initialized: true, locked: false, itemCount: 3, retryAfterSeconds: 0, integrityFailures: 0 },
});
const signedIn = (sync = {}) => ({
  ...signedOut(),
  signedIn: true,
  account,
  sync: { pendingChanges: 0, conflicts: 0, lastSyncAt: null, linkedAccountId: null, ...sync },
});
const minutesAgo = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
const vaultStatus = (extra = {}) => ({ initialized: true, locked: false, itemCount: 3, retryAfterSeconds: 0, integrityFailures: 0, ...extra });
const sessions = () => [
  { id: 's-phone', deviceName: "Ada's phone", platform: 'ios', lastUsedAt: minutesAgo(90), current: false },
  { id: 's-work', deviceName: 'Work laptop', platform: 'macos', lastUsedAt: minutesAgo(60 * 24 * 3), current: false },
  { id: 's-here', deviceName: 'ada-desktop', platform: 'linux', lastUsedAt: minutesAgo(0), current: true },
];
const conflicts = [
  { id: 7, itemId: 'i-1', title: 'Bank', kind: 'login', createdAt: minutesAgo(30), readable: true },
  { id: 8, itemId: 'i-2', title: null, kind: null, createdAt: minutesAgo(45), readable: false },
];
const report = (extra = {}) => ({
  action: 'synced', uploaded: 0, deletedRemote: 0, downloaded: 0, deletedLocal: 0, conflicts: 0, rollbacksRejected: 0, revision: 9,
  finishedAt: new Date().toISOString(), ...extra,
});
const dashboardReplies = (extra = {}) => ({
  cloud_status: signedIn({ lastSyncAt: minutesAgo(120), pendingChanges: 2 }),
  cloud_sessions: sessions(),
  vault_status: vaultStatus(),
  vault_list_conflicts: conflicts,
  ...extra,
});
const error = (kind, message = 'refused by the fake') => ({ kind, message, path: null });

// The first status reads fail with the error: the first read, its one retry,
// and the reads of the page mounting after them.
const failFirstReads = (kind, message) => (context) =>
  context.addInitScript(([failure]) => window.__fake.sequence('cloud_status', Array(4).fill({ error: failure })), [error(kind, message)]);
const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([called]) => called === name).map(([, args]) => args), command);
const steer = (page, action, ...args) => page.evaluate(([name, values]) => window.__fake[name](...values), [action, args]);
const toastTexts = (page) => page.locator('[data-sonner-toast]').allTextContents();

async function shoot(page, name, colorScheme) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifacts, `account-${name}-${colorScheme}.png`), fullPage: true });
}

describe('account page views', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`shows every view in the ${colorScheme} scheme`, async () => {
      const loading = await openApp(browser, server.url, '/account', {
        colorScheme,
        replies: panelReplies(),
        route: (opened) => opened.addInitScript(() => window.__fake.hold('cloud_status')),
      });
      await loading.page.getByRole('status', { name: 'Loading account' }).waitFor();
      await shoot(loading.page, 'loading', colorScheme);
      await loading.context.close();

      const offline = await openApp(browser, server.url, '/account', { colorScheme, replies: panelReplies(), route: failFirstReads('NetworkUnavailable', 'no network') });
      await offline.page.getByRole('heading', { name: "You're offline — your local vault keeps working" }).waitFor();
      await offline.page.getByText('Connect to the internet to sign in, back up or sync your vault.').waitFor();
      await shoot(offline.page, 'offline', colorScheme);
      const readsBefore = (await calls(offline.page, 'cloud_status')).length;
      await offline.page.getByRole('button', { name: 'Try again' }).click();
      await eventually(async () => (await calls(offline.page, 'cloud_status')).length > readsBefore, 'Try again reads the status again');
      await offline.context.close();

      const failed = await openApp(browser, server.url, '/account', { colorScheme, route: failFirstReads('Database', 'the sync state could not be read') });
      await failed.page.getByText('the sync state could not be read').first().waitFor();
      await shoot(failed.page, 'error', colorScheme);
      await failed.context.close();

      const { page, problems, context } = await openApp(browser, server.url, '/account', { colorScheme, replies: panelReplies() });
      const signIn = page.getByRole('form', { name: 'Sign in' });
      await signIn.waitFor();
      await page.getByText("Google sign-in isn't configured in this build").waitFor();
      assert.equal(await page.getByRole('button', { name: 'Continue with Google' }).isDisabled(), true);
      assert.equal(await page.getByRole('button', { name: /Continue with Apple/ }).isDisabled(), true);
      await page.getByText('Coming soon').waitFor();
      await page.getByText('Back up your encrypted vault and restore it on another computer.').waitFor();
      await shoot(page, 'sign-in', colorScheme);

      await page.getByRole('radio', { name: 'Create account' }).click();
      const signUp = page.getByRole('form', { name: 'Create account' });
      await signUp.getByLabel('Email').fill('ada@example.com');
      await signUp.getByLabel('Account password').fill('short1');
      await signUp.getByLabel('Email').focus();
      await shoot(page, 'sign-up', colorScheme);
      await signUp.getByLabel('Account password').fill('a long Passphrase 7');
      await signUp.getByRole('button', { name: 'Create account' }).click();
      await page.getByRole('form', { name: 'Verify email' }).waitFor();
      await page.getByRole('button', { name: 'Resend in 60s' }).waitFor();
      await shoot(page, 'verify', colorScheme);

      await page.getByRole('button', { name: 'Back' }).click();
      await page.getByRole('radio', { name: 'Sign in' }).click();
      await page.getByRole('button', { name: 'Forgot password?' }).click();
      await page.getByRole('form', { name: 'Forgot password' }).waitFor();
      await shoot(page, 'forgot', colorScheme);
      await page.getByRole('button', { name: 'Send reset code' }).click();
      const reset = page.getByRole('form', { name: 'Reset password' });
      await reset.waitFor();
      await reset.getByText('If an account exists for ada@example.com, we emailed it a reset code.').waitFor();
      await reset.getByLabel('New account password').fill('another phrase');
      await shoot(page, 'reset', colorScheme);

      assert.deepEqual(problems, []);
      await context.close();

      const google = await openApp(browser, server.url, '/account', {
        colorScheme,
        replies: panelReplies(signedOut({ googleAvailable: true })),
        route: (opened) => opened.addInitScript(() => window.__fake.hold('cloud_sign_in_google')),
      });
      await google.page.getByRole('button', { name: 'Continue with Google' }).click();
      await google.page.getByText('Continue in your browser').waitFor();
      await shoot(google.page, 'google-waiting', colorScheme);
      await google.context.close();

      const dashboard = await openApp(browser, server.url, '/account', {
        colorScheme,
        replies: dashboardReplies({ cloud_status: signedIn({ lastSyncAt: minutesAgo(120), pendingChanges: 2, conflicts: 2, linkedAccountId: 'acc-other' }), vault_status: vaultStatus({ integrityFailures: 1 }) }),
      });
      await dashboard.page.getByRole('list', { name: 'Conflict copies' }).waitFor();
      await dashboard.page.getByRole('list', { name: 'Devices' }).waitFor();
      await dashboard.page.getByText('1 vault item failed an integrity check').waitFor();
      await dashboard.page.getByText("This computer's vault is linked to a different velmor one account. Sign in with that account to sync it.").waitFor();
      await shoot(dashboard.page, 'dashboard', colorScheme);
      await steer(dashboard.page, 'reply', 'cloud_sync_vault', report({ uploaded: 2, deletedLocal: 1, deletedRemote: 1, conflicts: 1, rollbacksRejected: 1 }));
      await dashboard.page.getByRole('button', { name: 'Sync now' }).click();
      await dashboard.page.getByText('Sync protection triggered').waitFor();
      await shoot(dashboard.page, 'dashboard-synced', colorScheme);
      // By keyboard: the status re-read after the sync can still move the
      // card under a pointer click.
      await dashboard.page.getByRole('button', { name: 'Delete account' }).focus();
      await dashboard.page.keyboard.press('Enter');
      await dashboard.page.getByRole('dialog', { name: 'Delete velmor one account' }).waitFor();
      await shoot(dashboard.page, 'delete-dialog', colorScheme);
      assert.deepEqual(dashboard.problems, []);
      await dashboard.context.close();
    });
  }

  it('opens on the mode the address asks for', async () => {
    for (const [path, form] of [
      ['/account?mode=signup', 'Create account'],
      ['/account?mode=other', 'Sign in'],
      ['/account', 'Sign in'],
    ]) {
      const { page, context } = await openApp(browser, server.url, path, { replies: panelReplies() });
      await page.getByRole('form', { name: form }).waitFor();
      assert.equal(await page.getByRole('radio', { name: form }).getAttribute('aria-checked'), 'true', path);
      await context.close();
    }
  });
});

describe('sign-in panel', () => {
  it('shows a rule only after leaving the field or submitting, and focuses the first failing field', async () => {
    const { page, context } = await openApp(browser, server.url, '/account?mode=signup', { replies: panelReplies() });
    const form = page.getByRole('form', { name: 'Create account' });
    const password = form.getByLabel('Account password');
    await password.fill('1234567');
    assert.equal(await form.getByText('Add 3 more characters.').count(), 0, 'nothing while typing');
    await form.getByLabel('Email').focus();
    await form.getByText('Add 3 more characters.').waitFor();
    assert.equal(await form.getByText("Enter the email you'll sign in with.").count(), 0, 'the email field was not left yet');
    await password.fill('123456789');
    await form.getByText('Add 1 more character.').waitFor();

    await form.getByRole('button', { name: 'Create account' }).click();
    await form.getByText("Enter the email you'll sign in with.").waitFor();
    await eventually(() => form.getByLabel('Email').evaluate((input) => input === document.activeElement), 'the first failing field is focused');
    assert.deepEqual(await calls(page, 'cloud_signup'), []);

    await page.getByRole('radio', { name: 'Sign in' }).click();
    const signIn = page.getByRole('form', { name: 'Sign in' });
    await signIn.getByLabel('Email').fill('ada@example');
    await signIn.getByRole('button', { name: 'Sign in' }).click();
    await signIn.getByText("That doesn't look like an email address.").waitFor();
    await signIn.getByText('Enter your account password.').waitFor();
    await eventually(() => signIn.getByLabel('Email').evaluate((input) => input === document.activeElement), 'the email is focused first');
    await signIn.getByLabel('Email').fill('ada@example.com');
    await page.getByRole('button', { name: 'Forgot password?' }).click();
    assert.equal(await page.getByRole('form', { name: 'Forgot password' }).getByLabel('Email').inputValue(), 'ada@example.com');
    await context.close();
  });

  it('counts the resend down after sign-up and after a resend, and allows it at once after a refused sign-in', async () => {
    const { page, context } = await openApp(browser, server.url, '/account?mode=signup', {
      replies: panelReplies(),
      route: (opened) => opened.clock.install(),
    });
    const form = page.getByRole('form', { name: 'Create account' });
    await form.getByLabel('Email').fill(' ada@example.com ');
    await form.getByLabel('Account password').fill('a long Passphrase 7');
    // The page's time stands still from here, so a slow machine cannot take a
    // second off the countdown before it is read; runFor moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await form.getByRole('button', { name: 'Create account' }).click();
    const verify = page.getByRole('form', { name: 'Verify email' });
    await verify.getByText('We emailed a code to ada@example.com. Paste it below to verify your address.').waitFor();
    assert.deepEqual(await calls(page, 'cloud_signup'), [{ email: 'ada@example.com', password: 'a long Passphrase 7' }]);
    const resend = verify.getByRole('button', { name: /Resend/ });
    assert.equal(await resend.textContent(), 'Resend in 60s');
    assert.equal(await resend.isDisabled(), true);
    await page.clock.runFor(59_000);
    assert.equal(await resend.textContent(), 'Resend in 1s');
    await page.clock.runFor(1_000);
    await eventually(async () => (await resend.textContent()) === 'Resend code', 'the countdown ends');
    await steer(page, 'hold', 'cloud_resend_verification');
    await resend.click();
    await verify.getByRole('button', { name: 'Sending…' }).waitFor();
    await steer(page, 'release', 'cloud_resend_verification');
    await verify.getByRole('button', { name: 'Resend in 60s' }).waitFor();
    assert.deepEqual(await calls(page, 'cloud_resend_verification'), [{ email: 'ada@example.com' }]);

    await verify.getByLabel('Verification code').fill(' 481001 ');
    await verify.getByRole('button', { name: 'Verify email' }).click();
    const signIn = page.getByRole('form', { name: 'Sign in' });
    await signIn.waitFor();
    assert.deepEqual(await calls(page, 'cloud_verify_email'), [{ token: '481001' }]);
    assert.equal(await signIn.getByLabel('Email').inputValue(), 'ada@example.com');

    await steer(page, 'reject', 'cloud_login', error('CloudEmailNotVerified', 'verify your email first'));
    await signIn.getByLabel('Password', { exact: true }).fill('a long Passphrase 7');
    await signIn.getByRole('button', { name: 'Sign in' }).click();
    await verify.getByText("Your email isn't verified yet. Enter the code we emailed to ada@example.com, or send a new one.").waitFor();
    assert.equal(await verify.getByRole('button', { name: 'Resend code' }).isEnabled(), true);
    await context.close();
  });

  it('signs in with the email form, or shows the refusal', async () => {
    const { page, context } = await openApp(browser, server.url, '/account', { replies: panelReplies() });
    const signIn = page.getByRole('form', { name: 'Sign in' });
    await signIn.getByLabel('Email').fill('ada@example.com');
    await signIn.getByLabel('Password', { exact: true }).fill('wrong one');
    await steer(page, 'reject', 'cloud_login', error('CloudAuth', 'email or password is incorrect'));
    await signIn.getByRole('button', { name: 'Sign in' }).click();
    await signIn.getByText("Couldn't sign in").waitFor();
    await signIn.getByText('email or password is incorrect').waitFor();
    assert.equal(await signIn.getByLabel('Password', { exact: true }).inputValue(), '');

    await steer(page, 'reply', 'cloud_login', account);
    await steer(page, 'reply', 'cloud_status', signedIn());
    await signIn.getByLabel('Password', { exact: true }).fill('right one');
    await signIn.getByRole('button', { name: 'Sign in' }).click();
    await page.getByText('Signed in to velmor one on this computer').waitFor();
    await eventually(async () => (await toastTexts(page)).some((text) => text.includes('Signed in to velmor one as ada@example.com.')), 'the toast');
    await context.close();
  });

  it('hides the outcome of a cancelled Google sign-in but shows the dashboard once the status says signed in', async () => {
    const { page, context } = await openApp(browser, server.url, '/account', {
      replies: { ...panelReplies(signedOut({ googleAvailable: true })), cloud_sign_in_google: account },
    });
    await steer(page, 'hold', 'cloud_sign_in_google');
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByText('Finish signing in with Google in the browser window that opened. This page updates automatically.').waitFor();
    assert.equal(await page.getByRole('form', { name: 'Sign in' }).getByLabel('Email').isDisabled(), true);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Continue with Google' }).waitFor();
    assert.equal((await calls(page, 'cloud_cancel_google_sign_in')).length, 1);

    // The user finished in the browser after all.
    await steer(page, 'reply', 'cloud_status', signedIn());
    await steer(page, 'release', 'cloud_sign_in_google');
    await page.getByText('Signed in to velmor one on this computer').waitFor();
    assert.equal((await toastTexts(page)).some((text) => text.includes('Signed in')), false, 'the late outcome is not shown');

    // A failed attempt that was not cancelled is shown under the buttons.
    await steer(page, 'reply', 'cloud_status', signedOut({ googleAvailable: true }));
    await page.reload();
    await steer(page, 'reject', 'cloud_sign_in_google', error('NetworkUnavailable', 'no network'));
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByText("You're offline — your local vault keeps working").waitFor();
    await page.getByText("Try again when you're back online.").waitFor();
    await context.close();
  });
});

describe('dashboard', () => {
  it('explains each sync outcome and refusal', async () => {
    const { page, context } = await openApp(browser, server.url, '/account', { replies: dashboardReplies() });
    await page.getByText('Pending changes').waitFor();
    await page.getByText('2 hours ago', { exact: true }).waitFor();
    const syncNow = page.getByRole('button', { name: 'Sync now' });

    await steer(page, 'hold', 'cloud_sync_vault');
    await steer(page, 'sequence', 'cloud_sync_vault', [{ value: report({ action: 'uploaded_vault', uploaded: 1 }) }]);
    await syncNow.click();
    await page.getByRole('button', { name: 'Syncing…' }).waitFor();
    await steer(page, 'release', 'cloud_sync_vault');
    await page.getByRole('status').filter({ hasText: 'Vault backed up — 1 item uploaded.' }).waitFor();
    await eventually(async () => (await toastTexts(page)).some((text) => text.includes('Vault backed up — 1 item uploaded.')), 'the toast');

    const cases = [
      [error('CloudConflict', 'the vault on the server was changed with another key'), ['Sync paused to protect your data', 'the vault on the server was changed with another key']],
      [error('VaultLocked', 'the vault is locked'), ['Unlock your vault to sync', 'Open Password Vault']],
      [error('VaultNotInitialized', 'no vault'), ['No vault on this computer yet', 'Create Velmor Vault or restore it from your account.']],
      [error('NetworkUnavailable', 'no network'), ["You're offline — your local vault keeps working"]],
      [error('CloudUnavailable', 'the service is down'), ['velmor one account unavailable']],
    ];
    for (const [refusal, texts] of cases) {
      await steer(page, 'reject', 'cloud_sync_vault', refusal);
      await syncNow.click();
      for (const text of texts) await page.getByRole('alert').filter({ hasText: text }).first().waitFor();
      assert.equal(await page.locator('main').getByText('Vault backed up — 1 item uploaded.').count(), 0, 'the earlier outcome is cleared');
    }

    await steer(page, 'sequence', 'cloud_sync_vault', [{ value: report({ action: 'restored_vault', downloaded: 4, rollbacksRejected: 2 }) }]);
    await syncNow.click();
    await page.getByText('Vault restored — 4 items downloaded. Unlock it with your master password.').first().waitFor();
    await page.getByText('2 older versions were refused.', { exact: false }).waitFor();
    await page.getByRole('status').getByRole('link', { name: 'Open Password Vault' }).click();
    await eventually(async () => page.evaluate(() => location.hash === '#/vault'), 'the link opens the vault');
    await context.close();
  });

  it('lists conflict copies only while the vault is unlocked, and restores or discards them', async () => {
    const locked = await openApp(browser, server.url, '/account', {
      replies: dashboardReplies({ cloud_status: signedIn({ conflicts: 2 }), vault_status: vaultStatus({ locked: true }) }),
    });
    await locked.page.getByText('2 local versions were kept after a conflict.').waitFor();
    await locked.page.getByRole('link', { name: 'Unlock your vault' }).waitFor();
    assert.equal(await locked.page.getByRole('list', { name: 'Conflict copies' }).count(), 0);
    assert.deepEqual(await calls(locked.page, 'vault_list_conflicts'), []);
    await locked.context.close();

    const { page, context } = await openApp(browser, server.url, '/account', {
      replies: dashboardReplies({ cloud_status: signedIn({ conflicts: 2 }), vault_restore_conflict: { id: 'i-9', title: 'Bank' }, vault_discard_conflict: null }),
    });
    const list = page.getByRole('list', { name: 'Conflict copies' });
    await list.getByText('Unreadable copy (failed integrity check)').waitFor();
    const rows = list.getByRole('listitem');
    assert.equal(await rows.nth(0).getByRole('button', { name: 'Restore copy' }).count(), 1);
    assert.equal(await rows.nth(1).getByRole('button', { name: 'Restore copy' }).count(), 0, 'an unreadable copy cannot be restored');
    await rows.nth(0).getByRole('button', { name: 'Restore copy' }).click();
    await eventually(async () => (await toastTexts(page)).some((text) => text.includes('Restored as a separate item')), 'the restore toast');
    await rows.nth(1).getByRole('button', { name: 'Discard copy' }).click();
    await eventually(async () => (await toastTexts(page)).some((text) => text.includes('Conflict copy discarded')), 'the discard toast');
    assert.deepEqual(await calls(page, 'vault_restore_conflict'), [{ id: 7 }]);
    assert.deepEqual(await calls(page, 'vault_discard_conflict'), [{ id: 8 }]);
    await context.close();
  });

  it('shows this device first and signs another one out after asking', async () => {
    const { page, context } = await openApp(browser, server.url, '/account', { replies: dashboardReplies({ cloud_revoke_session: null }) });
    const devices = page.getByRole('list', { name: 'Devices' });
    await devices.waitFor();
    const rows = devices.getByRole('listitem');
    await rows.first().getByText('ada-desktop').waitFor();
    await rows.first().getByText('This computer').waitFor();
    await rows.first().getByText('Linux · Last active just now').waitFor();
    assert.equal(await rows.first().getByRole('button', { name: /Sign out/ }).count(), 0);
    assert.deepEqual(await rows.evaluateAll((items) => items.map((item) => item.querySelector('.font-medium')?.textContent)), ['ada-desktop', "Ada's phone", 'Work laptop']);
    await rows.nth(1).getByText('iOS · Last active 2 hours ago').waitFor();

    await steer(page, 'reject', 'cloud_revoke_session', error('NetworkUnavailable', 'no network'));
    await page.getByRole('button', { name: "Sign out Ada's phone" }).click();
    const dialog = page.getByRole('dialog', { name: "Sign out of Ada's phone?" });
    await dialog.getByRole('button', { name: 'Sign out device' }).click();
    await dialog.getByText("You're offline — your local vault keeps working").waitFor();
    await dialog.getByRole('button', { name: 'Sign out device' }).click();
    await dialog.waitFor({ state: 'detached' });
    await eventually(async () => (await toastTexts(page)).some((text) => text.includes("Signed out of Ada's phone")), 'the toast');
    assert.deepEqual(await calls(page, 'cloud_revoke_session'), [{ id: 's-phone' }, { id: 's-phone' }]);
    await context.close();
  });

  it('deletes the account only after DELETE is typed exactly, sending an empty password as null', async () => {
    const { page, context } = await openApp(browser, server.url, '/account', { replies: dashboardReplies({ cloud_delete_account: null }) });
    await page.getByRole('button', { name: 'Delete account' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete velmor one account' });
    const confirm = dialog.getByRole('button', { name: 'Delete account' });
    for (const typed of ['delete', 'DELETE ', 'DELET']) {
      await dialog.getByLabel('Confirmation').fill(typed);
      assert.equal(await confirm.isDisabled(), true, typed);
    }
    await dialog.getByLabel('Confirmation').fill('DELETE');
    await steer(page, 'reject', 'cloud_delete_account', error('CloudAuth', 'Invalid request: password is incorrect'));
    await dialog.getByLabel('Account password').fill('not it');
    await confirm.click();
    await dialog.getByText('Password is incorrect').waitFor();
    assert.equal(await dialog.getByLabel('Account password').inputValue(), '');

    await steer(page, 'reply', 'cloud_status', signedOut());
    await confirm.click();
    await page.getByRole('form', { name: 'Sign in' }).waitFor();
    assert.deepEqual(await calls(page, 'cloud_delete_account'), [{ password: 'not it' }, { password: null }]);
    await eventually(async () => (await toastTexts(page)).some((text) => text.includes('velmor one account deleted')), 'the toast');
    await context.close();
  });
});
