// Duplicates and Cleanup History in the real program: three identical files
// in a fixture home form one group; the two copies that are not kept go to
// the freedesktop Trash, and Cleanup History puts them back one at a time.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, openRoute, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const SIZE = 2_000_000;

// The three copies and a file of the same size with other bytes.
function writeFixture(home) {
  const bytes = Buffer.from(Array.from({ length: SIZE }, (_, index) => (index * 7 + 3) % 251));
  const copies = [join(home, 'Documents', 'report.pdf'), join(home, 'Downloads', 'report (1).pdf'), join(home, 'Desktop', 'report.pdf')];
  for (const folder of ['Documents', 'Downloads', 'Desktop', 'Pictures']) mkdirSync(join(home, folder), { recursive: true });
  for (const path of copies) writeFileSync(path, bytes);
  writeFileSync(join(home, 'Documents', 'other.bin'), Buffer.alloc(SIZE, 9));
  return { copies, bytes };
}

describe('Duplicates and Cleanup History in the real program', () => {
  let app;
  let driver;
  let home;
  let fixture;

  before(async () => {
    home = useFreshHome('duplicates');
    fixture = writeFixture(home);
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
  });

  it('finds the group, moves the two copies not kept to the Trash, and Cleanup History restores them one by one', async () => {
    await driver.wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Clean. Protect. Organize."]')), 10000);
    await openRoute(driver, '/clean/duplicates');
    await driver.wait(until.elementLocated(byText("Find copies you don't need")), 10000);
    await saveScreenshot(driver, 'duplicates-idle-light.png');
    await driver.findElement(button('Find duplicates')).click();
    await driver.wait(until.elementLocated(byText('Recommended original')), 30000);
    await saveScreenshot(driver, 'duplicates-result-light.png');

    // One group of the three copies; the other file of the same size is not in it.
    const radios = await driver.findElements(By.css('[role="radio"][aria-label^="Keep "]'));
    assert.equal(radios.length, 3);
    assert.equal((await driver.findElements(By.xpath('//*[contains(@title, "other.bin")]'))).length, 0);
    const marked = await driver.findElements(By.css('[role="checkbox"][aria-label^="Remove "]:not([aria-label^="Remove all "])[data-state="checked"]'));
    assert.equal(marked.length, 2);
    await driver.wait(until.elementLocated(By.xpath('//*[normalize-space(.)="2 items selected · 4.0 MB"]')), 5000);

    await driver.findElement(button('Review & Clean')).click();
    const confirm = await driver.wait(until.elementLocated(button('Move 2 items to Trash')), 15000);
    const acknowledge = await driver.findElements(By.css('[role="checkbox"][aria-label="I reviewed these items"]'));
    if (acknowledge.length > 0) await acknowledge[0].click();
    await saveScreenshot(driver, 'duplicates-dialog-light.png');
    await confirm.click();
    await driver.wait(until.elementLocated(By.xpath('//*[starts-with(normalize-space(.), "Moved 2 items to Trash · ")]')), 20000);
    const left = fixture.copies.filter((path) => existsSync(path));
    assert.equal(left.length, 1);
    assert.equal(readdirSync(join(home, '.local', 'share', 'Trash', 'files')).length, 2);
    // The group is down to one file and leaves the page.
    await driver.wait(until.elementLocated(byText('No duplicates found')), 10000);

    await openRoute(driver, '/clean/history');
    await driver.wait(until.elementLocated(By.xpath('//section[@aria-label="Today"]//*[normalize-space(text())="Duplicates"]')), 10000);
    const toggle = () => driver.findElement(By.css('[data-operation-id] button[aria-expanded]'));
    await (await toggle()).click();
    await saveScreenshot(driver, 'history-light.png');
    const restoreButtons = () => driver.findElements(By.css('button[aria-label^="Restore "]'));
    assert.equal((await restoreButtons()).length, 2);
    await (await restoreButtons())[0].click();
    await driver.wait(until.elementLocated(byText('Partly restored')), 15000);
    await driver.wait(until.elementLocated(By.xpath('//*[starts-with(normalize-space(text()), "Restored ")]')), 5000);
    assert.equal((await driver.findElements(By.css('button[aria-label^="Undo "]'))).length, 0);
    assert.equal(fixture.copies.filter((path) => existsSync(path)).length, 2);
    for (const path of fixture.copies.filter((entry) => existsSync(entry))) assert.ok(readFileSync(path).equals(fixture.bytes), path);

    await waitFor(async () => (await restoreButtons()).length === 1, 5000, 'one restore button left');
    await (await restoreButtons())[0].click();
    await driver.wait(until.elementLocated(By.xpath('//*[@data-operation-id]//*[normalize-space(text())="Undone"]')), 15000);
    for (const path of fixture.copies) assert.ok(readFileSync(path).equals(fixture.bytes), path);
    await saveScreenshot(driver, 'history-undone-light.png');

    await setTheme(driver, 'dark');
    await driver.wait(until.elementLocated(byText('Undone')), 5000);
    await saveScreenshot(driver, 'history-dark.png');
    await openRoute(driver, '/clean/duplicates');
    await driver.wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Duplicates"]')), 10000);
    await saveScreenshot(driver, 'duplicates-after-dark.png');
    await setTheme(driver, 'system');
  });
});
