// Password Health in the real program with the full-edition front end: a
// vault made through the gate, four logins added through the editor (one
// weak password, two sharing a strong one, one with a one-time secret); the
// page shows the back end's real counts and the headline of its real score,
// a reused login opens in the vault browser, and the breach check, once
// allowed and confirmed, asks a loopback range service that knows the shared
// password and leaves one row in the privacy ledger. Each state is saved in
// both colour schemes.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  completeOnboarding,
  fullEditionProgramPath,
  invokeInPage,
  openRoute,
  saveScreenshot,
  setTheme,
  startApp,
  useFreshHome,
} from '../support/app.mjs';
import { startRangeService } from '../support/range-service.mjs';

const MASTER = 'health master phrase 4471';
const SHARED = 'Tq7#vN2!pW9@zK4$';
const LOGINS = [
  { title: 'Weak Forum', username: 'ada', password: 'abc123', website: 'https://forum.example.org' },
  { title: 'Shared Mail', username: 'ada@mail.example', password: SHARED, website: 'https://mail.example' },
  { title: 'Shared Shop', username: 'ada@shop.example', password: SHARED, website: 'https://shop.example' },
  { title: 'Guarded Bank', username: 'ada.l', password: 'Hx4!mQ8#tR2@wZ6&', website: 'https://bank.example', totp: 'JBSWY3DPEHPK3PXP' },
];

const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const tile = (label) => By.css(`[role="button"][aria-label="${label}"]`);
const heading = (text) => By.xpath(`//*[self::h1 or self::h2 or self::h3][normalize-space()="${text}"]`);
const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const row = (title) => By.xpath(`//ul[@aria-label="Logins"]//button[.//*[normalize-space(text())="${title}"]]`);

