// The Home page, the Privacy Center and the Permissions page in the real
// program, on a fixture home scanned before launch (Smart Clean and
// Duplicates through velmor-invoke) with two transmissions in its ledger.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, openRoute, programPath, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const invokePath = join(dirname(programPath), 'velmor-invoke');
const SLOGAN = 'Clean. Protect. Organize.';
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const startsWithText = (text) => By.xpath(`//*[starts-with(normalize-space(.), "${text}") and not(*[starts-with(normalize-space(.), "${text}")])]`);

function invoke(home, command, args) {
  const output = execFileSync(invokePath, args === undefined ? [command] : [command, JSON.stringify(args)], {
    env: { ...process.env, HOME: home },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return JSON.parse(output.toString());
}

// A cache the Smart Clean finds, two copies for Duplicates, then both scans
// and two ledger rows, as a feature that sends data would record them.
function prepareHome(home) {
  for (const folder of ['Documents', 'Downloads', 'Desktop', '.cache/thumbnails/large']) mkdirSync(join(home, folder), { recursive: true });
  writeFileSync(join(home, '.cache', 'thumbnails', 'large', 'old.png'), Buffer.alloc(300_000, 7));
  const copy = Buffer.from(Array.from({ length: 2_000_000 }, (_, index) => (index * 13 + 5) % 251));
  writeFileSync(join(home, 'Documents', 'report.pdf'), copy);
  writeFileSync(join(home, 'Downloads', 'report (1).pdf'), copy);
  invoke(home, 'start_smart_scan');
  invoke(home, 'start_duplicates_scan', { options: { roots: [home] } });
  const stamp = new Date(Date.now() - 3_600_000).toISOString();
  const database = join(home, '.local', 'share', 'ai.velmor.one', 'velmor.db');
  execFileSync('sqlite3', [
    database,
    `INSERT INTO privacy_events(id, kind, destination, fields_json, byte_count, purpose, created_at) VALUES
      ('ledger-ai', 'ai_request', 'api.velmor.invalid', '["storage.totals","scan.summary"]', 1800, 'Answer a question', '${stamp}'),
      ('ledger-breach', 'breach_check', 'breach.velmor.invalid', '["sha1.prefix"]', 5, 'Check a password', '${stamp}');`,
  ]);
  return { summary: invoke(home, 'get_home_summary'), health: invoke(home, 'get_health_report') };
}

const texts = async (elements) => Promise.all(elements.map((element) => element.getText()));

describe('Home, Privacy Center and Permissions in the real program', () => {
  let app;
  let driver;
  let expected;

  before(async () => {
    const home = useFreshHome('home-pages');
    expected = prepareHome(home);
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
  });

  it('Home: the fresh scan in the meta line, the recommendations in the back end order, the real storage job and health dialog', async () => {
    assert.ok(expected.summary.recommendations.length >= 2, 'the fixture gives at least two recommendations');
    await driver.wait(until.elementLocated(By.xpath(`//main//h1[normalize-space()="${SLOGAN}"]`)), 10000);
    const meta = await driver.wait(until.elementLocated(startsWithText('File System · ')), 10000);
    assert.match(await meta.getText(), /^File System · .+ free of .+ · last scan (just now|\d+ minutes? ago) · shield scan recommended$/);
    const titles = () => driver.findElements(By.css('main ol > li button > span:nth-child(2) > span:first-child'));
    const shown = async () => Promise.all((await titles()).map((title) => title.getAttribute('textContent')));
    const wanted = expected.summary.recommendations.map((entry) => entry.title);
    await waitFor(async () => (await shown()).length === wanted.length, 10000, 'the recommendations');
    assert.deepEqual(await shown(), wanted);
    await saveScreenshot(driver, 'home-after-scans-light.png');

    await (await titles())[1].click();
    const route = expected.summary.recommendations[1].route;
    await waitFor(async () => (await driver.executeScript('return location.hash')) === `#${route}`, 10000, `the page ${route}`);
    await openRoute(driver, '/');

    await (await driver.wait(until.elementLocated(button('Break It Down')), 10000)).click();
    const legend = await driver.wait(until.elementLocated(By.css('ul[aria-label="Storage categories"]')), 60000);
    assert.ok((await legend.findElements(By.css('li'))).length >= 1);
    await driver.wait(until.elementLocated(button('Measure Again')), 10000);
    await saveScreenshot(driver, 'home-breakdown-light.png');

    await driver.findElement(By.xpath('//button[starts-with(normalize-space(.), "Computer Health")]')).click();
    const dialog = await driver.wait(until.elementLocated(By.css('[role="dialog"]')), 5000);
    const labels = await texts(await dialog.findElements(By.css('li[aria-label] > div > span:first-child')));
    assert.deepEqual(labels, expected.health.categories.map((category) => category.label));
    await saveScreenshot(driver, 'home-health-light.png');
    await setTheme(driver, 'dark');
    await driver.wait(until.elementLocated(By.css('ul[aria-label="Storage categories"]')), 10000);
    await saveScreenshot(driver, 'home-dark.png');
    await driver.findElement(By.xpath('//button[starts-with(normalize-space(.), "Computer Health")]')).click();
    await driver.wait(until.elementLocated(By.css('[role="dialog"]')), 5000);
    await saveScreenshot(driver, 'home-health-dark.png');
    await setTheme(driver, 'light');
  });

  it('Privacy Center: the two ledger rows with their fields, one AI request and one breach check', async () => {
    await openRoute(driver, '/privacy');
    const table = await driver.wait(until.elementLocated(By.css('table')), 10000);
    const rows = await table.findElements(By.css('tbody tr'));
    const cells = await Promise.all(
      rows.map(async (row) => {
        const [what, destination, , size] = await texts(await row.findElements(By.css('td')));
        return [what, destination, (await texts(await row.findElements(By.css('td code')))).join(' '), size];
      }),
    );
    assert.deepEqual(
      cells.sort(),
      [
        ['AI request', 'api.velmor.invalid', 'storage.totals scan.summary', '1.8 KB'],
        ['Password breach check', 'breach.velmor.invalid', 'sha1.prefix', '5 B'],
      ],
    );
    const counter = (label) => driver.findElement(By.xpath(`//div[normalize-space(text())="${label}"]/preceding-sibling::div[1]`)).getText();
    assert.equal(await counter('AI requests'), '1');
    assert.equal(await counter('Breach checks'), '1');
    assert.equal(await counter('Data sent'), '1.8 KB');
    await saveScreenshot(driver, 'privacy-light.png');
    await setTheme(driver, 'dark');
    await driver.wait(until.elementLocated(By.css('table')), 10000);
    await saveScreenshot(driver, 'privacy-dark.png');
    await setTheme(driver, 'light');
  });

  it('Permissions: the five entries with their Linux states, Check again, and no Open Settings where Linux has no page', async () => {
    await openRoute(driver, '/privacy/permissions');
    await driver.wait(until.elementLocated(startsWithText('Checked ')), 10000);
    const names = async () => driver.findElements(By.css('main [role="group"]')).then((groups) => Promise.all(groups.map((group) => group.getAttribute('aria-label'))));
    const listed = await names();
    assert.equal(listed.length, 5);
    assert.equal(listed[0], 'Full Disk Access');
    const summary = await driver.findElement(By.xpath('//p[contains(., "Checking never triggers a system prompt.")]')).getText();
    assert.match(summary, /^(\d+ of \d+ checkable permissions? granted\.|No permissions could be checked automatically\.) Checking never triggers a system prompt\.$/);

    await driver.findElement(button('Check again')).click();
    await driver.wait(until.elementIsEnabled(driver.findElement(button('Check again'))), 10000);
    assert.deepEqual(await names(), listed);

    // Linux has no file-access switch and the test session no desktop with a notifications page: no dead button.
    assert.equal((await driver.findElements(By.css('main [role="group"] button'))).length, 0);
    await saveScreenshot(driver, 'permissions-light.png');
    await setTheme(driver, 'dark');
    await driver.wait(until.elementLocated(startsWithText('Checked ')), 10000);
    await saveScreenshot(driver, 'permissions-dark.png');
    await setTheme(driver, 'system');
  });
});
