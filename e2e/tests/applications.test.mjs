// Applications in the real program, on a fixture home holding one user
// application: a desktop entry whose program is an AppImage in ~/Applications
// (a copy of sleep, so opening it leaves a process to find), its icon in the
// user's hicolor theme, and its settings and cache folders. The list shows it
// with its icon; Open starts it and Show in Files asks a stand-in file manager
// on the session bus. The uninstall steps need the uninstall commands: they
// run once the program has them (see `hasUninstall`).
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import dbus from 'dbus-next';
import { By, until } from 'selenium-webdriver';
import { completeOnboarding, invokeInPage, openRoute, repoRoot, saveScreenshot, setTheme, startApp, useFreshHome, waitFor } from '../support/app.mjs';

const NAME = 'Fixture Tool';
const ID = 'org.example.FixtureTool';
const byLabel = (label) => By.css(`[aria-label="${label}"]`);
// Relative, so that a row or the dialog finds its own button.
const button = (name) => By.xpath(`.//button[normalize-space(.)="${name}"]`);
const text = (value) => By.xpath(`//*[normalize-space(.)="${value}"]`);
const appRow = By.xpath(`//*[@role="row" and @aria-label="${NAME}"]`);
const dialogBy = By.css('[role="dialog"]');

// A file manager as the desktop's would answer org.freedesktop.FileManager1.
async function startFileManager() {
  const bus = dbus.sessionBus();
  const shown = [];
  bus.addMethodHandler((message) => {
    if (message.interface !== 'org.freedesktop.FileManager1' || message.member !== 'ShowItems') return false;
    shown.push(...message.body[0]);
    bus.send(dbus.Message.newMethodReturn(message, '', []));
    return true;
  });
  await bus.requestName('org.freedesktop.FileManager1', 0);
  return { shown, stop: () => bus.disconnect() };
}

function makeFixture(home) {
  const program = join(home, 'Applications', 'FixtureTool.AppImage');
  mkdirSync(join(home, 'Applications'), { recursive: true });
  copyFileSync('/bin/sleep', program);
  chmodSync(program, 0o755);
  const icon = join(home, '.local/share/icons/hicolor/48x48/apps/fixture-tool.png');
  mkdirSync(join(icon, '..'), { recursive: true });
  copyFileSync(join(repoRoot, 'ui/src/assets/velmor-mark.png'), icon);
  const entry = join(home, '.local/share/applications', `${ID}.desktop`);
  mkdirSync(join(entry, '..'), { recursive: true });
  writeFileSync(entry, `[Desktop Entry]\nType=Application\nName=${NAME}\nExec=${program} 600\nIcon=fixture-tool\n`);
  const settings = join(home, '.config', ID);
  const cache = join(home, '.cache', ID);
  mkdirSync(settings, { recursive: true });
  mkdirSync(cache, { recursive: true });
  writeFileSync(join(settings, 'settings.ini'), 'theme=dark\n');
  writeFileSync(join(cache, 'cache.bin'), Buffer.alloc(64_000, 7));
  return { program, icon, entry, settings, cache };
}

// The bytes of each moved item: a file's own, a folder's one file.
function contents(fixture) {
  return [fixture.entry, fixture.program, join(fixture.settings, 'settings.ini'), join(fixture.cache, 'cache.bin')].map((path) => readFileSync(path));
}

// The processes running the fixture's program.
function programPids(program) {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === program;
      } catch {
        return false;
      }
    })
    .map(Number);
}

// The page lists the applications on its first visit; the fixture's row, in view.
async function openApplications(driver) {
  await openRoute(driver, '/clean/applications');
  const row = await driver.wait(until.elementLocated(appRow), 90000);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', row);
  return row;
}

