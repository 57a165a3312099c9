// The shell of the real program: a real duplicate scan followed through the
// job events into the front end's job store, and the shell in both schemes.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, invokeInPage, openRoute, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

// A link by its visible text (the driver's link-text lookup misses links
// that hold an icon besides the text).
const navLink = (label) => By.xpath(`//nav//a[normalize-space(.)="${label}"]`);

// Three copies of one 8 KiB file, one file of the same size with other
// bytes, and one too small to take part.
function writeFixture(root) {
  rmSync(root, { recursive: true, force: true });
  mkdirSync(join(root, 'nested'), { recursive: true });
  const same = Buffer.alloc(8192, 7);
  const other = Buffer.alloc(8192, 9);
  writeFileSync(join(root, 'report.pdf'), same);
  writeFileSync(join(root, 'report copy.pdf'), same);
  writeFileSync(join(root, 'nested', 'report.pdf'), same);
  writeFileSync(join(root, 'different.pdf'), other);
  writeFileSync(join(root, 'tiny.txt'), 'small');
}

describe('shell of the real program', () => {
  let app;
  let driver;
  let fixture;

  before(async () => {
    fixture = join(useFreshHome('jobs'), 'Duplicate fixture');
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
  });

  after(async () => {
    await app?.stop();
    rmSync(fixture, { recursive: true, force: true });
  });

  it('shows the sidebar and moves between pages', async () => {
    await driver.wait(until.elementLocated(navLink('Duplicates')), 10000).click();
    await waitFor(async () => (await driver.executeScript('return window.location.hash')) === '#/clean/duplicates', 5000, 'the Duplicates route');
    await driver.wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Duplicates"]')), 10000);
    await driver.findElement(navLink('Settings')).click();
    await driver.wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Settings"]')), 10000);
  });

  it('follows a real duplicate scan through its progress and finish events', async () => {
    writeFixture(fixture);
    await openRoute(driver, '/clean/duplicates');
    // What the page's own listener sees, to compare with what the store shows.
    await driver.executeScript(`
      window.__seen = [];
      window.__VELMOR__.listen('velmor://job-progress', (p) => window.__seen.push(['progress', p.jobId, p.filesScanned, p.phase]));
      window.__VELMOR__.listen('velmor://job-finished', (f) => window.__seen.push(['finished', f.jobId, f.status]));`);
    const started = await invokeInPage(driver, 'start_duplicates_scan', { options: { roots: [fixture] } });
    assert.ok('value' in started, JSON.stringify(started));
    const jobId = started.value;

    const seen = await waitFor(async () => {
      const events = await driver.executeScript('return window.__seen');
      return events.some(([type, id]) => type === 'finished' && id === jobId) ? events : null;
    }, 20000, 'the job to finish');
    const progress = seen.filter(([type, id]) => type === 'progress' && id === jobId);
    assert.ok(progress.length > 0, 'no progress event before the finish');
    assert.deepEqual(seen.at(-1), ['finished', jobId, 'completed']);
    const [, , filesScanned] = progress.at(-1);
    assert.ok(filesScanned >= 4, `files scanned: ${filesScanned}`);

    // No page started this job: the store adopts it for its kind, and the
    // Duplicates page shows its result.
    await driver.wait(until.elementLocated(By.xpath('//*[normalize-space(text())="Recommended original"]')), 10000);

    const result = await invokeInPage(driver, 'get_job_result', { jobId });
    assert.equal(result.value.length, 1);
    assert.equal(result.value[0].files.length, 3);
  });

  it('renders in the light and the dark scheme', async () => {
    await openRoute(driver, '/');
    for (const theme of ['light', 'dark']) {
      await setTheme(driver, theme);
      await waitFor(
        async () => (await driver.executeScript('return document.documentElement.classList.contains("dark")')) === (theme === 'dark'),
        5000,
        `the ${theme} scheme`,
      );
      await driver.wait(until.elementLocated(navLink('Smart Clean')), 10000);
      await driver.wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Clean. Protect. Organize."]')), 10000);
      await saveScreenshot(driver, `shell-${theme}.png`);
    }
    await setTheme(driver, 'system');
  });
});
