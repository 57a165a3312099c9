// The vault pages in the real program with the full-edition front end: a
// vault is created through the gate, a login added through the editor, its
// password revealed and copied (read back from the X clipboard with its
// concealed-password hint), the vault locked, a wrong password refused and
// the right one accepted, the item deleted. Neither password reaches a file
// under the home folder. Each page is saved in both colour schemes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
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
} from '../support/app.mjs';

const MASTER = 'canary master phrase 7319';
const ITEM_PASSWORD = 'canary-item-pw-5521!';
const TOTP_SECRET = 'JBSWY3DPEHPK3PXP';

const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const heading = (text) => By.xpath(`//*[self::h1 or self::h2 or self::h3][normalize-space()="${text}"]`);
const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);

function readClipboard(target) {
  const args = ['-selection', 'clipboard', '-o'];
  if (target) args.push('-t', target);
  return execFileSync('xclip', args, { encoding: 'utf8', env: process.env });
}

// Every regular file below `folder`, for the search for leaked secrets.
function filesBelow(folder) {
  const files = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) files.push(...filesBelow(path));
    else if (entry.isFile()) files.push(path);
  }
  return files;
}

describe('the vault pages in the full-edition program', () => {
  let app;
  let driver;
  let home;

  const find = (locator, timeout = 10000) => driver.wait(until.elementLocated(locator), timeout);
  const click = async (locator) => (await find(locator)).click();
  // The input a visible label names (the page's own label-for pairs).
  const field = async (label) => {
    const labelElement = await find(By.xpath(`//label[normalize-space()="${label}"]`));
    return driver.findElement(By.id(await labelElement.getAttribute('for')));
  };
  const shot = (name, theme) => saveScreenshot(driver, `vault-${name}-${theme}.png`);
  const pageShown = async () => {
    // The page frame's title, or the gate's, once the route has drawn.
    await find(By.css('main h1'), 15000);
  };

  before(async () => {
    assert.ok(
      existsSync(fullEditionProgramPath),
      `${fullEditionProgramPath} is not built: scripts/build-frontend builds ui/dist-full, then cmake --build`,
    );
    home = useFreshHome('vault-pages');
    app = await startApp(fullEditionProgramPath);
    driver = app.driver;
    await find(By.css('#root > *'), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
  });

  it('creates, adds, reveals, copies, locks, unlocks and deletes without a secret reaching a file', async () => {
    await openRoute(driver, '/vault/passkeys');
    await pageShown();
    await shot('passkeys', 'light');
    await openRoute(driver, '/vault');
    await find(heading('Create Velmor Vault'));
    await shot('create', 'light');
    await setTheme(driver, 'dark');
    await find(heading('Create Velmor Vault'));
    await shot('create', 'dark');
    await openRoute(driver, '/vault/passkeys');
    await pageShown();
    await shot('passkeys', 'dark');
    await setTheme(driver, 'light');
    await openRoute(driver, '/vault');

    // Create through the gate.
    await (await find(By.id('vault-new-master'))).sendKeys(MASTER);
    await (await find(By.id('vault-confirm-master'))).sendKeys(MASTER);
    await find(byText('Passwords match'));
    await click(button('Create Vault'));
    await find(byText('Velmor Vault created'), 30000);
    await find(byText('Add your first login'), 15000);
    await shot('empty', 'light');

    // A login with a password and a one-time secret through the editor.
    await click(button('New Item'));
    await click(By.xpath('//*[@role="menuitem"][normalize-space()="Login"]'));
    await find(heading('New Login'));
    await (await field('Title')).sendKeys('Example account');
    await (await field('Username or email')).sendKeys('alice@example.com');
    await (await field('Password')).sendKeys(ITEM_PASSWORD);
    await (await field('Websites')).sendKeys('https://example.com');
    await (await field('One-time password secret')).sendKeys(TOTP_SECRET);
    await shot('editor', 'light');
    await click(byLabel('Generate password'));
    await find(byLabel('Password length'));
    await shot('generator', 'light');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await click(button('Add Login'));
    await find(By.xpath('//*[@role="listbox"]//*[normalize-space()="Example account"]'), 15000);
    // The one-time code shows without a reveal.
    await find(byText('One-time code'));

    // Reveal, then copy: the clipboard holds the value and the concealed hint.
    await click(byLabel('Reveal password'));
    await find(By.xpath(`//*[normalize-space(text())="${ITEM_PASSWORD}"]`));
    await shot('detail', 'light');
    await click(byLabel('Copy password'));
    await find(byText('Password copied'));
    await find(By.xpath('//*[starts-with(normalize-space(text()), "Copied — clears in ")]'));
    assert.equal(readClipboard(), ITEM_PASSWORD);
    assert.match(readClipboard('TARGETS'), /x-kde-passwordManagerHint/);
    assert.equal(readClipboard('x-kde-passwordManagerHint'), 'secret');

    // Lock; the unlock form refuses a wrong password and takes the right one.
    await click(button('Lock'));
    await find(heading('Velmor Vault is locked'));
    await shot('locked', 'light');
    await setTheme(driver, 'dark');
    await find(heading('Velmor Vault is locked'));
    await shot('locked', 'dark');
    await (await find(By.id('vault-unlock-master'))).sendKeys('not the master password');
    await click(button('Unlock'));
    await find(byText('Incorrect master password'), 30000);
    assert.equal(await (await find(By.id('vault-unlock-master'))).getAttribute('value'), '');
    // The first failure brings a short wait before the next try.
    await driver.wait(async () => (await driver.findElement(By.id('vault-unlock-master')).isEnabled()), 15000);
    await (await find(By.id('vault-unlock-master'))).sendKeys(MASTER);
    await click(button('Unlock'));
    await find(By.xpath('//*[@role="listbox"]//*[normalize-space()="Example account"]'), 30000);
    await click(By.xpath('//*[@role="listbox"]//*[normalize-space()="Example account"]'));
    await find(byLabel('Reveal password'));
    await shot('detail', 'dark');

    await click(button('New Item'));
    await click(By.xpath('//*[@role="menuitem"][normalize-space()="Login"]'));
    await find(heading('New Login'));
    await shot('editor', 'dark');
    await click(byLabel('Generate password'));
    await find(byLabel('Password length'));
    await shot('generator', 'dark');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await click(button('Cancel'));

    // The delete confirmation in both schemes; the light one is cancelled.
    await setTheme(driver, 'light');
    await click(byLabel('Delete item'));
    await find(heading('Delete “Example account”?'));
    await shot('delete', 'light');
    await click(button('Cancel'));
    await setTheme(driver, 'dark');

    // Delete through the confirmation.
    await click(byLabel('Delete item'));
    await find(heading('Delete “Example account”?'));
    await shot('delete', 'dark');
    await click(By.xpath('//*[@role="alertdialog" or @role="dialog"]//button[normalize-space(.)="Delete item"]'));
    await find(byText('Add your first login'), 15000);
    await shot('empty', 'dark');

    // The one-kind pages, in both schemes.
    for (const theme of ['dark', 'light']) {
      await setTheme(driver, theme);
      await openRoute(driver, '/vault/notes');
      await find(byText('Add your first secure note'), 15000);
      await shot('notes', theme);
      await openRoute(driver, '/vault/identities');
      await find(byText('Add your first identity'), 15000);
      await shot('identities', theme);
    }

    // Nothing under the home folder holds either password: database, WAL, log.
    const files = filesBelow(home);
    assert.ok(files.some((file) => file.endsWith('/velmor.db')), files.join('\n'));
    assert.ok(files.some((file) => /\/logs\/velmor\.log/.test(file)), files.join('\n'));
    const leaks = [];
    for (const file of files) {
      if (statSync(file).size > 64 * 1024 * 1024) continue;
      const content = readFileSync(file);
      for (const secret of [MASTER, ITEM_PASSWORD, TOTP_SECRET]) {
        if (content.includes(secret)) leaks.push(`${file}: ${secret === MASTER ? 'master' : 'item'} secret`);
      }
    }
    assert.deepEqual(leaks, []);
  });
});
