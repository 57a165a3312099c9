// Measures, in Chromium, the onboarding wizard of the full edition: its first
// render (from the page's start to the welcome screen) and a step change to
// each step (from the dot's click to the step's title), with the longest
// main-thread task of each. The wizard holds no list that can grow long, so
// these are the figures to keep an eye on. A measurement to read, not a test.
// Run after `npm run build:test-apps`: node playwright/measure-onboarding.mjs
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const ROUNDS = Number(process.env.MEASURE_ROUNDS ?? 5);
const permissions = Array.from({ length: 5 }, (_, index) => ({
  id: `p${index}`, name: `Permission ${index}`, state: index % 2 === 0 ? 'denied' : 'granted', required: false,
  why: 'Why it helps.', accesses: 'What it reads.', improves: 'Scans', settingsPane: `pane-${index}`,
}));
const replies = {
  get_permissions_status: permissions,
  vault_status: { initialized: false, locked: true, itemCount: 0, retryAfterSeconds: 0, integrityFailures: 0 },
};
const steps = ['Choose permissions', 'Configure AI', 'Configure security', 'Create Velmor Vault', 'Back up your vault with a velmor one account', 'Run your first scan'];

const watchLongTasks = () => {
  window.__longest = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
  }).observe({ type: 'longtask', buffered: true });
};

const root = join(fileURLToPath(new URL('..', import.meta.url)), 'test-artifacts', 'app-full');
const server = await serveStatic(root);
const browser = await launchBrowser();
const worst = { first: 0, firstTask: 0, change: 0, changeTask: 0 };
try {
  for (let round = 0; round < ROUNDS; round += 1) {
    const { page, context } = await openApp(browser, server.url, '/onboarding', { replies });
    await page.getByRole('button', { name: 'Get Started' }).waitFor();
    const first = await page.evaluate(() => performance.now());
    await page.evaluate(watchLongTasks);
    await page.waitForTimeout(200);
    const firstTask = await page.evaluate(() => window.__longest);
    worst.first = Math.max(worst.first, first);
    worst.firstTask = Math.max(worst.firstTask, firstTask);
    await page.getByRole('button', { name: 'Get Started' }).click();
    for (const [index, title] of steps.entries()) {
      await page.evaluate(() => (window.__longest = 0));
      const started = Date.now();
      await page.getByRole('button', { name: new RegExp(`^Step ${index + 2}: `) }).click();
      await page.getByRole('heading', { level: 1, name: title }).waitFor();
      const change = Date.now() - started;
      await page.waitForTimeout(200);
      worst.change = Math.max(worst.change, change);
      worst.changeTask = Math.max(worst.changeTask, await page.evaluate(() => window.__longest));
    }
    await context.close();
  }
  console.log(`First render (page start to welcome screen), worst of ${ROUNDS}: ${Math.round(worst.first)} ms, longest task ${Math.round(worst.firstTask)} ms`);
  console.log(`Step change (dot click to step title), worst of ${ROUNDS * steps.length}: ${worst.change} ms, longest task ${Math.round(worst.changeTask)} ms`);
} finally {
  await browser.close();
  await server.close();
}
