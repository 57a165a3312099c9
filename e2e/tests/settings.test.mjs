// The Settings page in the real program, on a home of its own: the theme is
// put on the window at once and stored, a scanning size is stored, an
// extension exclusion is added, refused and removed, Advanced shows the real
// data folder and schema, and the master password of a vault made through
// the bridge is changed with the form, then used to unlock. Every section is
// saved in both colour schemes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, invokeInPage, openRoute, programPath, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const invokePath = join(dirname(programPath), 'velmor-invoke');
const OLD_MASTER = 'canary settings master 4410';
const NEW_MASTER = 'canary settings master 9921';
const SECTIONS = ['general', 'appearance', 'ai', 'privacy', 'security', 'vault', 'notifications', 'permissions', 'scanning', 'cleanup', 'exclusions', 'updates', 'advanced', 'about'];

const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const heading = (text) => By.xpath(`//h2[normalize-space()="${text}"]`);
const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);

function invoke(home, command, args) {
  const output = execFileSync(invokePath, args === undefined ? [command] : [command, JSON.stringify(args)], {
    env: { ...process.env, HOME: home },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return JSON.parse(output.toString('utf8').trim().split('\n').at(-1));
}

describe('the settings page in the real program', () => {
  let app;
  let driver;
  let home;

  const find = (locator, timeout = 10000) => driver.wait(until.elementLocated(locator), timeout);
  const click = async (locator) => (await find(locator)).click();
  const openSection = async (section, title) => {
    await openRoute(driver, `/settings?section=${section}`);
    await find(heading(title), 15000);
  };
  const isDark = () => driver.executeScript("return document.documentElement.classList.contains('dark')");

  before(async () => {
    home = useFreshHome('settings');
    app = await startApp();
    driver = app.driver;
    await find(By.css('#root > *'), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
  });

  it('puts a chosen theme on the window at once and stores it', async () => {
    await openSection('appearance', 'Appearance');
    assert.equal(await isDark(), false);
    await click(By.xpath('//*[@role="radiogroup"][@aria-label="Theme"]/button[normalize-space()="Dark"]'));
    await waitFor(isDark, 3000, 'the dark class on the window');
    await waitFor(() => invoke(home, 'get_settings').theme === 'dark', 5000, 'the stored theme');
    await setTheme(driver, 'light');
  });

  it('stores a scanning size of 2 GB', async () => {
    await openSection('scanning', 'Scanning');
    const sizes = await find(byLabel('Large file minimum size'));
    await sizes.findElement(By.xpath('./option[normalize-space()="2 GB"]')).click();
    await waitFor(() => invoke(home, 'get_settings').scanning.largeFileMinMb === 2000, 5000, 'the stored size');
  });

  it('adds an extension exclusion, keeps a refusal inside the dialog and removes it again', async () => {
    await openSection('exclusions', 'Exclusions');
    await find(byText('No exclusions'));
    await click(button('Add Exclusion'));
    await click(By.xpath('//*[@role="dialog"]//button[@role="radio"][normalize-space()="File extension"]'));
    const value = await find(By.id('exclusion-value'));
    await value.sendKeys('p$d');
    await click(By.xpath('//*[@role="dialog"]//button[normalize-space()="Add"]'));
    const refusal = await find(By.xpath('//*[@role="dialog"]//*[@role="alert"]'));
    assert.equal(await refusal.getText(), 'Extension must be 1–16 letters or digits');
    await saveScreenshot(driver, 'settings-exclusion-dialog-light.png');
    await setTheme(driver, 'dark');
    await openSection('exclusions', 'Exclusions');
    await click(button('Add Exclusion'));
    await click(By.xpath('//*[@role="dialog"]//button[@role="radio"][normalize-space()="File extension"]'));
    await saveScreenshot(driver, 'settings-exclusion-dialog-dark.png');
    await setTheme(driver, 'light');

    await openSection('exclusions', 'Exclusions');
    await click(button('Add Exclusion'));
    await click(By.xpath('//*[@role="dialog"]//button[@role="radio"][normalize-space()="File extension"]'));
    await (await find(By.id('exclusion-value'))).sendKeys('psd');
    await click(By.xpath('//*[@role="dialog"]//button[normalize-space()="Add"]'));
    await find(byText('Exclusion added'));
    await find(byText('.psd'));
    assert.deepEqual(invoke(home, 'list_exclusions').map(({ kind, value: stored }) => [kind, stored]), [['extension', 'psd']]);
    await click(byLabel('Remove exclusion .psd'));
    await find(byText('Exclusion removed'));
    await find(byText('No exclusions'));
    assert.deepEqual(invoke(home, 'list_exclusions'), []);
  });

  it('shows the data folder and the schema version of this home in Advanced', async () => {
    await openSection('advanced', 'Advanced');
    await find(byText(join(home, '.local', 'share', 'ai.velmor.one')));
    const schema = await find(By.xpath('//*[normalize-space(text())="Database schema version"]/ancestor::div[contains(@class,"border-b")][1]'));
    assert.match(await schema.getText(), /^Database schema version\s*7$/);
  });

  it('changes the master password with the form, and the vault unlocks with the new one', async () => {
    const created = await invokeInPage(driver, 'vault_create', { masterPassword: OLD_MASTER });
    assert.ok('value' in created, JSON.stringify(created));
    await openSection('vault', 'Vault');
    const form = await find(By.css('form[aria-label="Change master password"]'), 15000);
    const field = (id) => form.findElement(By.id(id));
    // A wrong current password first: refused, and all three fields emptied.
    await (await field('settings-current-master')).sendKeys('not the master password');
    await (await field('settings-new-master')).sendKeys(NEW_MASTER);
    await (await field('settings-confirm-master')).sendKeys(NEW_MASTER);
    await form.findElement(button('Change Password')).click();
    await find(By.xpath('//form//*[@role="alert"][normalize-space()="Current master password is incorrect."]'), 30000);
    for (const id of ['settings-current-master', 'settings-new-master', 'settings-confirm-master']) {
      assert.equal(await (await field(id)).getAttribute('value'), '', id);
    }
    await saveScreenshot(driver, 'settings-master-password-error-light.png');
    await setTheme(driver, 'dark');
    await openSection('vault', 'Vault');
    await saveScreenshot(driver, 'settings-master-password-dark.png');
    await setTheme(driver, 'light');
    await openSection('vault', 'Vault');

    const again = await find(By.css('form[aria-label="Change master password"]'), 15000);
    await (await again.findElement(By.id('settings-current-master'))).sendKeys(OLD_MASTER);
    await (await again.findElement(By.id('settings-new-master'))).sendKeys(NEW_MASTER);
    await (await again.findElement(By.id('settings-confirm-master'))).sendKeys(NEW_MASTER);
    await again.findElement(button('Change Password')).click();
    await find(byText('Master password changed'), 30000);

    assert.ok('value' in (await invokeInPage(driver, 'vault_lock')));
    const refused = await invokeInPage(driver, 'vault_unlock', { masterPassword: OLD_MASTER });
    assert.equal(refused.error?.kind, 'DecryptionFailed');
    const unlocked = await invokeInPage(driver, 'vault_unlock', { masterPassword: NEW_MASTER });
    assert.equal(unlocked.value?.locked, false, JSON.stringify(unlocked));
  });

  it('draws every section in both colour schemes', async () => {
    for (const theme of ['light', 'dark']) {
      await setTheme(driver, theme);
      for (const section of SECTIONS) {
        await openRoute(driver, `/settings?section=${section}`);
        await find(By.css('nav[aria-label="Settings sections"] [aria-current="page"]'), 15000);
        await new Promise((resolve) => setTimeout(resolve, 400));
        await saveScreenshot(driver, `settings-${section}-${theme}.png`);
      }
    }
    await setTheme(driver, 'light');
  });
});
