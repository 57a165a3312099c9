// Measures, in Chromium, the first render of the Large Files and Old Files
// results with 10,000 files (twice the back end's cap) and of Developer Clean
// with 10,000 findings. Prints the time from the job's finish to the rendered
// page and the longest main-thread task. A measurement to read, not a test.
// Run after `npm run build:test-apps`: node playwright/measure-clean-pages.mjs
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const COUNT = 10_000;
const KINDS = ['video', 'image', 'archive', 'document', 'disk_image', 'other'];
const now = Math.floor(Date.now() / 1000);

const files = Array.from({ length: COUNT }, (_, index) => ({
  path: `/home/you/Videos/f-${index}`, name: `f-${index}`, parent: '/home/you/Videos', kind: KINDS[index % KINDS.length],
  sizeBytes: 1e9 + ((index * 7919) % 1_000_000), modifiedAt: now - index * 60, accessedAt: now - index * 90, createdAt: now - 1e7,
  safety: index % 17 === 0 ? 'protected' : 'review', safetyReasons: [],
}));

const RULES = ['dev.npm', 'dev.project.node_modules', 'dev.cargo.registry', 'dev.project.cargo_target', 'dev.pip', 'dev.gradle', 'dev.docker.images', 'ai.huggingface.hub', 'dev.xcode.derived', 'dev.uv'];
const stamp = new Date().toISOString();
const developer = {
  scanId: 'big', kind: 'developer', startedAt: stamp, finishedAt: stamp, errors: 0,
  safe: { bytes: 0, count: 0 }, review: { bytes: 0, count: 0 }, protected: { bytes: 0, count: 0 },
  findings: Array.from({ length: COUNT }, (_, index) => {
    const ruleId = RULES[index % RULES.length];
    const path = `/home/you/projects/p-${index}/${ruleId}`;
    return {
      id: path, ruleId, ruleName: ruleId, name: `p-${index}`, path, sizeBytes: 1000 + ((index * 7919) % 1_000_000), itemCount: 1,
      reason: 'Rebuildable.', impact: 'Rebuilt on next build.', recovery: 'Build again.', risk: index % 4 === 0 ? 'review' : 'safe',
      safetyReasons: [], category: 'developer', modifiedAt: null, confidence: 0.9, action: ruleId.startsWith('ai.') ? 'none' : 'move_to_trash',
    };
  }),
};

const pages = [
  { route: '/clean/large-files', button: 'Find large files', start: 'start_large_files_scan', kind: 'large_files', result: files, label: `Large Files, ${COUNT} files` },
  { route: '/clean/old-files', button: 'Find old files', start: 'start_old_files_scan', kind: 'old_files', result: files, label: `Old Files, ${COUNT} files` },
  { route: '/clean/developer', button: 'Scan developer files', start: 'start_developer_scan', kind: 'developer', result: developer, label: `Developer Clean, ${COUNT} findings` },
];

const settings = {
  theme: 'system', privacyMode: 'metadata_ai', aiProvider: 'velmor', aiModel: '', onboardingCompleted: true,
  notifications: { enabled: true, scanCompleted: true, securityAlerts: true, passwordAlerts: true, reclaimableThresholdGb: 5 },
  vault: { autoLockMinutes: 15, clipboardClearSeconds: 30, lockOnSleep: true },
  scanning: { includeHiddenFiles: false, largeFileMinMb: 1000, oldFileDays: 180, largeFileRoots: ['/home/you/Videos'], developerProjectRoots: [] },
  security: { scanDownloadsOnLaunch: false, checkDefinitionsAutomatically: true }, automaticSafeCleanup: false, breachCheckEnabled: true,
};

const root = join(fileURLToPath(new URL('..', import.meta.url)), 'test-artifacts', 'app-focused');
const server = await serveStatic(root);
const browser = await launchBrowser();
try {
  for (const target of pages) {
    const { page } = await openApp(browser, server.url, target.route, { replies: { get_settings: settings } });
    const start = page.getByRole('button', { name: target.button });
    await start.waitFor();
    await page.evaluate(([command, job]) => window.__fake.scriptJob(command, job), [target.start, { jobId: 'big', kind: target.kind, result: target.result, manual: true }]);
    await start.click();
    await page.getByRole('button', { name: 'Pause' }).waitFor();
    await page.evaluate(() => {
      window.__longest = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
      }).observe({ type: 'longtask' });
    });
    const started = Date.now();
    await page.evaluate(() => window.__fake.finishJob('big'));
    await page.getByRole('button', { name: 'Review & Clean' }).waitFor();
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
