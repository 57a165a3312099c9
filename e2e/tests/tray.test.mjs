// The tray as a desktop panel sees it: menu entries, quick actions that bring
// the window forward and send "velmor://navigate" to the page, and Quit.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, programPath, programProcesses, startApp, useFreshHome, waitFor } from '../support/app.mjs';
import { startTrayHost } from '../support/tray-host.mjs';
import { IS_UNMAPPED, IS_VIEWABLE, openDisplay } from '../support/x-window.mjs';

const byLabel = (tray, label) => tray.entries.find((entry) => entry.label === label);

describe('tray', () => {
  let host;
  let app;
  let tray;

  before(async () => {
    useFreshHome('tray');
    host = await startTrayHost();
    app = await startApp();
    tray = await host.readTray(await host.waitForItem());
    await app.driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(app.driver);
  });

  const route = () => app.driver.executeScript('return window.location.hash');
  const waitForRoute = (hash) => waitFor(async () => (await route()) === hash, 5000, `the page to open ${hash}`);

  after(async () => {
    await app?.stop();
    host?.close();
  });

  it('shows the menu with its status lines, quick actions, Open and Quit', () => {
    assert.equal(tray.id, 'velmor-tray');
    assert.equal(tray.title, 'velmor one');
    const shown = tray.entries.map((entry) =>
      entry.separator ? '---' : `${entry.label}|${entry.enabled ? 'on' : 'off'}|${entry.shortcut.map((keys) => keys.join('+')).join(' ')}`,
    );
    // A fresh home: the real volume and the kernel's figures give a score; no security scan has run.
    assert.match(shown[0], /^Velmor Health: \d{1,3} \u00b7 (Excellent|Good|Fair|Needs attention)\|off\|$/);
    assert.match(shown[1], /^Storage: \d+\.\d GB available\|off\|$/);
    assert.deepEqual(shown.slice(2), [
      'Security: Scan recommended|off|',
      '---',
      'Quick Clean…|on|',
      'Quick Security Scan…|on|',
      '---',
      'Open velmor one|on|Control+o',
      '---',
      'Quit velmor one|on|Control+q',
    ]);
  });

  it('quick actions open their page and start its scan on arrival', async () => {
    await tray.click(byLabel(tray, 'Quick Clean…').id);
    await waitForRoute('#/clean/smart');
    // The page was opened with the autostart state and started its scan: its
    // progress, or once the scan is done, the result's "Scan again".
    await app.driver.wait(
      until.elementLocated(By.xpath('//main//*[normalize-space(text())="Scanning your computer" or normalize-space(text())="Scan again"]')),
      15000,
    );
    await tray.click(byLabel(tray, 'Quick Security Scan…').id);
    await waitForRoute('#/protect/scan');
    await tray.click(tray.entries[0].id).catch(() => undefined);
    await tray.click(byLabel(tray, 'Open velmor one').id);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await route(), '#/protect/scan');
  });

  it('closing the window only hides it; Open and the quick actions bring it back', async () => {
    const display = await openDisplay();
    try {
      const window = await display.findWindow('velmor one');
      assert.ok(window, 'no top-level window titled "velmor one"');
      assert.equal(await display.mapState(window), IS_VIEWABLE);
      const running = programProcesses();

      await display.requestClose(window);
      await waitFor(async () => (await display.mapState(window)) === IS_UNMAPPED, 5000, 'the window to hide');
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(programProcesses(), running);

      await tray.click(byLabel(tray, 'Open velmor one').id);
      await waitFor(async () => (await display.mapState(window)) === IS_VIEWABLE, 5000, 'Open to show the window');

      await display.requestClose(window);
      await waitFor(async () => (await display.mapState(window)) === IS_UNMAPPED, 5000, 'the window to hide again');
      await tray.click(byLabel(tray, 'Quick Clean…').id);
      await waitFor(async () => (await display.mapState(window)) === IS_VIEWABLE, 5000, 'Quick Clean to show the window');
      await waitForRoute('#/clean/smart');
    } finally {
      display.close();
    }
  });
});

describe('tray Quit', () => {
  it('ends the program with status 0', async () => {
    const host = await startTrayHost();
    try {
      const program = spawn(programPath, [], { stdio: 'ignore' });
      const exited = new Promise((resolve) => program.once('exit', (code, signal) => resolve({ code, signal })));
      const tray = await host.readTray(await host.waitForItem());
      await tray.click(byLabel(tray, 'Quit velmor one').id);
      const result = await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), 10000))]);
      if (result === 'still running') program.kill('SIGKILL');
      assert.deepEqual(result, { code: 0, signal: null });
    } finally {
      host.close();
    }
  });
});