describe('Password Health in the full-edition program', () => {
  let app;
  let driver;
  let range;

  const find = (locator, timeout = 10000) => driver.wait(until.elementLocated(locator), timeout);
  const click = async (locator, timeout) => (await find(locator, timeout)).click();
  const field = async (label) => {
    const labelElement = await find(By.xpath(`//label[normalize-space()="${label}"]`));
    return driver.findElement(By.id(await labelElement.getAttribute('for')));
  };
  const shot = (name, theme) => saveScreenshot(driver, `password-health-${name}-${theme}.png`);
  // The page restarts with each theme: `body` brings its state back and
  // saves it, in dark first, then in light, where the suite goes on.
  const inBothSchemes = async (body) => {
    for (const theme of ['dark', 'light']) {
      await setTheme(driver, theme);
      await body(theme);
    }
  };
  const scrollTo = async (locator) => driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', await find(locator));
  const checkNow = async () => {
    await scrollTo(button('Check for Breaches'));
    await click(button('Check for Breaches'));
    await click(button('Check Now'));
  };
  // The driver's text of an element runs its lines together: read the parts.
  const textOf = async (locator) => driver.executeScript('return arguments[0].textContent', await find(locator));
  const tileValue = (label) => textOf(By.css(`[role="button"][aria-label="${label}"] .tabular`));

  before(async () => {
    assert.ok(existsSync(fullEditionProgramPath), `${fullEditionProgramPath} is not built`);
    useFreshHome('password-health');
    range = await startRangeService({ [SHARED]: 42 });
    app = await startApp(fullEditionProgramPath, ['--breach-range-url', range.baseUrl, '--ca-file', range.caFile]);
    driver = app.driver;
    await find(By.css('#root > *'), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
    await range?.close();
  });

  it('shows no logins in a new vault, then the real counts once four logins are added', async () => {
    await openRoute(driver, '/vault');
    await (await find(By.id('vault-new-master'))).sendKeys(MASTER);
    await (await find(By.id('vault-confirm-master'))).sendKeys(MASTER);
    await click(button('Create Vault'));
    await find(byText('Add your first login'), 30000);

    await openRoute(driver, '/vault/health');
    await find(heading('No passwords to analyze yet'), 15000);
    await inBothSchemes(async (theme) => {
      await find(heading('No passwords to analyze yet'), 20000);
      await shot('no-logins', theme);
    });

    await openRoute(driver, '/vault');
    for (const login of LOGINS) {
      await click(button('New Item'));
      await click(By.xpath('//*[@role="menuitem"][normalize-space()="Login"]'));
      await find(heading('New Login'));
      await (await field('Title')).sendKeys(login.title);
      await (await field('Username or email')).sendKeys(login.username);
      await (await field('Password')).sendKeys(login.password);
      await (await field('Websites')).sendKeys(login.website);
      if (login.totp) await (await field('One-time password secret')).sendKeys(login.totp);
      await click(button('Add Login'));
      await find(By.xpath(`//*[@role="listbox"]//*[normalize-space()="${login.title}"]`), 15000);
    }

    await openRoute(driver, '/vault/health');
    await find(byText('4 logins analyzed · 3 with issues'), 20000);
    assert.equal(await tileValue('Weak'), '1');
    assert.equal(await tileValue('Reused'), '2');
    assert.equal(await tileValue('Old'), '0');
    assert.equal(await tileValue('Missing username'), '0');
    assert.equal(await tileValue('Without 2FA'), '3');
    const score = Number(await textOf(By.xpath('//*[normalize-space()="of 100"]/preceding-sibling::*[1]')));
    assert.ok(Number.isInteger(score) && score < 100, `the score ${score}`);
    const headline = score >= 80 ? 'Your passwords are in good shape' : score >= 60 ? 'A few passwords need attention' : 'Several passwords are at risk';
    await find(heading(headline));
    assert.match(await textOf(row('Shared Mail')), /Reused ×2/);
    await find(byText('Breach checking is turned off.'));
    await inBothSchemes(async (theme) => {
      await find(byText('4 logins analyzed · 3 with issues'), 20000);
      await shot('report', theme);
      await click(tile('Reused'));
      await find(heading('Reused'));
      await shot('filter-reused', theme);
    });
  });

  it('opens a reused login in the vault browser with it selected', async () => {
    await openRoute(driver, '/vault/health');
    await click(row('Shared Shop'), 20000);
    await driver.wait(async () => (await driver.executeScript('return location.hash')) === '#/vault', 10000);
    await find(By.xpath('//h2[normalize-space()="Shared Shop"]'), 15000);
    const selected = await driver.findElements(By.css('[role="listbox"] [role="option"][aria-selected="true"]'));
    assert.equal(selected.length, 1);
    assert.match(await driver.executeScript('return arguments[0].textContent', selected[0]), /Shared Shop/);
  });

  it('checks for breaches only once allowed and confirmed, and records the check', async () => {
    await openRoute(driver, '/vault/health');
    await find(byText('Breach checking is turned off.'), 20000);
    assert.equal(range.requests.length, 0);
    await scrollTo(By.css('[role="switch"][aria-label="Allow breach checks"]'));
    await click(By.css('[role="switch"][aria-label="Allow breach checks"]'));
    await find(button('Check for Breaches'));
    const saved = await invokeInPage(driver, 'get_settings');
    assert.equal(saved.value.breachCheckEnabled, true);

    // Each scheme: the card switched on, then a confirmed check and its report.
    await inBothSchemes(async (theme) => {
      await scrollTo(button('Check for Breaches'));
      await shot('breach-on', theme);
      await click(button('Check for Breaches'));
      await find(heading('Check passwords for breaches?'));
      if (theme === 'dark') assert.equal(range.requests.length, 0);
      await click(button('Check Now'));
      await find(byText('2 of 4 passwords appear in known breaches'), 30000);
      await scrollTo(By.css('[aria-label="Breached logins"]'));
      await shot('breach-report', theme);
      if (theme === 'light') return;
      const breached = await driver.executeScript(
        'return [...arguments[0].querySelectorAll("li")].map((entry) => [...entry.children].map((part) => part.textContent))',
        await find(By.css('[aria-label="Breached logins"]')),
      );
      assert.deepEqual(breached.sort(), [['Shared Mail', 'Seen 42×'], ['Shared Shop', 'Seen 42×']]);
      const footnote = await textOf(By.xpath('//p[starts-with(normalize-space(text()), "Sent ")]'));
      assert.match(footnote, /^Sent 3 hash prefixes to 127\.0\.0\.1\. /);
      assert.equal(range.requests.length, 3);
      const privacy = await invokeInPage(driver, 'get_privacy_report');
      assert.equal(privacy.value.breachChecks30d, 1, JSON.stringify(privacy));
    });

    // The service gone: the check fails in the card.
    await range.close();
    range = undefined;
    await checkNow();
    await find(By.css('[role="alert"]'), 30000);
    await scrollTo(By.css('[role="alert"]'));
    await shot('breach-error', 'light');
  });
});
