// Velmor Shield, Startup Items and Network Activity in the real program: a
// fixture home with one autostart entry of its own, a test program listening
// on every address, and a quick scan started from the Shield's button.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, invokeInPage, openRoute, programPath, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
// A button inside the element searched from, not anywhere on the page.
const buttonWithin = (name) => By.xpath(`.//button[normalize-space(.)="${name}"]`);
const dialogNamed = (title) => By.xpath(`//*[@role="dialog"][.//h2[normalize-space(.)="${title}"]]`);
const listenHelperPath = join(dirname(programPath), 'velmor-listen-helper');

// The test program: listens on 0.0.0.0 until its standard input closes.
function startListener() {
  const child = spawn(listenHelperPath, ['0'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal ?? code)));
  const port = new Promise((resolve, reject) => {
    child.stdout.once('data', (chunk) => resolve(Number(String(chunk).trim())));
    child.once('error', reject);
  });
  return { child, port, exited };
}

// A network snapshot reads every process's sockets: on a busy machine it takes a while.
const SNAPSHOT_MS = 60000;

async function showEverything(driver) {
  await driver.wait(until.elementLocated(By.xpath('//button[@role="radio" and starts-with(normalize-space(.), "Everything (")]')), SNAPSHOT_MS).click();
}

describe('Velmor Shield, Startup Items and Network Activity in the real program', () => {
  let app;
  let driver;
  let entryPath;
  let listener;

  before(async () => {
    const home = useFreshHome('protect-overview');
    const script = join(home, 'bin', 'example-agent.sh');
    mkdirSync(dirname(script), { recursive: true });
    writeFileSync(script, '#!/bin/sh\nexit 0\n');
    chmodSync(script, 0o755);
    entryPath = join(home, '.config', 'autostart', 'example-agent.desktop');
    mkdirSync(dirname(entryPath), { recursive: true });
    writeFileSync(entryPath, `[Desktop Entry]\nType=Application\nName=Example Agent\nExec=${script}\n`);
    listener = startListener();
    await listener.port;
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    listener?.child.stdin.end();
    await app?.stop();
  });

  it('a fresh home reads Scan recommended; Run Security Scan starts a quick scan; its events come back to the Shield', async () => {
    await openRoute(driver, '/protect/security');
    await driver.wait(until.elementLocated(byText('Scan recommended')), 15000);
    await driver.wait(until.elementLocated(byText('Never')), 5000);
    await saveScreenshot(driver, 'shield-fresh-light.png');
    await driver.findElement(button('Run Security Scan')).click();
    await driver.wait(until.elementLocated(By.xpath('//h1[normalize-space()="Malware Scan"]')), 10000);
    await driver.wait(until.elementLocated(By.xpath('//h2[normalize-space()="No threats found"]')), 120000);

    await openRoute(driver, '/protect/security');
    await driver.wait(until.elementLocated(byText('Just now')), 15000);
    const events = await driver.wait(until.elementLocated(byLabel('Recent security events')), 10000);
    await waitFor(async () => /Quick scan completed/.test(await events.getText()), 10000, 'the completed scan in the activity list');
    assert.match(await events.getText(), /Quick scan started/);
    await saveScreenshot(driver, 'shield-scanned-light.png');
    await driver.executeScript('arguments[0].scrollIntoView({ block: "end" })', events);
    await saveScreenshot(driver, 'shield-activity-light.png');
  });

  it('lists the autostart entry; Turn off asks and writes Hidden=true, Turn on puts it back without asking', async (t) => {
    await openRoute(driver, '/protect/startup');
    await showEverything(driver);
    await driver.wait(until.elementLocated(By.css('[role="group"][aria-label="Example Agent"]')), 10000);
    await saveScreenshot(driver, 'startup-light.png');
    const probe = await invokeInPage(driver, 'security_set_startup_item_enabled', { path: '/nonexistent', enabled: true });
    if (typeof probe.error === 'string' && probe.error.endsWith('not found')) {
      t.skip('this build has no command to switch startup items');
      return;
    }

    await driver.findElement(byLabel('Turn off Example Agent')).click();
    const dialog = await driver.wait(until.elementLocated(dialogNamed('Stop Example Agent starting by itself?')), 5000);
    await saveScreenshot(driver, 'startup-confirm-light.png');
    await dialog.findElement(buttonWithin('Turn it off')).click();
    await driver.wait(until.stalenessOf(dialog), 10000);
    const row = By.css('[role="group"][aria-label="Example Agent"]');
    // The list is read again after a switch, so a row found a moment ago may be gone: read it afresh.
    const rowText = async () => {
      try {
        return await driver.findElement(row).getText();
      } catch (error) {
        if (error.name === 'StaleElementReferenceError' || error.name === 'NoSuchElementError') return null;
        throw error;
      }
    };
    // The list is read again after the switch, which asks the package system about every
    // program: seconds on a loaded machine.
    await waitFor(async () => /Switched off/.test((await rowText()) ?? ''), 30000, 'the row to read Switched off');
    assert.match(readFileSync(entryPath, 'utf8'), /^Hidden=true$/m);

    await driver.findElement(byLabel('Turn on Example Agent')).click();
    await waitFor(async () => {
      const text = await rowText();
      return text !== null && !/Switched off/.test(text);
    }, 30000, 'the row to read switched on');
    assert.equal((await driver.findElements(By.css('[role="dialog"]'))).length, 0);
    assert.doesNotMatch(readFileSync(entryPath, 'utf8'), /^Hidden=true$/m);
  });

  it('lists the listening program as open to every network; Quit asks, ends it, and the next read drops it', async () => {
    const port = await listener.port;
    await openRoute(driver, '/protect/network');
    await showEverything(driver);
    const rowButton = By.xpath('//button[@aria-expanded][.//*[normalize-space(text())="velmor-listen-helper"]]');
    const row = await driver.wait(until.elementLocated(rowButton), SNAPSHOT_MS);
    assert.match(await row.getText(), /Open to every network/);
    // Live off: the rows stay put for the screenshot and the dialog.
    await driver.findElement(By.css('[role="switch"][aria-label="Refresh live"]')).click();
    await driver.findElement(rowButton).click();
    const details = await driver.wait(until.elementLocated(By.xpath(`//*[starts-with(@id, "net-")][.//*[normalize-space(text())="Listening for connections"]][.//*[contains(normalize-space(.), "TCP ${port}")]]`)), 10000);
    assert.match(await details.getText(), /all addresses/);
    await saveScreenshot(driver, 'network-expanded-light.png');

    await details.findElement(buttonWithin('Quit')).click();
    const dialog = await driver.wait(until.elementLocated(dialogNamed('Quit velmor-listen-helper?')), 5000);
    await saveScreenshot(driver, 'network-quit-light.png');
    await dialog.findElement(buttonWithin('Quit')).click();
    const ended = await Promise.race([listener.exited, new Promise((resolve) => setTimeout(() => resolve('still running'), 15000))]);
    assert.equal(ended, 'SIGTERM');
    await driver.wait(until.stalenessOf(dialog), 10000);
    await driver.findElement(button('Refresh')).click();
    await waitFor(async () => (await driver.findElements(rowButton)).length === 0, SNAPSHOT_MS, 'the program to leave the list');
  });

  it('the three pages in the dark scheme', async () => {
    await setTheme(driver, 'dark');
    await openRoute(driver, '/protect/security');
    const events = await driver.wait(until.elementLocated(byLabel('Recent security events')), 15000);
    await saveScreenshot(driver, 'shield-dark.png');
    await driver.executeScript('arguments[0].scrollIntoView({ block: "end" })', events);
    await saveScreenshot(driver, 'shield-activity-dark.png');
    await openRoute(driver, '/protect/startup');
    await showEverything(driver);
    await driver.wait(until.elementLocated(By.css('[role="group"][aria-label="Example Agent"]')), 10000);
    await saveScreenshot(driver, 'startup-dark.png');
    await openRoute(driver, '/protect/network');
    await driver.wait(until.elementLocated(byText('Programs using the network')), SNAPSHOT_MS);
    await saveScreenshot(driver, 'network-dark.png');
    await setTheme(driver, 'system');
  });
});