describe('Applications in the real program', () => {
  let app;
  let driver;
  let fixture;
  let fileManager;

  before(async () => {
    const home = useFreshHome('applications');
    fixture = makeFixture(home);
    fileManager = await startFileManager();
    app = await startApp();
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('#root > *')), 20000);
    await completeOnboarding(driver);
    await setTheme(driver, 'light');
  });

  after(async () => {
    if (fixture !== undefined) for (const pid of programPids(fixture.program)) process.kill(pid, 'SIGKILL');
    await app?.stop();
    fileManager?.stop();
  });

  it('lists the user application with its icon; Open starts it and Show in Files asks the file manager', async () => {
    const row = await openApplications(driver);
    await driver.wait(async () => (await row.findElements(By.css(`img[src^="data:image/png;base64,"]`))).length === 1, 30000, 'the icon');
    assert.match(await row.getAttribute('textContent'), new RegExp(`^${NAME}.*${ID}`));
    await saveScreenshot(driver, 'applications-list-light.png');

    await row.findElement(byLabel(`Open ${NAME}`)).click();
    await waitFor(() => programPids(fixture.program).length > 0, 15000, 'the opened program');
    await row.findElement(byLabel(`Show ${NAME} in Files`)).click();
    await waitFor(() => fileManager.shown.length > 0, 15000, 'the file manager to be asked');
    assert.deepEqual(fileManager.shown, [`file://${fixture.entry}`]);
    for (const pid of programPids(fixture.program)) process.kill(pid, 'SIGKILL');
    await waitFor(() => programPids(fixture.program).length === 0, 5000, 'the program to end');

    await setTheme(driver, 'dark');
    const dark = await openApplications(driver);
    await driver.wait(async () => (await dark.findElements(By.css('img[src^="data:image/png;base64,"]'))).length === 1, 30000, 'the icon');
    await saveScreenshot(driver, 'applications-list-dark.png');
    await setTheme(driver, 'light');
  });

  it('uninstalls to the Trash through the dialog and Undo brings the row and the files back', async (t) => {
    const probe = await invokeInPage(driver, 'uninstall_preview', { path: fixture.entry });
    if (JSON.stringify(probe.error ?? '').includes('not found')) {
      t.skip('this build has no uninstall commands yet');
      return;
    }
    assert.ok(!('error' in probe), JSON.stringify(probe.error));
    const trash = join(process.env.HOME, '.local/share/Trash');
    const moved = [fixture.entry, fixture.program, fixture.settings, fixture.cache];
    const original = contents(fixture);

    for (const theme of ['light', 'dark']) {
      await setTheme(driver, theme);
      const row = await openApplications(driver);

      // Blocked: protected after the list was read, so only the back end knows.
      const exclusion = await invokeInPage(driver, 'add_exclusion', { kind: 'application', value: ID, note: null });
      await row.findElement(button('Uninstall')).click();
      let dialog = await driver.wait(until.elementLocated(dialogBy), 10000);
      await driver.wait(until.elementLocated(text("Can't uninstall. You protected this application.")), 15000);
      await saveScreenshot(driver, `applications-dialog-blocked-${theme}.png`);
      await dialog.findElement(button('Cancel')).click();
      await driver.wait(until.stalenessOf(dialog), 5000);
      await invokeInPage(driver, 'remove_exclusion', { id: exclusion.value.id });

      // Running: the opened program keeps the dialog waiting until it ends.
      await row.findElement(byLabel(`Open ${NAME}`)).click();
      await waitFor(() => programPids(fixture.program).length > 0, 15000, 'the opened program');
      await row.findElement(button('Uninstall')).click();
      dialog = await driver.wait(until.elementLocated(dialogBy), 10000);
      await driver.wait(until.elementLocated(text(`Quit the app first. ${NAME} is running. Quit it, then check again.`)), 15000);
      await saveScreenshot(driver, `applications-dialog-running-${theme}.png`);
      for (const pid of programPids(fixture.program)) process.kill(pid, 'SIGKILL');
      await waitFor(() => programPids(fixture.program).length === 0, 5000, 'the program to end');
      await dialog.findElement(button('Check again')).click();
      const acknowledge = await driver.wait(until.elementLocated(byLabel('I reviewed the items to remove')), 15000);
      await driver.wait(until.elementIsEnabled(acknowledge), 15000);

      // Ready: the default choice holds the entry, the program and the leftovers.
      for (const path of moved) await dialog.findElement(By.css(`[aria-label$=": ${path}"][data-state="checked"]`));
      await acknowledge.click();
      await saveScreenshot(driver, `applications-dialog-ready-${theme}.png`);
      await dialog.findElement(button('Uninstall')).click();
      await driver.wait(until.elementLocated(text(`Uninstalled ${NAME}`)), 30000);
      await saveScreenshot(driver, `applications-toast-${theme}.png`);
      for (const path of moved) assert.equal(existsSync(path), false, path);
      const trashed = readdirSync(join(trash, 'info'));
      for (const path of moved) assert.ok(trashed.some((name) => name.startsWith(path.split('/').at(-1))), `${path} has no trash info`);
      await waitFor(async () => (await driver.findElements(appRow)).length === 0, 5000, 'the row to leave');

      await driver.findElement(button('Undo')).click();
      await driver.wait(until.elementLocated(appRow), 15000);
      for (const path of moved) assert.equal(existsSync(path), true, path);
    }
    assert.deepEqual(contents(fixture), original);
  });
});
