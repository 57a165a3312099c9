// The Account page in the real program with the full-edition front end,
// against the loopback fake account service and a keyring of the test's own:
// an account is created, verified with the fake's code and signed in; a
// vault with one item is backed up with "Sync now"; the devices list this
// computer first; sign-out and sign-in again; the account is deleted and the
// vault on this computer still opens. Each panel view and the dashboard are
// saved in both colour schemes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import {
  completeOnboarding,
  fullEditionProgramPath,
  openRoute,
  saveScreenshot,
  setTheme,
  startApp,
  useFreshHome,
  waitFor,
} from '../support/app.mjs';
import { startUnlockedKeyring } from '../support/fake-gateway.mjs';

const fakeCloudPath = join(dirname(fullEditionProgramPath), 'velmor-fake-cloud');
const EMAIL = 'e2e-account@example.test';
const ACCOUNT_PASSWORD = 'account phrase 4471';
const MASTER = 'master phrase for e2e 9902';

const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const heading = (text) => By.xpath(`//*[self::h1 or self::h2 or self::h3][normalize-space()="${text}"]`);
const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const form = (name) => By.css(`form[aria-label="${name}"]`);
const accountChip = By.css('aside a[href="#/account"][aria-label]');

function filesBelow(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name));
}

// Starts the fake service; resolves once it printed where it listens.
function startFakeCloud() {
  const child = spawn(fakeCloudPath, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    createInterface({ input: child.stdout }).once('line', (line) => {
      const { url, caFile } = JSON.parse(line);
      resolve({ url, caFile, stop: () => child.kill('SIGTERM') });
    });
  });
}

// The codes the fake "e-mailed" to `email`.
function emailedCodes(cloud, email) {
  return new Promise((resolve, reject) => {
    const target = new URL(`/test/codes?email=${encodeURIComponent(email)}`, cloud.url);
    const call = request(target, { ca: readFileSync(cloud.caFile) }, (response) => {
      let body = '';
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => resolve(JSON.parse(body)));
    });
    call.once('error', reject);
    call.end();
  });
}

