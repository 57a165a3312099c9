// The assistant in the real program (full edition), talking to a loopback
// fake of the gateway: a reply with one valid and one invalid action, what
// was sent against the privacy ledger's row, Recent, the card's page; an
// organize action that lands on the Files page with its AI plan; the
// Offline Only notice that sends nothing; a gateway that went away; and an
// own provider key that lives only in the Secret Service.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import {
  completeOnboarding,
  fullEditionProgramPath,
  invokeInPage,
  openRoute,
  saveScreenshot,
  setTheme,
  startApp,
  useFreshHome,
  waitFor,
} from '../support/app.mjs';
import { startFakeGateway, startUnlockedKeyring } from '../support/fake-gateway.mjs';

const QUESTION = 'Why is my disk so full?';
const REPLY = 'Large files in Downloads take most of the space.\nReview them first.';

const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);

// The files under the home (but the skipped folders) whose bytes contain the text.
function filesHolding(home, text, skipped = []) {
  const found = [];
  const visit = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (skipped.some((skip) => path === join(home, skip))) continue;
      if (entry.isDirectory()) visit(path);
      else if (entry.isFile() && readFileSync(path).includes(text)) found.push(path);
    }
  };
  visit(home);
  return found;
}

// The fields of the one ledger row the chat left, in the order recorded.
function ledgerFields(home) {
  const database = join(home, '.local', 'share', 'ai.velmor.one', 'velmor.db');
  const rows = execFileSync('sqlite3', [database, "SELECT destination || ' ' || fields_json FROM privacy_events WHERE kind = 'ai_request'"], {
    encoding: 'utf8',
  })
    .split('\n')
    .filter((line) => line !== '');
  assert.equal(rows.length, 1, rows.join('\n'));
  const space = rows[0].indexOf(' ');
  return { destination: rows[0].slice(0, space), fields: JSON.parse(rows[0].slice(space + 1)) };
}

