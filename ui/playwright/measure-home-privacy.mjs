// Measures, in Chromium, the first render of the Home page with 10,000
// recommendations and of the Privacy Center with 10,000 ledger events (the
// back end sends at most 6 and 200). Prints the time from the reply to the
// rendered page and the longest main-thread task. A measurement to read, not
// a test. Run after `npm run build:test-apps`: node playwright/measure-home-privacy.mjs
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const COUNT = Number(process.env.MEASURE_COUNT ?? 10_000);
const stamp = new Date().toISOString();
const vault = { initialized: true, locked: true, itemCount: 3, retryAfterSeconds: 0, integrityFailures: 0 };
const security = { level: 'protected', headline: 'No threats found', lastScanAt: stamp, fullDiskAccess: true };

const homeSummary = {
  volume: { mountPoint: '/', totalBytes: 500e9, freeBytes: 140e9, availableBytes: 120e9, usedBytes: 380e9 },
  smartClean: null, duplicates: null, applications: null, security, vault,
  recommendations: Array.from({ length: COUNT }, (_, index) => ({
    id: `r-${index}`, title: `Recommendation ${index}`, detail: `Detail of recommendation ${index}, long enough to be cut.`,
    route: '/clean/smart', sizeBytes: index * 1000, risk: index % 3 === 0 ? 'review' : 'safe',
  })),
};
const privacyReport = {
  privacyMode: 'metadata_ai', aiRequests30d: COUNT, bytesSent30d: COUNT * 900, breachChecks30d: 0, filesAnalyzedLocally: 0, vault, security,
  events: Array.from({ length: COUNT }, (_, index) => ({
    id: `e-${index}`, kind: index % 2 === 0 ? 'ai_request' : 'breach_check', destination: 'api.example.invalid',
    fields: ['storage.totals', 'scan.summary'], byteCount: 900, purpose: 'Answer a question', createdAt: stamp,
  })),
};

const pages = [
  { route: '/', command: 'get_home_summary', reply: homeSummary, done: 'Recommendation 0', label: `Home, ${COUNT} recommendations` },
  { route: '/privacy', command: 'get_privacy_report', reply: privacyReport, done: 'Data transmissions', label: `Privacy Center, ${COUNT} ledger events` },
];

const root = join(fileURLToPath(new URL('..', import.meta.url)), 'test-artifacts', 'app-focused');
const server = await serveStatic(root);
const browser = await launchBrowser();
try {
  for (const target of pages) {
    const { page } = await openApp(browser, server.url, '/settings', { replies: { [target.command]: target.reply } });
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await page.evaluate((command) => window.__fake.hold(command), target.command);
    await page.evaluate((route) => (location.hash = route), target.route);
    await page.waitForFunction((command) => window.__fakeBridgeCalls.some(([name]) => name === command), target.command);
    await page.evaluate(() => {
      window.__longest = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
      }).observe({ type: 'longtask' });
    });
    const started = Date.now();
    await page.evaluate((command) => window.__fake.release(command), target.command);
    await page.getByText(target.done, { exact: true }).first().waitFor({ state: 'attached' });
    const elapsed = Date.now() - started;
    await page.waitForTimeout(300);
    const longest = Math.round(await page.evaluate(() => window.__longest));
    console.log(`${target.label}: rendered in ${elapsed} ms, longest task ${longest} ms`);
    await page.context().close();
  }
} finally {
  await browser.close();
  await server.close();
}
