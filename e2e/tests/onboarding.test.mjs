// The first-run wizard in the real program. Focused edition, fresh home: the
// shell's redirect opens it, each screen is saved in both colour schemes, the
// security switch is stored, "Start Smart Clean" lands on that one scan, and
// a relaunch opens the shell. Full edition: seven steps, and the vault step
// creates a real vault.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { fullEditionProgramPath, invokeInPage, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const SLOGAN = 'Clean. Protect. Organize.';
const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);

const focusedSteps = ['understand', 'permissions', 'security', 'scan'];
const fullSteps = ['understand', 'permissions', 'ai', 'security', 'vault', 'account', 'scan'];

async function settingsOf(driver) {
  const reply = await invokeInPage(driver, 'get_settings');
  assert.ok('value' in reply, JSON.stringify(reply));
  return reply.value;
}

function scanRows(home) {
  const database = join(home, '.local', 'share', 'ai.velmor.one', 'velmor.db');
  const output = execFileSync('sqlite3', [database, "SELECT kind || ' ' || status FROM scan_history ORDER BY started_at"], { encoding: 'utf8' });
  return output.split('\n').filter((line) => line !== '');
}

function helpers(getDriver) {
  const find = (locator, timeout = 10000) => getDriver().wait(until.elementLocated(locator), timeout);
  const click = async (locator) => (await find(locator)).click();
  const hash = () => getDriver().executeScript('return window.location.hash');
  const atStep = (n, count) => find(byText(`step ${n} of ${count}`));
  // From the welcome screen through every step by the footer's buttons,
  // saving each screen; `onStep` acts on a step before the wizard moves on.
  const walk = async (edition, steps, theme, onStep = async () => undefined) => {
    await find(button('Get Started'), 15000);
    await saveScreenshot(getDriver(), `onboarding-${edition}-welcome-${theme}.png`);
    await click(button('Get Started'));
    for (const [index, id] of steps.entries()) {
      await atStep(index + 1, steps.length);
      await saveScreenshot(getDriver(), `onboarding-${edition}-${id}-${theme}.png`);
      if ((await onStep(id)) === 'moved') continue;
      if (index + 1 < steps.length) await click(button(index === 0 ? 'Continue' : 'Next'));
    }
  };
  return { find, click, hash, atStep, walk };
}

describe('onboarding in the focused program', () => {
  let app;
  let driver;
  let home;
  const { find, click, hash, walk } = helpers(() => driver);

  before(async () => {
    home = useFreshHome('onboarding');
    mkdirSync(join(home, '.cache', 'fixture-app'), { recursive: true });
    writeFileSync(join(home, '.cache', 'fixture-app', 'data.bin'), Buffer.alloc(200_000, 3));
    app = await startApp();
    driver = app.driver;
    await find(By.css('#root > *'), 20000);
  });

  after(async () => {
    await app?.stop();
  });

  it('opens on the wizard, stores the switch, and starts the one first scan', async () => {
    await waitFor(async () => (await hash()) === '#/onboarding', 10000, 'the redirect to onboarding');
    // The redirect replaced the shell's entry: nothing to go back to.
    assert.equal(await driver.executeScript('return window.history.length'), 1);
    await setTheme(driver, 'dark');
    await walk('focused', focusedSteps, 'dark');
    await setTheme(driver, 'light');
    await walk('focused', focusedSteps, 'light', async (id) => {
      if (id !== 'security') return;
      const toggle = await find(byLabel('Scan Downloads on launch'));
      assert.equal(await toggle.getAttribute('aria-checked'), 'false');
      await toggle.click();
      await waitFor(async () => (await settingsOf(driver)).security.scanDownloadsOnLaunch === true, 5000, 'the switch to be stored');
    });

    await click(button('Start Smart Clean'));
    await waitFor(async () => (await hash()) === '#/clean/smart', 10000, 'Smart Clean');
    // The page shows the scan the wizard started: its progress or its result.
    await find(By.xpath('//*[normalize-space(text())="Scanning your computer" or normalize-space(.)="Review & Clean"]'), 30000);
    await find(button('Review & Clean'), 60000);
    await saveScreenshot(driver, 'onboarding-focused-landed-light.png');
    assert.deepEqual(scanRows(home), ['smart_clean completed']);
    assert.equal((await settingsOf(driver)).onboardingCompleted, true);
  });

  it('opens the shell on a relaunch, the switch still on', async () => {
    await app.stop();
    app = await startApp();
    driver = app.driver;
    await find(By.xpath(`//main//h1[normalize-space()="${SLOGAN}"]`), 20000);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.doesNotMatch(await hash(), /onboarding/);
    assert.equal((await settingsOf(driver)).security.scanDownloadsOnLaunch, true);
    assert.deepEqual(scanRows(home), ['smart_clean completed']);
  });
});

describe('onboarding in the full-edition program', () => {
  let app;
  let driver;
  const { find, click, hash, atStep, walk } = helpers(() => driver);

  before(async () => {
    useFreshHome('onboarding-full');
    app = await startApp(fullEditionProgramPath);
    driver = app.driver;
    await find(By.css('#root > *'), 20000);
  });

  after(async () => {
    await app?.stop();
  });

  it('walks seven steps and creates a real vault on the vault step', async () => {
    await waitFor(async () => (await hash()) === '#/onboarding', 10000, 'the redirect to onboarding');
    await setTheme(driver, 'dark');
    await walk('full', fullSteps, 'dark');
    await setTheme(driver, 'light');
    await walk('full', fullSteps, 'light', async (id) => {
      if (id === 'vault') {
        const master = 'canary onboarding phrase 4471';
        await (await find(By.id('vault-new-master'))).sendKeys(master);
        await (await find(By.id('vault-confirm-master'))).sendKeys(master);
        await click(button('Create Vault'));
        await atStep(6, 7);
        const status = await invokeInPage(driver, 'vault_status');
        assert.equal(status.value?.initialized, true, JSON.stringify(status));
        // Back on the step, the back end's vault is what it shows.
        await click(byLabel('Step 5: Velmor Vault'));
        await find(byText('Velmor Vault is ready'));
        await saveScreenshot(driver, 'onboarding-full-vault-ready-light.png');
        return undefined;
      }
      if (id === 'account') {
        // No account on a fresh home: the signed-out card.
        await find(button('Create account'));
        await click(button('Not now'));
        return 'moved';
      }
      return undefined;
    });
    await click(button("Go to dashboard — I'll scan later"));
    await find(By.xpath(`//main//h1[normalize-space()="${SLOGAN}"]`), 15000);
    assert.equal(await hash(), '#/');
    assert.equal((await settingsOf(driver)).onboardingCompleted, true);
  });
});
