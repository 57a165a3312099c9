// The vault's auto-lock in the real program: the wall clock is moved ahead
// (libfaketime, with the uptime clock left alone) and the next pass of the
// auto-lock thread takes that for a sleep, locks and tells the page.
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { invokeInPage, programPath, programProcesses, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const libfaketime = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';

// The program behind a wrapper that preloads libfaketime. The offset is read
// from `offsetFile` at most once a second; monotonic clocks are not faked, so
// the uptime clock runs on as it does in a real sleep.
function writeFakeTimeWrapper(home, offsetFile) {
  const wrapper = join(home, 'velmor-one-faketime');
  writeFileSync(offsetFile, '+0\n');
  writeFileSync(
    wrapper,
    `#!/bin/sh
export LD_PRELOAD="${libfaketime}" DONT_FAKE_MONOTONIC=1 FAKETIME_TIMESTAMP_FILE="${offsetFile}" FAKETIME_CACHE_DURATION=1
exec "${programPath}" "$@"
`,
  );
  chmodSync(wrapper, 0o755);
  return wrapper;
}

describe('vault auto-lock in the real program', () => {
  let app;
  let driver;
  let offsetFile;

  before(async () => {
    const home = useFreshHome('vault');
    offsetFile = join(home, 'faketime-offset');
    app = await startApp(writeFakeTimeWrapper(home, offsetFile));
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
  });

  after(async () => {
    await app?.stop();
    // stop() looks for the wrapper's processes; the program itself runs under its own name.
    for (const pid of programProcesses(programPath)) process.kill(pid, 'SIGKILL');
  });

  it('locks after the wall clock jumps ahead and sends the page one event', async () => {
    await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__vaultLocked = [];
      Promise.resolve(window.__VELMOR__.listen('velmor://vault-locked', (payload) => window.__vaultLocked.push(payload)))
        .then(() => done(true));`);
    const password = 'correct horse battery staple';
    const created = await invokeInPage(driver, 'vault_create', { masterPassword: password });
    assert.equal(created.value?.locked, false, JSON.stringify(created));
    const locked = await invokeInPage(driver, 'vault_lock');
    assert.equal(locked.value?.locked, true, JSON.stringify(locked));
    const unlocked = await invokeInPage(driver, 'vault_unlock', { masterPassword: password });
    assert.equal(unlocked.value?.locked, false, JSON.stringify(unlocked));
    // vault_lock emits nothing: only the auto-lock thread does.
    assert.deepEqual(await driver.executeScript('return window.__vaultLocked'), []);

    writeFileSync(offsetFile, '+60\n');
    await waitFor(
      async () => (await driver.executeScript('return window.__vaultLocked.length')) > 0,
      25000,
      'the vault-locked event',
    );
    // A second event would come from a later pass; one more pass must add none.
    await new Promise((resolve) => setTimeout(resolve, 11000));
    assert.deepEqual(await driver.executeScript('return window.__vaultLocked'), [null]);
    const status = await invokeInPage(driver, 'vault_status');
    assert.equal(status.value?.locked, true, JSON.stringify(status));
  });
});
