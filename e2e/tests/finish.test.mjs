// The full edition of the real program at the shell's smallest window and at
// a large one, in both schemes: every sidebar entry can be reached, and the
// pages this round changed are saved as screenshots to look at.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, fullEditionProgramPath, openRoute, saveScreenshot, setTheme, startApp, useFreshHome } from '../support/app.mjs';

const sizes = [
  { name: '1080x700', width: 1080, height: 700 },
  { name: '1600x1000', width: 1600, height: 1000 },
];
const pages = [
  ['home', '/'],
  ['duplicates', '/clean/duplicates'],
  ['appearance', '/settings?section=appearance'],
  ['threat-history', '/protect/history'],
  ['permissions', '/privacy/permissions'],
  ['organize-downloads', '/organize/downloads'],
];

describe('the finish of the full edition in the real program', () => {
  let app;
  let driver;

  before(async () => {
    const home = useFreshHome('finish');
    for (const folder of ['Documents', 'Downloads', 'Desktop', 'Pictures']) mkdirSync(join(home, folder), { recursive: true });
    app = await startApp(fullEditionProgramPath);
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
  });

  after(async () => {
    await app?.stop();
  });

  for (const size of sizes) {
    it(`${size.name}: the sidebar reaches its last entry; screenshots of the changed pages in both schemes`, async () => {
      await driver.manage().window().setRect({ width: size.width, height: size.height });
      await openRoute(driver, '/');
      const last = await driver.wait(until.elementLocated(By.xpath('//nav[@aria-label="Main"]//a[normalize-space()="Settings"]')), 10000);
      await driver.executeScript('arguments[0].scrollIntoView({ block: "nearest" })', last);
      const inView = await driver.executeScript(
        `const box = arguments[0].getBoundingClientRect(); const list = arguments[0].closest('nav').getBoundingClientRect();
         return box.top >= list.top - 1 && box.bottom <= list.bottom + 1;`,
        last,
      );
      assert.equal(inView, true);
      await last.click();
      await driver.wait(until.elementLocated(By.xpath('//h1[normalize-space()="Settings"]')), 10000);

      for (const scheme of ['light', 'dark']) {
        await setTheme(driver, scheme);
        for (const [name, route] of pages) {
          await openRoute(driver, route);
          await driver.wait(until.elementLocated(By.css('main h1')), 10000);
          await driver.sleep(700);
          await saveScreenshot(driver, `finish-${name}-${size.name}-${scheme}.png`);
        }
      }
      await setTheme(driver, 'system');
    });
  }
});