describe('the Account page in the full-edition program', () => {
  let app;
  let driver;
  let cloud;
  let home;

  const find = (locator, timeout = 10000) => driver.wait(until.elementLocated(locator), timeout);
  const click = async (locator) => {
    const element = await find(locator);
    await driver.wait(until.elementIsEnabled(element), 10000);
    await element.click();
  };
  // Replaces the field's text with keystrokes: WebDriver's clear() empties
  // the element without the input event a controlled field listens for.
  const type = async (id, text) => {
    const field = await find(By.id(id));
    const current = (await field.getAttribute('value')) ?? '';
    await field.sendKeys(Key.END, ...Array(current.length).fill(Key.BACK_SPACE), text);
  };
  const chipLabel = async () => (await find(accountChip)).getAttribute('aria-label');
  const shots = async (name, ready) => {
    for (const theme of ['light', 'dark']) {
      await setTheme(driver, theme);
      await ready();
      await saveScreenshot(driver, `account-${name}-${theme}.png`);
    }
    await setTheme(driver, 'light');
  };
  const signIn = async () => {
    await find(form('Sign in'), 15000);
    await type('account-signin-email', EMAIL);
    await type('account-signin-password', ACCOUNT_PASSWORD);
    await click(By.css('form[aria-label="Sign in"] button[type="submit"]'));
    await find(byText('Signed in to velmor one on this computer'), 30000);
  };

  before(async () => {
    assert.ok(existsSync(fullEditionProgramPath), `${fullEditionProgramPath} is not built`);
    assert.ok(existsSync(fakeCloudPath), `${fakeCloudPath} is not built`);
    home = useFreshHome('account');
    cloud = await startFakeCloud();
    startUnlockedKeyring();
    app = await startApp(fullEditionProgramPath, ['--service-url', cloud.url, '--ca-file', cloud.caFile]);
    driver = app.driver;
    await driver.manage().window().setRect({ width: 1280, height: 900 });
    await find(By.css('#root > *'), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
    cloud?.stop();
  });

  it('creates, verifies, signs in, backs up the vault, signs out, and deletes the account', async () => {
    await openRoute(driver, '/account');
    await find(form('Sign in'), 15000);
    assert.equal(await (await find(button('Continue with Google'))).isEnabled(), false);
    await find(byText("Google sign-in isn't configured in this build"));
    await find(byText('Coming soon'));
    assert.equal(await chipLabel(), 'Sign in to velmor one');
    await shots('sign-in', () => find(form('Sign in'), 15000));

    // Create the account; the fake hands out the code it "e-mailed".
    await click(By.xpath('//*[@role="radio"][normalize-space()="Create account"]'));
    await type('account-signup-email', EMAIL);
    await type('account-signup-password', ACCOUNT_PASSWORD);
    await click(By.css('form[aria-label="Create account"] button[type="submit"]'));
    await find(form('Verify email'), 30000);
    await find(button('Resend in 60s'));
    await saveScreenshot(driver, 'account-verify-light.png');
    const { verification } = await emailedCodes(cloud, EMAIL);
    assert.ok(verification.length > 0);
    await type('account-verify-code', verification);
    await click(button('Verify email'));
    await find(byText('Email verified'), 30000);

    // The forgotten-password views, without resetting anything.
    await find(form('Sign in'));
    assert.equal(await (await find(By.id('account-signin-email'))).getAttribute('value'), EMAIL);
    await click(button('Forgot password?'));
    await find(form('Forgot password'));
    await saveScreenshot(driver, 'account-forgot-light.png');
    await click(button('Send reset code'));
    await find(form('Reset password'), 30000);
    await saveScreenshot(driver, 'account-reset-light.png');
    await click(button('Back'));
    await click(button('Back'));

    await signIn();
    await waitFor(async () => (await chipLabel()) === `${EMAIL} · Not synced yet`, 15000, 'the chip to show the account');

    // A vault with one item, backed up.
    await openRoute(driver, '/vault');
    await (await find(By.id('vault-new-master'), 15000)).sendKeys(MASTER);
    await (await find(By.id('vault-confirm-master'))).sendKeys(MASTER);
    await click(button('Create Vault'));
    await find(byText('Add your first login'), 30000);
    await click(button('New Item'));
    await click(By.xpath('//*[@role="menuitem"][normalize-space()="Login"]'));
    await find(heading('New Login'));
    const title = await find(By.xpath('//label[normalize-space()="Title"]'));
    await driver.findElement(By.id(await title.getAttribute('for'))).sendKeys('Example account');
    await click(button('Add Login'));
    await find(By.xpath('//*[@role="listbox"]//*[normalize-space()="Example account"]'), 15000);

    await openRoute(driver, '/account');
    await click(button('Sync now'));
    await find(By.xpath('//main//*[normalize-space()="Vault backed up — 1 item uploaded."]'), 60000);
    await waitFor(async () => (await chipLabel()) === `${EMAIL} · Vault synced`, 15000, 'the chip to show the sync');
    const devices = await find(By.css('ul[aria-label="Devices"]'), 15000);
    const rows = await devices.findElements(By.css('li'));
    assert.ok(rows.length >= 1);
    assert.match(await rows[0].getText(), /This computer/);
    assert.match(await rows[0].getText(), /Linux · Last active/);
    assert.equal((await rows[0].findElements(By.css('button'))).length, 0, 'no sign-out for this computer');
    await shots('dashboard', () => find(By.css('ul[aria-label="Devices"]'), 15000));

    // Sign out, then in again.
    await click(button('Sign out'));
    await find(form('Sign in'), 30000);
    await waitFor(async () => (await chipLabel()) === 'Sign in to velmor one', 15000, 'the chip to show signed out');
    await signIn();

    // Delete with DELETE typed; the panel comes back.
    await click(button('Delete account'));
    const dialog = await find(By.css('[role="dialog"]'));
    await saveScreenshot(driver, 'account-delete-light.png');
    await dialog.findElement(By.id('account-delete-password')).sendKeys(ACCOUNT_PASSWORD);
    await dialog.findElement(By.css('[aria-label="Confirmation"]')).sendKeys('DELETE');
    await click(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="Delete account"]'));
    await find(byText('velmor one account deleted'), 30000);
    await find(form('Sign in'), 30000);
    await shots('signed-out-after-delete', () => find(form('Sign in'), 15000));

    // The vault on this computer still opens with its master password.
    await openRoute(driver, '/vault');
    await click(button('Lock'));
    await (await find(By.id('vault-unlock-master'), 15000)).sendKeys(MASTER);
    await click(button('Unlock'));
    await find(By.xpath('//*[@role="listbox"]//*[normalize-space()="Example account"]'), 30000);

    // The account password reached no file under the home: database, WAL, log.
    const files = filesBelow(home);
    assert.ok(files.some((file) => file.endsWith('/velmor.db')), files.join('\n'));
    const holding = files.filter((file) => readFileSync(file).includes(ACCOUNT_PASSWORD));
    assert.deepEqual(holding, []);
  });
});
