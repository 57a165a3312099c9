// The Protect pages in the real program: the shortcut starts a quick scan of
// a fixture home whose Downloads hold the EICAR test file; the file goes into
// quarantine, meets the back end's still-matches refusal on restore, comes
// back by typed confirmation, and after a second scan is deleted for good.
// Threat History then shows every step under Today.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { completeOnboarding, openRoute, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const EICAR = 'X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*';
const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);

async function pressQuickScan(driver) {
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('2').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
}

async function typeInto(driver, word) {
  const field = await driver.wait(until.elementLocated(byLabel('Confirmation')), 5000);
  await field.sendKeys(word);
}

describe('the Protect pages in the real program', () => {
  let app;
  let driver;
  let eicarPath;

  before(async () => {
    const home = useFreshHome('protect');
    mkdirSync(join(home, 'Downloads'), { recursive: true });
    eicarPath = join(home, 'Downloads', 'eicar.com');
    writeFileSync(eicarPath, EICAR);
    chmodSync(eicarPath, 0o640);
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
  });

  it('scans, copies the hash, quarantines, restores against the still-matches refusal and deletes', async () => {
    await driver.wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Clean. Protect. Organize."]')), 10000);
    await pressQuickScan(driver);
    try {
      await driver.wait(until.elementLocated(By.xpath('//h2[normalize-space()="1 threat found"]')), 60000);
    } catch (error) {
      await saveScreenshot(driver, 'protect-no-result.png');
      throw error;
    }
    await driver.findElement(byLabel('Threat: EICAR-Test-File'));
    await saveScreenshot(driver, 'protect-result-light.png');

    const expected = execFileSync('sha256sum', [eicarPath], { encoding: 'utf8' }).split(' ')[0];
    await driver.findElement(byLabel('Quarantine EICAR-Test-File')).click();
    await driver.wait(until.elementLocated(byText('Quarantined EICAR-Test-File')), 15000);
    assert.equal(existsSync(eicarPath), false);

    await openRoute(driver, '/protect/quarantine');
    await driver.wait(until.elementLocated(byLabel('Restore EICAR-Test-File')), 10000);
    await saveScreenshot(driver, 'protect-quarantine-light.png');
    // The scan sends no hash for this detection; the quarantine record has it.
    await driver.findElement(byLabel('Copy SHA-256 hash')).click();
    await driver.wait(until.elementLocated(byLabel('SHA-256 copied')), 5000);
    const clip = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', env: process.env });
    assert.equal(clip, expected);
    await driver.findElement(byLabel('Restore EICAR-Test-File')).click();
    // The back end's own refusal text opens the typed confirmation.
    await driver.wait(until.elementLocated(byText('This file still matches a malware signature')), 10000);
    await saveScreenshot(driver, 'protect-forced-restore-light.png');
    await typeInto(driver, 'RESTORE');
    await driver.findElement(button('Restore anyway')).click();
    await driver.wait(until.elementLocated(byText('Restored EICAR-Test-File')), 15000);
    assert.equal(readFileSync(eicarPath, 'utf8'), EICAR);
    assert.equal(statSync(eicarPath).mode & 0o777, 0o640);

    await openRoute(driver, '/protect/scan');
    await driver.wait(until.elementLocated(button('Start Quick Scan')), 10000).click();
    await driver.wait(until.elementLocated(byLabel('Quarantine EICAR-Test-File')), 60000).click();
    await waitFor(() => !existsSync(eicarPath), 15000, 'the file to leave Downloads');
    await openRoute(driver, '/protect/quarantine');
    await driver.wait(until.elementLocated(byLabel('Delete EICAR-Test-File permanently')), 10000).click();
    await typeInto(driver, 'DELETE');
    await driver.findElement(button('Delete permanently')).click();
    await driver.wait(until.elementLocated(byText('Permanently deleted EICAR-Test-File')), 15000);
    await driver.findElement(By.xpath('//button[@role="radio" and starts-with(normalize-space(.), "Deleted (")]')).click();
    await driver.wait(until.elementLocated(By.css('[aria-label="deleted items"]')), 5000);

    await openRoute(driver, '/protect/history');
    await driver.wait(until.elementLocated(By.xpath('//h2[normalize-space()="Today"]')), 10000);
    const text = await driver.findElement(By.css('main')).getText();
    for (const kind of [/scan/i, /EICAR-Test-File/, /quarantin/i, /restor/i, /delet/i]) assert.match(text, kind);
    await saveScreenshot(driver, 'protect-history-light.png');
    await setTheme(driver, 'dark');
    await driver.wait(until.elementLocated(By.xpath('//h2[normalize-space()="Today"]')), 10000);
    await saveScreenshot(driver, 'protect-history-dark.png');
    await openRoute(driver, '/protect/quarantine');
    await driver.wait(until.elementLocated(byText('Nothing in quarantine')), 10000);
    await saveScreenshot(driver, 'protect-quarantine-empty-dark.png');
    // The page started afresh with the new theme: the job store is empty, so setup shows.
    await openRoute(driver, '/protect/scan');
    await driver.wait(until.elementLocated(button('Start Quick Scan')), 10000);
    await saveScreenshot(driver, 'protect-setup-dark.png');
    await setTheme(driver, 'system');
  });
});
