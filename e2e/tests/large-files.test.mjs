// Large Files in the real program: a fixture folder of two 6 MB files and a
// small one, found with the custom size the settings carry; one file is
// protected (a path exclusion), the other goes to the freedesktop Trash. The
// page in both colour schemes.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, invokeInPage, openRoute, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const row = (name) => By.xpath(`//*[@role="row" and @aria-label="${name}"]`);

describe('Large Files in the real program', () => {
  let app;
  let driver;
  let folder;

  before(async () => {
    const home = useFreshHome('large-files');
    folder = join(home, 'big');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'first.bin'), Buffer.alloc(6_000_000, 1));
    writeFileSync(join(folder, 'second.bin'), Buffer.alloc(6_000_000, 2));
    writeFileSync(join(folder, 'small.bin'), Buffer.alloc(1_000_000, 3));
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
    const current = await invokeInPage(driver, 'get_settings');
    const scanning = { ...current.value.scanning, largeFileRoots: [folder], largeFileMinMb: 5 };
    const saved = await invokeInPage(driver, 'update_settings', { settings: { ...current.value, scanning } });
    assert.ok(!('error' in saved), JSON.stringify(saved.error));
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
  });

  it('opens on Custom 5, finds the 6 MB files, protects one and moves the other to the Trash', async () => {
    await openRoute(driver, '/clean/large-files');
    const custom = await driver.wait(until.elementLocated(byLabel('Custom minimum size in megabytes')), 10000);
    assert.equal(await custom.getAttribute('value'), '5');
    await saveScreenshot(driver, 'large-files-options-light.png');
    await driver.findElement(button('Find large files')).click();
    await driver.wait(until.elementLocated(row('second.bin')), 30000);
    await driver.findElement(row('first.bin'));
    assert.equal((await driver.findElements(row('small.bin'))).length, 0);
    await driver.wait(until.elementLocated(By.xpath('//*[normalize-space()="2 files · 12.0 MB total"]')), 5000);

    await driver.findElement(row('first.bin')).findElement(byLabel('Protect (never clean)')).click();
    await driver.wait(until.elementLocated(By.css('[aria-label^="Select first.bin is not selectable"]')), 10000);
    const exclusions = await invokeInPage(driver, 'list_exclusions');
    assert.ok(exclusions.value.some((exclusion) => exclusion.kind === 'path' && exclusion.value === join(folder, 'first.bin')), JSON.stringify(exclusions));

    await driver.findElement(byLabel('Select second.bin')).click();
    await saveScreenshot(driver, 'large-files-results-light.png');
    await driver.findElement(button('Review & Clean')).click();
    const confirm = await driver.wait(until.elementLocated(button('Move 1 item to Trash')), 15000);
    // A personal file is at review level: the dialog asks for the acknowledgement.
    await driver.findElement(byLabel('I reviewed these items')).click();
    await saveScreenshot(driver, 'large-files-dialog-light.png');
    await confirm.click();
    await driver.wait(until.elementLocated(By.xpath('//*[starts-with(normalize-space(.), "Moved 1 item to Trash · ")]')), 20000);
    assert.equal(existsSync(join(folder, 'second.bin')), false);
    assert.equal(existsSync(join(process.env.HOME, '.local', 'share', 'Trash', 'files', 'second.bin')), true);
    assert.equal(existsSync(join(folder, 'first.bin')), true);
    await waitFor(async () => (await driver.findElements(row('second.bin'))).length === 0, 5000, 'the cleaned file to leave the list');

    // A new scan in the dark scheme: the protected file is listed as protected.
    await setTheme(driver, 'dark');
    await openRoute(driver, '/clean/large-files');
    await driver.wait(until.elementLocated(button('Find large files')), 10000).click();
    await driver.wait(until.elementLocated(By.css('[aria-label^="Select first.bin is not selectable"]')), 30000);
    await saveScreenshot(driver, 'large-files-results-dark.png');
  });

  it('Old Files and Developer Clean open in both schemes', async () => {
    for (const theme of ['dark', 'light']) {
      await setTheme(driver, theme);
      await openRoute(driver, '/clean/old-files');
      await driver.wait(until.elementLocated(button('Find old files')), 10000);
      await saveScreenshot(driver, `old-files-options-${theme}.png`);
      await openRoute(driver, '/clean/developer');
      await driver.wait(until.elementLocated(button('Scan developer files')), 10000);
      await saveScreenshot(driver, `developer-options-${theme}.png`);
    }
  });
});
