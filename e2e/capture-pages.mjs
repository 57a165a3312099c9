// Saves a screenshot of every page of the full-edition program, the
// first-run wizard, every settings section and the command palette, in both
// colour schemes, from a home folder seeded the same way each time: run it
// before and after a change and compare the two folders (e2e/compare-pngs.mjs)
// to see what the change did to the screen.
//   cd e2e && CAPTURE_DIR=/tmp/shots E2E_TEST_TIMEOUT=1800000 ./run-isolated.sh capture-pages.mjs
// VELMOR_ONE_BINARY names the program as for the tests; the full edition's
// program beside it is the one started.
import { mkdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { completeOnboarding, fullEditionProgramPath, openRoute, saveScreenshot, setTheme, startApp, waitFor } from './support/app.mjs';

const outDir = process.env.CAPTURE_DIR;
if (!outDir) throw new Error('CAPTURE_DIR names the folder the screenshots go to');

const fullSteps = ['understand', 'permissions', 'ai', 'security', 'vault', 'account', 'scan'];
const routes = [
  '/',
  '/assistant',
  '/clean/smart',
  '/clean/large-files',
  '/clean/duplicates',
  '/clean/old-files',
  '/clean/developer',
  '/clean/applications',
  '/clean/history',
  '/organize/files',
  '/organize/downloads',
  '/organize/photos',
  '/organize/documents',
  '/protect/security',
  '/protect/startup',
  '/protect/network',
  '/protect/scan',
  '/protect/quarantine',
  '/protect/history',
  '/vault',
  '/vault/health',
  '/vault/notes',
  '/vault/identities',
  '/vault/passkeys',
  '/privacy',
  '/privacy/permissions',
  '/account',
];
const settingsSections = [
  'general',
  'appearance',
  'ai',
  'privacy',
  'security',
  'vault',
  'notifications',
  'permissions',
  'scanning',
  'cleanup',
  'exclusions',
  'updates',
  'advanced',
  'about',
];

// The same home each run: a fixed path (pages show it) and files with fixed dates.
function seedHome() {
  const home = '/tmp/velmor-capture-home';
  rmSync(home, { recursive: true, force: true });
  const fixed = new Date('2026-01-05T10:00:00Z');
  const files = {
    'Documents/report-2025.pdf': 40_000,
    'Documents/notes.txt': 1_200,
    'Downloads/installer.deb': 300_000,
    'Downloads/photo-copy.jpg': 90_000,
    'Desktop/todo.md': 400,
    'Pictures/holiday.jpg': 90_000,
    'Pictures/holiday (1).jpg': 90_000,
    '.cache/fixture-app/data.bin': 200_000,
  };
  for (const [path, size] of Object.entries(files)) {
    const file = join(home, path);
    mkdirSync(join(file, '..'), { recursive: true, mode: 0o700 });
    writeFileSync(file, Buffer.alloc(size, path.length));
    utimesSync(file, fixed, fixed);
  }
  mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
  process.env.HOME = home;
  process.env.XDG_RUNTIME_DIR = join(home, 'run');
  for (const variable of ['XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME']) delete process.env[variable];
}

async function settle(driver) {
  await driver.wait(until.elementLocated(By.css('#root > *')), 15000);
  // Until nothing in the page is loading and its text stops changing.
  let last = '';
  let same = 0;
  await waitFor(
    async () => {
      const text = await driver.executeScript(
        `return document.querySelector('[aria-busy="true"], .animate-spin, .animate-pulse') ? '' : document.body.innerText`,
      );
      same = text !== '' && text === last ? same + 1 : 0;
      last = text;
      return same >= 3;
    },
    30000,
    'the page to settle',
  ).catch(() => undefined);
  await driver.executeScript('document.activeElement?.blur?.()');
  await driver.sleep(400);
}

async function shot(driver, name) {
  await saveScreenshot(driver, `${name}.png`, outDir);
  console.log(`saved ${name}.png`);
}

const slug = (route) => (route === '/' ? 'home' : route.slice(1).replaceAll('/', '-'));

seedHome();
mkdirSync(outDir, { recursive: true });
const app = await startApp(process.env.VELMOR_ONE_BINARY ? join(process.env.VELMOR_ONE_BINARY, '..', 'velmor-one-full-test') : fullEditionProgramPath);
const { driver } = app;
try {
  await driver.manage().window().setRect({ width: 1400, height: 900 });
  await driver.wait(until.elementLocated(By.xpath('//button[normalize-space(.)="Get Started"]')), 20000);
  const button = (name) => By.xpath(`//button[normalize-space(.)="${name}"]`);
  for (const scheme of ['light', 'dark']) {
    await openRoute(driver, '/onboarding');
    await setTheme(driver, scheme);
    await settle(driver);
    await shot(driver, `onboarding-welcome-${scheme}`);
    await (await driver.findElement(button('Get Started'))).click();
    for (const [index, id] of fullSteps.entries()) {
      await driver.wait(until.elementLocated(By.xpath(`//*[normalize-space(text())="step ${index + 1} of ${fullSteps.length}"]`)), 10000);
      await settle(driver);
      await shot(driver, `onboarding-${id}-${scheme}`);
      if (index + 1 < fullSteps.length) await (await driver.findElement(button(index === 0 ? 'Continue' : 'Next'))).click();
    }
  }
  await completeOnboarding(driver);
  for (const scheme of ['light', 'dark']) {
    await setTheme(driver, scheme);
    for (const route of routes) {
      await openRoute(driver, route);
      await settle(driver);
      await shot(driver, `${slug(route)}-${scheme}`);
    }
    for (const section of settingsSections) {
      await openRoute(driver, `/settings?section=${section}`);
      await settle(driver);
      await shot(driver, `settings-${section}-${scheme}`);
    }
    await openRoute(driver, '/');
    await settle(driver);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await driver.wait(until.elementLocated(By.css('[role="dialog"]')), 5000);
    await settle(driver);
    await shot(driver, `palette-${scheme}`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  }
} finally {
  await app.stop();
}