describe('the assistant in the full-edition program', () => {
  let app;
  let driver;
  let home;
  let gateway;
  // The gateway's answers by path, changed by the tests as they go.
  const routes = {};

  const find = (locator, timeout = 15000) => driver.wait(until.elementLocated(locator), timeout);
  const click = async (locator) => (await find(locator)).click();
  const pillText = async () => (await find(By.css('main [role="status"][data-kind]'))).getText();
  // The page in both colour schemes, without a reload that would end the conversation.
  const shots = async (name) => {
    await saveScreenshot(driver, `assistant-${name}-light.png`);
    await driver.executeScript("document.documentElement.classList.add('dark')");
    // Past the colour transitions the class change starts.
    await new Promise((resolve) => setTimeout(resolve, 600));
    await saveScreenshot(driver, `assistant-${name}-dark.png`);
    await driver.executeScript("document.documentElement.classList.remove('dark')");
    await new Promise((resolve) => setTimeout(resolve, 600));
  };
  const setPrivacyMode = async (privacyMode) => {
    const current = await invokeInPage(driver, 'get_settings');
    const saved = await invokeInPage(driver, 'update_settings', { settings: { ...current.value, privacyMode, aiProvider: 'velmor' } });
    assert.ok('value' in saved, JSON.stringify(saved));
  };
  const ask = async (text) => {
    const field = await find(By.css('[aria-label="Message Velmor AI"]'));
    await driver.wait(until.elementIsEnabled(field), 15000);
    await field.sendKeys(text, Key.ENTER);
  };

  before(async () => {
    assert.ok(existsSync(fullEditionProgramPath), `${fullEditionProgramPath} is not built`);
    home = useFreshHome('assistant');
    gateway = await startFakeGateway(home, routes);
    Object.assign(routes, {
      '/v1/assistant/chat': () => ({
        reply: REPLY,
        actions: [
          { type: 'navigate', route: '/clean/large-files', label: 'Open Large Files' },
          { type: 'navigate', route: '/clean/../settings', label: 'Open a made-up page' },
        ],
        provider: null,
      }),
    });
    startUnlockedKeyring();
    app = await startApp(fullEditionProgramPath, ['--service-url', gateway.url, '--ca-file', gateway.cert]);
    driver = app.driver;
    await driver.manage().window().setRect({ width: 1440, height: 920 });
    await find(By.css('#root > *'), 20000);
    await completeOnboarding(driver);
    await setPrivacyMode('metadata_ai');
    await setTheme(driver, 'light');
  });

  after(async () => {
    await app?.stop();
    await gateway?.close();
  });

  it('answers with one card, hides the invalid action, discloses what the ledger recorded, and lists the question', async () => {
    await openRoute(driver, '/assistant');
    await waitFor(async () => (await pillText()) === 'Online', 15000, 'the pill to read Online');
    await shots('welcome');

    await ask(QUESTION);
    const log = await find(By.css('[role="log"][aria-label="Conversation"]'));
    await find(byText('1 suggested action was hidden because it failed safety validation.'), 30000);
    assert.match(await log.getText(), /Large files in Downloads take most of the space\.\nReview them first\./);
    const cards = await log.findElements(By.css('[role="group"][aria-label="Suggested actions"] button'));
    assert.equal(cards.length, 1);
    assert.match(await cards[0].getText(), /Open Large Files/);

    assert.equal(gateway.requests.length, 1);
    const sent = gateway.requests[0];
    assert.equal(sent.url, '/v1/assistant/chat');
    assert.deepEqual(sent.body.messages, [{ role: 'user', content: QUESTION }]);
    assert.ok(sent.headers['x-velmor-install-id'], 'the install id header');

    const ledger = ledgerFields(home);
    assert.equal(ledger.destination, '127.0.0.1');
    assert.equal(ledger.fields[0], 'header:X-Velmor-Install-Id (anonymous)');
    await click(By.xpath('//button[starts-with(normalize-space(.), "What was sent")]'));
    const listed = await log.findElements(By.css('[aria-label="Fields sent"] li'));
    const shown = await Promise.all(listed.map((item) => item.getText()));
    assert.deepEqual(shown, ledger.fields.slice(1));
    // The host in force when it was sent: the gateway's, with its port here.
    await find(By.xpath(`//p[contains(normalize-space(.), "Only these fields were sent to ${new URL(gateway.url).host}.")]`));

    // Its text is read from the document: the driver's visible text leaves out a truncated line.
    await find(By.xpath(`//h2[normalize-space()="Recent"]/..//li//*[normalize-space(text())="${QUESTION}"]`));
    await shots('conversation');

    await cards[0].click();
    await waitFor(async () => (await driver.executeScript('return window.location.hash')) === '#/clean/large-files', 10000, 'the Large Files page');
  });

  it("an organize action lands on the Files page's Desktop card with its instruction and plan", async () => {
    const instruction = 'Put the invoices into one folder';
    mkdirSync(join(home, 'Desktop'), { recursive: true });
    for (const name of ['invoice-march.pdf', 'invoice-april.pdf']) writeFileSync(join(home, 'Desktop', name), `${name}\n`);
    Object.assign(routes, {
      '/v1/assistant/chat': () => ({
        reply: 'Your Desktop holds loose invoices.',
        actions: [{ type: 'organize_folder', folder: 'desktop', instruction, label: 'Organize Desktop' }],
        provider: null,
      }),
      '/v1/organizer/plan': (sent) => ({
        summary: 'Invoices go to Invoices.',
        operations: sent.files.map((file) => ({ fileId: file.fileId, destinationFolder: '~/Desktop/Invoices', reason: 'An invoice', confidence: 0.9 })),
      }),
    });
    await openRoute(driver, '/assistant', { reload: true });
    await waitFor(async () => (await pillText()) === 'Online', 15000, 'the pill to read Online');
    await ask('Tidy my desktop');
    await click(By.xpath('//*[@role="group"][@aria-label="Suggested actions"]//button[contains(normalize-space(.), "Organize Desktop")]'));

    await waitFor(async () => (await driver.executeScript('return window.location.hash')) === '#/organize/files', 10000, 'the Files page');
    await find(By.css('[role="group"][aria-label="Desktop"][data-active]'));
    const plan = await find(By.xpath('//section[starts-with(@aria-label, "Plan for ")][contains(@aria-label, "Desktop")]'));
    await find(By.xpath(`//section//p[normalize-space()="“${instruction}”"]`), 30000);
    assert.match(await plan.getText(), /Velmor AI plan/);
    assert.match(await plan.getText(), /2 ready to move/);
    const asked = gateway.requests.at(-1);
    assert.equal(asked.url, '/v1/organizer/plan');
    assert.equal(asked.body.instruction, instruction);
  });

  it('under Offline Only shows the full notice with the offline links and sends nothing', async () => {
    const before = { posts: gateway.requests.length, health: gateway.healthChecks };
    await setPrivacyMode('offline_only');
    await openRoute(driver, '/assistant', { reload: true });
    await find(By.xpath('//*[@role="note"]//h2[normalize-space()="Velmor AI unavailable"]'));
    await find(byText('Do it yourself, offline'));
    for (const link of ['Scan with Smart Clean', 'Organize Downloads with rules', 'Run a security scan', 'Check password health']) {
      await find(By.xpath(`//a[normalize-space(.)="${link}"]`));
    }
    assert.equal(await pillText(), 'Offline Only');
    const field = await find(By.css('[aria-label="Message Velmor AI"]'));
    assert.equal(await field.isEnabled(), false);
    await shots('offline-only');
    assert.deepEqual({ posts: gateway.requests.length, health: gateway.healthChecks }, before);
  });

  it('with the gateway gone, shows an error bubble without Retry, fetches the status again and reads Offline Mode', async () => {
    await setPrivacyMode('metadata_ai');
    await openRoute(driver, '/assistant', { reload: true });
    await waitFor(async () => (await pillText()) === 'Online', 15000, 'the pill to read Online');
    await gateway.close();

    await ask('Is my computer safe?');
    await find(byText('No reply was generated.'), 60000);
    await waitFor(async () => (await pillText()) === 'Offline Mode', 15000, 'the status to be fetched again');
    const log = await find(By.css('[role="log"][aria-label="Conversation"]'));
    assert.equal((await log.findElements(button('Retry'))).length, 0);
    await find(By.xpath('//*[@role="note"]//*[normalize-space()="Open Settings"]'));
    await shots('gateway-gone');

    // The smallest window the shell allows (1080 × 700), for the screenshots.
    await driver.manage().window().setRect({ width: 1080, height: 700 });
    await shots('gateway-gone-narrow');
    await driver.manage().window().setRect({ width: 1440, height: 920 });
  });

  it('keeps an own provider key only in the Secret Service and forgets it on removal', async () => {
    const key = `sk-ant-canary-${randomBytes(12).toString('hex')}`;
    const current = await invokeInPage(driver, 'get_settings');
    await invokeInPage(driver, 'update_settings', { settings: { ...current.value, aiProvider: 'anthropic' } });
    await openRoute(driver, '/settings?section=ai', { reload: true });
    const field = await find(By.css('input[placeholder="sk-ant-…"]'));
    await field.sendKeys(key);
    await click(button('Save key'));
    await find(byText('A key is saved on this computer'));
    assert.equal((await invokeInPage(driver, 'ai_status')).value.hasProviderKey, true);
    // The field stays to replace the key, emptied.
    assert.equal(await (await find(By.css('input[placeholder="sk-ant-…"]'))).getAttribute('value'), '');
    assert.equal(filesHolding(home, key, ['.local/share/keyrings']).length, 0, 'the key outside the keyring');

    await click(button('Remove key'));
    await find(By.css('input[placeholder="sk-ant-…"]'));
    assert.equal((await invokeInPage(driver, 'ai_status')).value.hasProviderKey, false);
    assert.deepEqual(filesHolding(home, key), []);
  });
});
