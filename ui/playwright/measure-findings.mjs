// Measures, in Chromium, how the Smart Clean page copes with a large result:
// the first render of 10,000 findings over 40 rules (some informational) and
// of the confirmation dialog previewing 10,000 items. Prints the time from the
// trigger to the rendered page and the longest main-thread task. A
// measurement to read, not a test: nothing here passes or fails.
// Run after `npm run build:test-apps`: node playwright/measure-findings.mjs
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const RULES = 40;
const FINDINGS = 10_000;
const INFORMATIONAL_EVERY = 8; // every 8th rule asks nothing of its findings

function bigResult() {
  const levels = ['safe', 'safe', 'review', 'protected'];
  const findings = Array.from({ length: FINDINGS }, (_, index) => {
    const rule = index % RULES;
    const path = `/home/you/.cache/rule-${rule}/item-${index}`;
    return {
      id: path, ruleId: `rule.${rule}`, ruleName: `Rule ${rule}`, name: `item-${index}`, path,
      sizeBytes: 1000 + ((index * 7919) % 1_000_000), itemCount: 1 + (index % 3),
      reason: `Why rule ${rule} finds this.`, impact: 'Rebuilt when needed.', recovery: 'Automatically.',
      risk: levels[index % levels.length], safetyReasons: [], category: 'system_junk', modifiedAt: null, confidence: 0.8,
      action: rule % INFORMATIONAL_EVERY === 0 ? 'none' : index % 5 === 0 ? 'review' : 'move_to_trash',
    };
  });
  const now = new Date().toISOString();
  return {
    scanId: 'big', kind: 'smart_clean', startedAt: now, finishedAt: now, errors: 0, findings,
    safe: { bytes: 0, count: 0 }, review: { bytes: 0, count: 0 }, protected: { bytes: 0, count: 0 },
  };
}

function bigPreview(paths) {
  return {
    totalBytes: 5e9, itemCount: paths.length, estimatedRisk: 'safe', requiresReviewAcknowledgement: false, reversible: true,
    excludedCount: 0, warnings: [],
    items: paths.map((path, index) => ({ path, sizeBytes: 1000 + index, level: 'safe', reasons: [], allowed: index % 50 !== 0, exists: true })),
  };
}

// Long tasks observed from now on, in the page.
const watchLongTasks = (page) =>
  page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: 'longtask' });
  });

async function timed(page, trigger, rendered) {
  await watchLongTasks(page);
  const started = Date.now();
  await trigger();
  await rendered();
  const elapsed = Date.now() - started;
  await page.waitForTimeout(300);
  const longest = await page.evaluate(() => window.__longest);
  return { elapsed, longest: Math.round(longest) };
}

const root = join(fileURLToPath(new URL('..', import.meta.url)), 'test-artifacts', 'app-focused');
const server = await serveStatic(root);
const browser = await launchBrowser();
try {
  const { page } = await openApp(browser, server.url, '/clean/smart');
  await page.getByRole('button', { name: 'Scan My Computer' }).waitFor();
  await page.evaluate((result) => window.__fake.scriptJob('start_smart_scan', { jobId: 'big', kind: 'smart_clean', result, manual: true }), bigResult());
  await page.getByRole('button', { name: 'Scan My Computer' }).click();
  await page.getByRole('button', { name: 'Pause' }).waitFor();

  const result = await timed(
    page,
    () => page.evaluate(() => window.__fake.finishJob('big')),
    () => page.getByRole('button', { name: 'Review & Clean' }).waitFor(),
  );
  console.log(`result of ${FINDINGS} findings over ${RULES} rules: rendered in ${result.elapsed} ms, longest task ${result.longest} ms`);

  await page.getByRole('button', { name: 'Select all safe' }).click();
  const paths = Array.from({ length: FINDINGS }, (_, index) => `/home/you/.cache/rule-${index % RULES}/item-${index}`);
  await page.evaluate((reply) => window.__fake.reply('preview_cleanup', reply), bigPreview(paths));
  const dialog = await timed(
    page,
    () => page.getByRole('button', { name: 'Review & Clean' }).click(),
    () => page.getByText('You are about to reclaim').waitFor(),
  );
  console.log(`dialog previewing ${FINDINGS} items: rendered in ${dialog.elapsed} ms, longest task ${dialog.longest} ms`);
} finally {
  await browser.close();
  await server.close();
}
