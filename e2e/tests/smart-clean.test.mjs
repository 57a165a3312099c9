// Smart Clean in the real program: a real scan of a fixture home finds a
// cache folder (safe) and an old installer (review); only the cache is
// preselected, the cleanup moves it into the freedesktop Trash, and Undo from
// the toast puts every byte back. The page in both colour schemes.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { completeOnboarding, openRoute, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);

// A cache folder of two files and a disk image downloaded ten days ago; the
// bytes follow a 251-byte cycle so a file put back out of order would differ.
function writeFixture(home) {
  const cycle = (length, offset) => Buffer.from(Array.from({ length }, (_, index) => (index + offset) % 251));
  const files = {
    [join(home, '.cache', 'fixture-app', 'blobs', 'a.bin')]: cycle(300_000, 1),
    [join(home, '.cache', 'fixture-app', 'index.db')]: cycle(40_000, 7),
    [join(home, 'Downloads', 'tool-1.2.dmg')]: cycle(200_000, 3),
  };
  for (const [path, bytes] of Object.entries(files)) {
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, bytes);
  }
  const tenDaysAgo = new Date(Date.now() - 10 * 86_400_000);
  utimesSync(join(home, 'Downloads', 'tool-1.2.dmg'), tenDaysAgo, tenDaysAgo);
  return files;
}

// A second cache folder that disappears between the scan and the cleanup:
// the preview lists it struck through, with the back end's warning.
function writeVanishingCache(home) {
  const folder = join(home, '.cache', 'vanishing-app');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'data.bin'), Buffer.alloc(50_000, 5));
  return folder;
}

async function pressQuickClean(driver) {
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('1').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
}

async function checkboxState(driver, label) {
  return (await driver.findElement(byLabel(label))).getAttribute('data-state');
}

describe('Smart Clean in the real program', () => {
  let app;
  let driver;
  let home;
  let files;
  let vanishing;

  before(async () => {
    home = useFreshHome('smart-clean');
    files = writeFixture(home);
    vanishing = writeVanishingCache(home);
    const temporary = join(home, 'empty-tmp');
    mkdirSync(temporary);
    process.env.TMPDIR = temporary;
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
    delete process.env.TMPDIR;
  });

  it('finds the fixture, preselects only the safe cache, moves it to the Trash and undoes it', async () => {
    await driver.wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Clean. Protect. Organize."]')), 10000);
    await openRoute(driver, '/clean/smart');
    await driver.wait(until.elementLocated(byText("Find what's safe to clean")), 10000);
    await saveScreenshot(driver, 'smart-clean-idle-light.png');

    await pressQuickClean(driver);
    await driver.wait(until.elementLocated(byLabel('Select all items in Old Installers')), 30000);
    assert.equal(await checkboxState(driver, 'Select all items in Application Caches'), 'checked');
    assert.equal(await checkboxState(driver, 'Select all items in Old Installers'), 'unchecked');
    await saveScreenshot(driver, 'smart-clean-result-light.png');

    // The web view keeps its caches in the program's own cache folder, which
    // the scan leaves alone; WebKit's default folder is not made at all.
    assert.ok(existsSync(join(home, '.cache', 'ai.velmor.one', 'WebKit')));
    assert.equal(existsSync(join(home, '.cache', 'velmor-one')), false);
    for (const name of ['velmor-one', 'ai.velmor.one']) assert.equal((await driver.findElements(byLabel(name))).length, 0, name);
    rmSync(vanishing, { recursive: true, force: true });
    await driver.findElement(button('Review & Clean')).click();
    const confirm = await driver.wait(until.elementLocated(button('Move 1 item to Trash')), 15000);
    await driver.wait(until.elementLocated(byText('1 item(s) are protected, blocked or missing and will be skipped.')), 5000);
    await saveScreenshot(driver, 'smart-clean-dialog-light.png');
    await confirm.click();

    await driver.wait(until.elementLocated(By.xpath('//*[starts-with(normalize-space(.), "Moved 1 item to Trash · ")]')), 20000);
    const original = join(home, '.cache', 'fixture-app');
    const trashed = join(home, '.local', 'share', 'Trash', 'files', 'fixture-app');
    assert.equal(existsSync(original), false);
    assert.equal(existsSync(trashed), true);
    const info = readFileSync(join(home, '.local', 'share', 'Trash', 'info', 'fixture-app.trashinfo'), 'utf8');
    assert.match(info, /^\[Trash Info\]\n/);
    assert.match(info, /^DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/m);
    assert.ok(info.includes(`Path=${encodeURI(original)}`), info);
    // The moved cache leaves the list at once; the review item stays.
    await waitFor(async () => (await driver.findElements(byLabel('fixture-app'))).length === 0, 5000, 'the cache to leave the list');
    await saveScreenshot(driver, 'smart-clean-cleaned-light.png');

    await driver.findElement(By.xpath('//*[@data-sonner-toast]//button[normalize-space()="Undo"]')).click();
    await driver.wait(until.elementLocated(By.xpath('//*[normalize-space()="Restored 1 item to their original locations"]')), 15000);
    for (const [path, bytes] of Object.entries(files)) assert.ok(readFileSync(path).equals(bytes), path);
    assert.equal(existsSync(trashed), false);
    // The review item was never touched: still ten days old.
    const age = Date.now() - statSync(join(home, 'Downloads', 'tool-1.2.dmg')).mtimeMs;
    assert.ok(age > 9 * 86_400_000, `installer modified ${age} ms ago`);
  });

  it('looks finished in the dark scheme, and the empty state in both', async () => {
    await setTheme(driver, 'dark');
    await driver.wait(until.elementLocated(byText("Find what's safe to clean")), 10000);
    await driver.wait(until.elementLocated(By.xpath('//*[starts-with(normalize-space(.), "Last scan ")]')), 10000);
    await saveScreenshot(driver, 'smart-clean-idle-dark.png');
    vanishing = writeVanishingCache(home);
    await pressQuickClean(driver);
    await driver.wait(until.elementLocated(byLabel('Select all items in Old Installers')), 30000);
    await saveScreenshot(driver, 'smart-clean-result-dark.png');
    rmSync(vanishing, { recursive: true, force: true });
    await driver.findElement(button('Review & Clean')).click();
    await driver.wait(until.elementLocated(byText('1 item(s) are protected, blocked or missing and will be skipped.')), 15000);
    await saveScreenshot(driver, 'smart-clean-dialog-dark.png');
    await driver.findElement(button('Cancel')).click();

    // Nothing left to find once the fixture goes.
    rmSync(join(home, '.cache', 'fixture-app'), { recursive: true, force: true });
    rmSync(join(home, 'Downloads', 'tool-1.2.dmg'), { force: true });
    for (const theme of ['dark', 'light']) {
      if (theme === 'light') await setTheme(driver, 'light');
      await openRoute(driver, '/clean/smart');
      const again = await driver.wait(until.elementLocated(By.xpath('//button[normalize-space(.)="Scan again" or normalize-space(.)="Scan My Computer"]')), 10000);
      await again.click();
      await driver.wait(until.elementLocated(By.xpath('//h3[normalize-space()="Nothing to clean right now" or normalize-space()="Nothing needs cleaning"]')), 30000);
      await saveScreenshot(driver, `smart-clean-empty-${theme}.png`);
    }
    await setTheme(driver, 'system');
  });
});
