// Measures, in Chromium, the first render of the Exclusions section with
// 10,000 exclusions, and a switch from it to another section and back.
// Prints the time from the reply (or the click) to the rendered section and
// the longest main-thread task. A measurement to read, not a test. Run after
// `npm run build:test-apps`: node playwright/measure-settings.mjs
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const COUNT = Number(process.env.MEASURE_COUNT ?? 10_000);
const kinds = ['path', 'extension', 'application'];
const exclusions = Array.from({ length: COUNT }, (_, index) => {
  const kind = kinds[index % 3];
  const value = kind === 'path' ? `/home/you/Projects/client-${index}/keep` : kind === 'extension' ? `ext${index}` : `org.vendor.App${index}`;
  return { id: `x-${index}`, kind, value, note: index % 2 === 0 ? `Note ${index}` : null, createdAt: '2026-01-02T10:00:00Z' };
});

const root = join(fileURLToPath(new URL('..', import.meta.url)), 'test-artifacts', 'app-focused');
const server = await serveStatic(root);
const browser = await launchBrowser();

async function timed(page, act, done) {
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: 'longtask' });
  });
  const started = Date.now();
  await act();
  await done();
  const elapsed = Date.now() - started;
  await page.waitForTimeout(300);
  return { elapsed, longest: Math.round(await page.evaluate(() => window.__longest)) };
}

try {
  const { page } = await openApp(browser, server.url, '/settings?section=about', { replies: { list_exclusions: exclusions } });
  await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
  await page.evaluate(() => window.__fake.hold('list_exclusions'));
  await page.getByRole('button', { name: 'Exclusions' }).click();
  await page.waitForFunction(() => window.__fakeBridgeCalls.some(([name]) => name === 'list_exclusions'));
  const first = await timed(
    page,
    () => page.evaluate(() => window.__fake.release('list_exclusions')),
    () => page.getByText('~/Projects/client-0/keep', { exact: true }).waitFor(),
  );
  console.log(`Exclusions, ${COUNT} entries: rendered in ${first.elapsed} ms, longest task ${first.longest} ms`);
  const away = await timed(
    page,
    () => page.getByRole('button', { name: 'Scanning' }).click(),
    () => page.getByRole('heading', { level: 2, name: 'Scanning' }).waitFor(),
  );
  console.log(`Switch to Scanning: rendered in ${away.elapsed} ms, longest task ${away.longest} ms`);
  const back = await timed(
    page,
    () => page.getByRole('button', { name: 'Exclusions' }).click(),
    () => page.getByText('~/Projects/client-0/keep', { exact: true }).waitFor(),
  );
  console.log(`Switch back to Exclusions (${COUNT} cached): rendered in ${back.elapsed} ms, longest task ${back.longest} ms`);
} finally {
  await browser.close();
  await server.close();
}
