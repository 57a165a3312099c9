// The organizer in the real program (full edition) with a home whose
// Downloads folder the desktop named in French: a rule plan names that
// folder, the moves land in kind folders without overwriting anything, Undo
// in the toast puts every file back, and Cleanup History lists the run. An
// AI plan from a loopback fake of the gateway lists a move into ~/Library as
// not included and moves the others.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  clickWhenSettled,
  completeOnboarding,
  fullEditionProgramPath,
  invokeInPage,
  openRoute,
  saveScreenshot,
  setTheme,
  startApp,
  useFreshHome,
} from '../support/app.mjs';
import { startFakeGateway, startUnlockedKeyring } from '../support/fake-gateway.mjs';

const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);

function write(path, text) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
}

// The gateway's organizer route: each listed file goes where `destinations`
// says (by file name).
function organizerRoute(destinations) {
  return {
    '/v1/organizer/plan': (sent) => ({
      summary: 'Invoices go to Finance.',
      operations: sent.files
        .filter((file) => Object.hasOwn(destinations, file.name))
        .map((file) => ({ fileId: file.fileId, destinationFolder: destinations[file.name], reason: `Asked for ${file.name}`, confidence: 0.9 })),
    }),
  };
}

describe('the organizer in the full-edition program', () => {
  let app;
  let driver;
  let home;
  let downloads;
  let gateway;
  const destinations = {};

  const find = (locator, timeout = 15000) => driver.wait(until.elementLocated(locator), timeout);
  const click = async (locator) => (await find(locator)).click();
  const shot = (name) => saveScreenshot(driver, `organizer-${name}.png`);

  before(async () => {
    assert.ok(existsSync(fullEditionProgramPath), `${fullEditionProgramPath} is not built`);
    home = useFreshHome('organizer');
    downloads = join(home, 'Téléchargements');
    write(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n');
    write(join(downloads, 'report.pdf'), 'the loose report');
    write(join(downloads, 'Documents', 'report.pdf'), 'the report already filed');
    write(join(downloads, 'holiday.jpg'), 'jpeg bytes');
    write(join(downloads, 'backup.zip'), 'zip bytes');
    gateway = await startFakeGateway(home, organizerRoute(destinations));
    startUnlockedKeyring();
    app = await startApp(fullEditionProgramPath, ['--service-url', gateway.url, '--ca-file', gateway.cert]);
    driver = app.driver;
    await find(By.css('#root > *'), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
    await gateway?.close();
  });

  it('organizes the localised Downloads by rules, undoes it from the toast, and lists the run in Cleanup History', async () => {
    await openRoute(driver, '/organize/downloads');
    await find(byText('Tidy loose files in ~/Téléchargements into clear folders. Every move is previewed first and can be undone.'));
    await click(button('Create rule-based plan'));
    await find(By.xpath('//*[normalize-space()="3 ready to move"]'), 30000);
    await find(byText('Renamed to avoid overwriting'));
    await shot('rules-plan-light');
    await click(button('Review & organize'));
    await find(By.xpath('//*[@role="dialog"]//*[normalize-space()="Organize ~/Téléchargements?"]'));
    await shot('dialog-light');
    await click(button('Move 3 files'));
    await find(By.xpath('//h3[normalize-space()="Organized 3 files"]'), 30000);

    assert.equal(readFileSync(join(downloads, 'Documents', 'report.pdf'), 'utf8'), 'the report already filed');
    assert.equal(readFileSync(join(downloads, 'Documents', 'report 2.pdf'), 'utf8'), 'the loose report');
    assert.equal(existsSync(join(downloads, 'Images', 'holiday.jpg')), true);
    assert.equal(existsSync(join(downloads, 'Archives', 'backup.zip')), true);
    for (const name of ['report.pdf', 'holiday.jpg', 'backup.zip']) assert.equal(existsSync(join(downloads, name)), false, name);
    await shot('done-light');

    await clickWhenSettled(driver, await find(By.xpath('//*[@data-sonner-toast]//button[normalize-space()="Undo"]')));
    await find(By.xpath('//h3[normalize-space()="Organizing undone"]'), 30000);
    assert.equal(readFileSync(join(downloads, 'report.pdf'), 'utf8'), 'the loose report');
    assert.equal(existsSync(join(downloads, 'holiday.jpg')), true);
    assert.equal(existsSync(join(downloads, 'backup.zip')), true);
    assert.equal(existsSync(join(downloads, 'Documents', 'report 2.pdf')), false);
    assert.equal(readFileSync(join(downloads, 'Documents', 'report.pdf'), 'utf8'), 'the report already filed');

    await openRoute(driver, '/clean/history');
    await find(By.xpath('//*[normalize-space(text())="Organize"]'), 15000);
    await shot('history-light');
  });

  it('moves what an AI plan proposes, except a move into ~/Library, which is listed as not included', async () => {
    const current = await invokeInPage(driver, 'get_settings');
    await invokeInPage(driver, 'update_settings', { settings: { ...current.value, privacyMode: 'metadata_ai', aiProvider: 'velmor' } });
    write(join(downloads, 'invoice-march.pdf'), 'invoice');
    write(join(downloads, 'invoice-april.pdf'), 'invoice');
    write(join(downloads, 'prefs.conf'), 'settings');
    Object.assign(destinations, {
      'invoice-march.pdf': '~/Téléchargements/Finance',
      'invoice-april.pdf': '~/Téléchargements/Finance',
      'prefs.conf': '~/Library',
    });

    await setTheme(driver, 'dark');
    await openRoute(driver, '/organize/downloads');
    const field = await find(byLabel('Instruction for organizing ~/Téléchargements'));
    await driver.wait(until.elementIsEnabled(field), 15000);
    await field.sendKeys('Put invoices into Finance');
    await click(button('Create AI plan'));
    await find(By.xpath('//*[normalize-space()="Velmor AI plan"]'), 30000);
    const notIncluded = await find(By.css('[aria-label="Not included"]'));
    await notIncluded.findElement(By.xpath('.//*[normalize-space()="prefs.conf"]'));
    await shot('ai-plan-dark');
    await click(button('Review & organize'));
    await click(button('Move 2 files'));
    await find(By.xpath('//h3[normalize-space()="Organized 2 files"]'), 30000);
    for (const name of ['invoice-march.pdf', 'invoice-april.pdf']) assert.equal(existsSync(join(downloads, 'Finance', name)), true, name);
    assert.equal(existsSync(join(downloads, 'prefs.conf')), true);
    assert.equal(existsSync(join(home, 'Library')), false);
    assert.equal(gateway.requests.at(-1).url, '/v1/organizer/plan');
    await shot('ai-done-dark');
  });
});
