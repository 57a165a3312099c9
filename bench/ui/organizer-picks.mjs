// How fast the organizer's plan answers a pick, in Chromium with the fake
// runtime of the browser tests: a rules plan of 2,000 moves into 40 folders
// on the Downloads page; the time from a click to the frame after the
// footer's new totals, for one row's box and for "Select all", median of
// RUNS clicks each. Aim: a row under 50 ms, "Select all" under 200 ms.
// A measurement to read: nothing fails.
//
//   (cd ui && npm run build:test-apps)
//   node bench/ui/organizer-picks.mjs        # RUNS=20
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from '../../ui/playwright/harness.mjs';
import { serveStatic } from '../../ui/playwright/server.mjs';

const COUNT = Number(process.env.COUNT ?? 2000);
const FOLDERS = 40;
const RUNS = Number(process.env.RUNS ?? 20);
const DOWNLOADS = '/home/you/Downloads';

const operations = Array.from({ length: COUNT }, (_, index) => ({
  index, source: `${DOWNLOADS}/file-${index}.pdf`, destination: `${DOWNLOADS}/Folder ${index % FOLDERS}/file-${index}.pdf`,
  reason: 'Grouped by type', confidence: index % 3 === 0 ? 0.6 : 0.9, sizeBytes: 1000 + index, safety: 'safe', valid: true,
  rejection: null, renamed: index % 50 === 0,
}));
const plan = {
  id: 'big', origin: 'rules', folder: 'downloads', instruction: null, summary: null, createdAt: new Date().toISOString(),
  validCount: COUNT, rejectedCount: 0, dataSent: [], operations,
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Clicks `selector` (the n-th match) and resolves, in the page, to the time
// until the footer's text differs (the render's commit) and until the frame
// after it. On a loaded machine the frame wait alone is tens of ms: the
// commit time is the page's own work.
function timeClick(page, selector, nth) {
  return page.evaluate(
    ([css, index]) =>
      new Promise((resolve) => {
        const footer = document.querySelector('[data-testid="plan-footer-totals"]');
        const before = footer.textContent;
        const target = document.querySelectorAll(css)[index];
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (footer.textContent === before) return;
          observer.disconnect();
          const commit = performance.now() - start;
          requestAnimationFrame(() => setTimeout(() => resolve({ commit, frame: performance.now() - start }), 0));
        });
        observer.observe(footer, { childList: true, subtree: true, characterData: true });
        target.click();
      }),
    [selector, nth],
  );
}

const uiRoot = fileURLToPath(new URL('../../ui', import.meta.url));
const server = await serveStatic(join(uiRoot, 'test-artifacts', 'app-full'));
const browser = await launchBrowser();
try {
  const { page } = await openApp(browser, server.url, '/organize/downloads', {
    replies: { create_rule_organization_plan: plan, ai_status: null, get_organizer_folders: [] },
  });
  await page.getByRole('button', { name: 'Create rule-based plan' }).click();
  await page.getByText(`${COUNT.toLocaleString('en-US')} ready to move`).waitFor({ timeout: 60_000 });
  const rows = [];
  const all = [];
  for (let run = 0; run < RUNS; run += 1) {
    rows.push(await timeClick(page, 'button[role="checkbox"][aria-label^="Move "]', (run * 97) % COUNT));
    all.push(await timeClick(page, 'button[role="checkbox"][aria-label="Select all moves"]', 0));
  }
  const [load] = loadavg();
  console.log(`organizer plan of ${COUNT} moves in ${FOLDERS} folders, ${RUNS} clicks each, load ${load.toFixed(1)}`);
  const line = (name, times, aim) => {
    const commits = times.map((time) => time.commit);
    const frames = times.map((time) => time.frame);
    console.log(`  ${name}: to the next frame median ${median(frames).toFixed(1)} ms (max ${Math.max(...frames).toFixed(1)}), ` +
      `to the commit median ${median(commits).toFixed(1)} ms; aim < ${aim} ms`);
  };
  line('one row toggle', rows, 50);
  line('Select all    ', all, 200);
} finally {
  await browser.close();
  await server.close();
}
