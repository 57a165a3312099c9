// Starts the real program under WebKitWebDriver and hands out a WebDriver session.
import { spawn } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, Capabilities } from 'selenium-webdriver';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const programPath = process.env.VELMOR_ONE_BINARY ?? join(repoRoot, 'build', 'release', 'velmor-one');
// The same shell with a stand-in command handler (e2e/native/fake_dispatcher.cpp).
export const bridgeTestProgramPath = join(dirname(programPath), 'velmor-one-bridge-test');
// The same program serving the full-edition front end (e2e/native/full_edition_main.cpp).
export const fullEditionProgramPath = join(dirname(programPath), 'velmor-one-full-test');
export const artifactsDir = join(repoRoot, 'e2e', 'artifacts');

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForDriver(url, deadline) {
  while (Date.now() < deadline) {
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// One WebKitWebDriver and one session on velmor-one started with --automation
// and `extraArgs` (the test programs' endpoint options).
export async function startApp(binary = programPath, extraArgs = []) {
  const port = await freePort();
  // The driver's and the program's output go to a log file: an inherited pipe
  // would keep the test runner waiting for as long as the program lives.
  mkdirSync(artifactsDir, { recursive: true });
  const log = openSync(join(artifactsDir, 'program.log'), 'a');
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', log, log] });
  closeSync(log);
  const url = `http://127.0.0.1:${port}`;
  await waitForDriver(url, Date.now() + 15000);
  const capabilities = new Capabilities({
    browserName: 'velmor one',
    'webkitgtk:browserOptions': { binary, args: ['--automation', ...extraArgs] },
  });
  const driver = await new Builder().usingServer(url).withCapabilities(capabilities).build();
  await driver.manage().setTimeouts({ script: 15000, implicit: 0, pageLoad: 30000 });
  return {
    driver,
    async stop() {
      await driver.quit().catch(() => undefined);
      driverProcess.kill('SIGTERM');
      // Whatever is left of the program after the session (it should be nothing).
      for (const pid of programProcesses(binary)) process.kill(pid, 'SIGKILL');
    },
  };
}

// Calls a command through the page's runtime marker; gives {value} or {error}.
export async function invokeInPage(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     window.__VELMOR__.invoke(command, args).then((value) => done({ value }), (error) => done({ error }));`,
    command,
    args,
  );
}

// With the DMA-BUF renderer off under Xvfb, a snapshot waits for the page's
// next frame, and a page that has stopped changing draws none: while the
// screenshot is pending, a one-frame invisible change makes that frame.
export async function saveScreenshot(driver, name, folder = artifactsDir) {
  mkdirSync(folder, { recursive: true });
  const file = join(folder, name);
  const screenshot = driver.takeScreenshot();
  await new Promise((r) => setTimeout(r, 200));
  await driver.executeScript(`
    const marker = document.createElement('div');
    marker.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:transparent';
    document.body.appendChild(marker);
    requestAnimationFrame(() => marker.remove());`);
  writeFileSync(file, Buffer.from(await screenshot, 'base64'));
  return file;
}

// The pids of the processes of `binary` that run with this test's HOME.
export function programProcesses(binary = programPath) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environment = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environment.includes(`HOME=${process.env.HOME}`)) pids.push(Number(entry));
    } catch {
      // the process ended meanwhile, or is not ours to read
    }
  }
  return pids;
}

// A toast is in the page at once but slides in, transparent, for 0.4 s: a
// click then finds nothing to click or lands where the button is not yet.
export async function clickWhenSettled(driver, element) {
  let last = '';
  await waitFor(
    async () => {
      const rect = JSON.stringify(await element.getRect());
      const settled = rect === last && (await element.isDisplayed());
      last = rect;
      return settled;
    },
    5000,
    'the toast to settle',
  );
  await element.click();
}

export async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const result = await check();
    if (result) return result;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A fresh home opens on onboarding; tests of the shell start past it, on "#/".
export async function completeOnboarding(driver) {
  const reply = await invokeInPage(driver, 'complete_onboarding');
  if ('error' in reply) throw new Error(`complete_onboarding failed: ${JSON.stringify(reply.error)}`);
  await openRoute(driver, '/', { reload: true });
}

// Opens a route of the front end; with `reload`, the page first starts afresh
// (and so reads the settings anew) before it goes there.
export async function openRoute(driver, route, { reload = false } = {}) {
  if (reload) {
    await driver.executeScript('window.__velmorOldPage = true; window.location.reload();');
    await waitFor(
      () =>
        driver
          .executeScript("return document.readyState === 'complete' && window.__velmorOldPage === undefined")
          .catch(() => false),
      10000,
      'the page to start afresh',
    );
  }
  await driver.executeScript(`window.location.hash = '#' + arguments[0];`, route);
  await waitFor(
    async () => (await driver.executeScript('return window.location.hash')) === `#${route}`,
    10000,
    `the page to show ${route}`,
  );
}

// Saves the theme through the real settings commands and restarts the page,
// which applies it on start-up.
export async function setTheme(driver, theme) {
  const current = await invokeInPage(driver, 'get_settings');
  if ('error' in current) throw new Error(`get_settings failed: ${JSON.stringify(current.error)}`);
  const saved = await invokeInPage(driver, 'update_settings', { settings: { ...current.value, theme } });
  if ('error' in saved) throw new Error(`update_settings failed: ${JSON.stringify(saved.error)}`);
  const hash = await driver.executeScript('return window.location.hash.slice(1) || "/"');
  await openRoute(driver, hash, { reload: true });
}

// Gives this test file a home folder of its own (inside the suite's), so a
// first start is a first start whatever ran before. The XDG base directory
// variables go too: the program's folders follow them, and must lie in that home.
export function useFreshHome(name) {
  process.env.HOME = mkdtempSync(join(process.env.HOME, `${name}-`));
  for (const variable of ['XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME']) {
    delete process.env[variable];
  }
  return process.env.HOME;
}
