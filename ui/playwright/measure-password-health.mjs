// Measures, in Chromium, the first render of Password Health with a report of
// 10,000 logins and a change of filter over it. Prints the time from the
// reply to the rendered page and the longest main-thread task. A measurement
// to read, not a test.
// Run after `npm run build:test-apps`: node playwright/measure-password-health.mjs
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const COUNT = 10_000;
const ISSUES = [['weak'], ['reused'], ['old'], ['missing_username'], ['weak', 'reused'], []];

const items = Array.from({ length: COUNT }, (_, index) => ({
  id: `login-${index}`,
  title: `Login ${index}`,
  domain: index % 9 === 0 ? null : `site-${index}.example`,
  strengthScore: index % 5,
  reuseCount: index % 4,
  ageDays: index % 1500,
  hasUsername: index % 11 !== 0,
  hasTotp: index % 3 === 0,
  issues: ISSUES[index % ISSUES.length],
}));
const report = {
  score: 48, totalLogins: COUNT, weak: 3334, reused: 3333, old: 1667, missingUsername: 1667, withoutMfa: 6666, items, analyzedAt: new Date().toISOString(),
};

async function watchLongTasks(page) {
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: 'longtask' });
  });
}

async function printMeasure(page, label, started) {
  const elapsed = Date.now() - started;
  await page.waitForTimeout(300);
  const longest = Math.round(await page.evaluate(() => window.__longest));
  console.log(`${label}: rendered in ${elapsed} ms, longest task ${longest} ms`);
}

const root = join(fileURLToPath(new URL('..', import.meta.url)), 'test-artifacts', 'app-full');
const server = await serveStatic(root);
const browser = await launchBrowser();
try {
  const { page } = await openApp(browser, server.url, '/settings', {
    replies: { vault_status: { initialized: true, locked: false, itemCount: COUNT, retryAfterSeconds: 0, integrityFailures: 0 }, vault_password_health: report },
  });
  await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
  await page.evaluate(() => window.__fake.hold('vault_password_health'));
  await page.evaluate(() => (location.hash = '#/vault/health'));
  await page.getByRole('status', { name: 'Analyzing passwords' }).waitFor();
  await watchLongTasks(page);
  const started = Date.now();
  await page.evaluate(() => window.__fake.release('vault_password_health'));
  await page.getByText('Login 0', { exact: true }).waitFor();
  await printMeasure(page, `Password Health, ${COUNT} logins`, started);

  await watchLongTasks(page);
  const filtered = Date.now();
  await page.getByRole('button', { name: 'Without 2FA', exact: true }).click();
  await page.getByText('Login 1', { exact: true }).waitFor();
  await printMeasure(page, `Password Health, ${COUNT} logins, to the Without 2FA filter`, filtered);
  await page.context().close();
} finally {
  await browser.close();
  await server.close();
}
