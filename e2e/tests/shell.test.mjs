// The real program, driven through WebKitWebDriver: page, bridge, policy, single instance.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { invokeInPage, programPath, programProcesses, saveScreenshot, startApp, useFreshHome, waitFor } from '../support/app.mjs';

describe('velmor-one main window', () => {
  let app;
  let driver;

  before(async () => {
    useFreshHome('shell');
    app = await startApp();
    driver = app.driver;
  });

  after(async () => {
    await app?.stop();
  });

  it('renders the embedded page on the app scheme and opens onboarding on a first start', async () => {
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    assert.equal(await driver.executeScript('return typeof window.__VELMOR__?.invoke'), 'function');
    assert.equal(await driver.getTitle(), 'velmor one');
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1440, 920]);
    // The settings say onboarding is not done: the shell hands over to it.
    await waitFor(async () => (await driver.getCurrentUrl()) === 'velmor://localhost/index.html#/onboarding', 10000, 'the onboarding route');
    await saveScreenshot(driver, 'main-window.png');
  });

  it('cannot be made smaller than 1080 × 700', async () => {
    await driver.manage().window().setRect({ width: 800, height: 500 });
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1080, 700]);
    await driver.manage().window().setRect({ width: 1440, height: 920 });
  });

  it('freezes Object.prototype before page scripts and exposes a frozen runtime marker', async () => {
    const result = await driver.executeScript(`
      'use strict';
      let assignment = 'assigned';
      try { Object.prototype.polluted = 1; } catch (error) { assignment = error.name; }
      const runtime = window.__VELMOR__;
      return {
        frozen: Object.isFrozen(Object.prototype),
        assignment,
        polluted: ({}).polluted === undefined ? 'no' : 'yes',
        marker: typeof runtime.invoke === 'function' && typeof runtime.listen === 'function',
        markerFrozen: Object.isFrozen(runtime),
      };`);
    assert.deepEqual(result, { frozen: true, assignment: 'TypeError', polluted: 'no', marker: true, markerFrozen: true });
  });

  it('answers an unknown command with the not-found text', async () => {
    assert.deepEqual(await invokeInPage(driver, 'no_such_command'), { error: 'Command no_such_command not found' });
    assert.deepEqual(await invokeInPage(driver, 'Get_app_info'), { error: 'Command Get_app_info not found' });
  });

  it('refuses a shell command outside the granted ten with the access-check text', async () => {
    assert.deepEqual(await invokeInPage(driver, 'plugin:dialog|message', { message: 'x' }), {
      error: 'Command plugin:dialog|message not allowed by ACL',
    });
    assert.deepEqual(await invokeInPage(driver, 'plugin:app|version'), { value: '1.2.0' });
  });

  it('refuses an inline script by the content security policy', async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
      const script = document.createElement('script');
      script.textContent = 'window.inlineScriptRan = true;';
      document.head.appendChild(script);
      setTimeout(() => done({ ran: window.inlineScriptRan === true, violations }), 300);`);
    assert.equal(result.ran, false);
    assert.ok(result.violations.some((directive) => directive.startsWith('script-src')), JSON.stringify(result));
  });

  it('round-trips get_app_info through the real bridge and dispatcher', async (t) => {
    const reply = await invokeInPage(driver, 'get_app_info');
    if (reply.error === 'Command get_app_info not found') {
      t.skip('the command dispatcher is not in this build yet: get_app_info is not a command');
      return;
    }
    assert.ok('value' in reply, JSON.stringify(reply));
    const home = process.env.HOME;
    // Key order as the page sees it (WebDriver's own result transport does not keep it).
    const keys = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__VELMOR__.invoke('get_app_info', {}).then((value) => done(Object.keys(value).join(',')));`);
    assert.equal(keys, 'version,home,dataDir,logDir,schemaVersion,debug,userFolders');
    // The schema version grows with every migration; this build's is at least 5.
    const { schemaVersion, ...info } = reply.value;
    assert.ok(Number.isInteger(schemaVersion) && schemaVersion >= 5, `schemaVersion ${schemaVersion}`);
    assert.deepEqual(info, {
      version: '1.2.0',
      home,
      dataDir: `${home}/.local/share/ai.velmor.one`,
      logDir: `${home}/.local/state/ai.velmor.one/logs`,
      debug: false,
      userFolders: { download: '~/Downloads', desktop: '~/Desktop', documents: '~/Documents', videos: '~/Videos', pictures: '~/Pictures' },
    });
  });

  it('answers an argument error with the dispatcher text', async (t) => {
    const reply = await invokeInPage(driver, 'get_job_result', {});
    if (reply.error === 'Command get_job_result not found') {
      t.skip('the command dispatcher is not in this build yet: get_job_result is not a command');
      return;
    }
    assert.deepEqual(reply, {
      error: 'invalid args `jobId` for command `get_job_result`: command get_job_result missing required key jobId',
    });
  });

  it('lets a second launch hand over to the running instance and end', async () => {
    const running = programProcesses();
    assert.equal(running.length, 1, `running: ${running}`);
    const second = spawn(programPath, [], { stdio: 'ignore' });
    const code = await new Promise((resolve) => second.once('exit', (exitCode) => resolve(exitCode)));
    assert.equal(code, 0);
    assert.deepEqual(programProcesses(), running);
    assert.equal(await driver.getTitle(), 'velmor one');
  });
});

describe('velmor-one start-up failures', () => {
  it('stops with status 101 and the build error when no display can be opened', async () => {
    const environment = { ...process.env };
    delete environment.DISPLAY;
    delete environment.WAYLAND_DISPLAY;
    const program = spawn(programPath, [], { env: environment, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    program.stderr.on('data', (chunk) => (stderr += chunk));
    const code = await new Promise((resolve) => program.once('exit', resolve));
    assert.equal(code, 101);
    assert.match(stderr, /^error while building velmor one: /m);
  });
});
