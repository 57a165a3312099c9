// Old Files and Developer Clean in the real program: files whose times were
// set 400 days back are listed under "1 year"; a project's node_modules and
// the npm cache are listed under Node.js, cleaned to the Trash and put back
// by Undo.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { clickWhenSettled, completeOnboarding, invokeInPage, openRoute, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const row = (name) => By.xpath(`//*[@role="row" and @aria-label="${name}"]`);

function write(path, bytes, daysBack = 0) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, Buffer.alloc(bytes, 7));
  if (daysBack > 0) {
    const then = new Date(Date.now() - daysBack * 86_400_000);
    utimesSync(path, then, then);
  }
}

describe('Old Files and Developer Clean in the real program', () => {
  let app;
  let driver;
  let home;

  before(async () => {
    home = useFreshHome('old-dev');
    write(join(home, 'Documents', 'old-report.pdf'), 2_000_000, 400);
    write(join(home, 'Downloads', 'old-archive.zip'), 1_500_000, 400);
    write(join(home, 'Downloads', 'old-tiny.txt'), 10_000, 400);
    write(join(home, 'Desktop', 'fresh.pdf'), 2_000_000);
    write(join(home, 'projects', 'web', 'package.json'), 20);
    write(join(home, 'projects', 'web', 'node_modules', 'left-pad', 'index.js'), 300_000);
    write(join(home, '.npm', '_cacache', 'content-v2', 'blob'), 400_000);
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
    const current = await invokeInPage(driver, 'get_settings');
    const scanning = { ...current.value.scanning, developerProjectRoots: [join(home, 'projects')] };
    await invokeInPage(driver, 'update_settings', { settings: { ...current.value, scanning } });
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
  });

  it('Old Files with 1 year lists exactly the old files of 1 MB or more', async () => {
    await openRoute(driver, '/clean/old-files');
    await driver.wait(until.elementLocated(By.xpath('//*[@role="radio" and normalize-space()="1 year"]')), 10000).click();
    await driver.findElement(button('Find old files')).click();
    await driver.wait(until.elementLocated(row('old-report.pdf')), 30000);
    await driver.findElement(row('old-archive.zip'));
    assert.equal((await driver.findElements(row('old-tiny.txt'))).length, 0);
    assert.equal((await driver.findElements(row('fresh.pdf'))).length, 0);
    await saveScreenshot(driver, 'old-files-results-light.png');
  });

  it('Developer Clean lists node_modules and the npm cache under Node.js, cleans them and Undo restores them', async () => {
    await openRoute(driver, '/clean/developer');
    await driver.wait(until.elementLocated(button('Scan developer files')), 10000).click();
    await driver.wait(until.elementLocated(By.xpath('//h2[normalize-space()="Node.js"]')), 60000);
    await saveScreenshot(driver, 'developer-results-light.png');
    await driver.findElement(button('Deselect all')).click();
    const targets = [join(home, 'projects', 'web', 'node_modules'), join(home, '.npm', '_cacache')];
    const section = await driver.findElement(By.xpath('//section[@aria-label="Node.js"]'));
    for (const box of await section.findElements(By.css('button[role="checkbox"][aria-label^="Select all items in"]'))) await box.click();
    await driver.findElement(button('Review & Clean')).click();
    const confirm = await driver.wait(until.elementLocated(By.xpath('//button[starts-with(normalize-space(.), "Move ") and contains(., "to Trash")]')), 15000);
    const acknowledge = await driver.findElements(byLabel('I reviewed these items'));
    if (acknowledge.length > 0) await acknowledge[0].click();
    await confirm.click();
    await driver.wait(until.elementLocated(By.xpath('//*[starts-with(normalize-space(.), "Moved ") and contains(., "to Trash · ")]')), 30000);
    for (const target of targets) assert.equal(existsSync(target), false, target);
    await clickWhenSettled(driver, await driver.findElement(By.xpath('//*[@data-sonner-toast]//button[normalize-space()="Undo"]')));
    await driver.wait(until.elementLocated(By.xpath('//*[starts-with(normalize-space(), "Restored ")]')), 15000);
    for (const target of targets) assert.equal(existsSync(target), true, target);
    await setTheme(driver, 'dark');
    await openRoute(driver, '/clean/developer');
    await driver.wait(until.elementLocated(button('Scan developer files')), 10000);
    await saveScreenshot(driver, 'developer-options-after-dark.png');
  });
});
