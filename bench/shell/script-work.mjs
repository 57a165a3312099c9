// Times list work in the program's own web view: what the pages do with a
// large scan result (parse the job result's JSON text, sort, filter by a
// search text, group, format sizes), on 20,000 made-up duplicate groups.
// Each start runs the work six times in a row: the first run is the cold
// one, the code not yet compiled by the optimising tiers. With
// VELMOR_BEFORE_BINARY both builds run, alternating, from fresh homes.
// Usage: bench/shell/under-xvfb.sh bench/shell/script-work.mjs [starts]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, programPath } from '../../e2e/support/app.mjs';

const starts = Number(process.argv[2] ?? 5);
const beforeBinary = process.env.VELMOR_BEFORE_BINARY;
const sides = beforeBinary ? ['app', 'before'] : ['app'];
const binaryOf = (side) => (side === 'before' ? beforeBinary : programPath);

// Runs in the page; returns the milliseconds of each of six runs.
const work = `
  const groups = [];
  for (let i = 0; i < 20000; i += 1) {
    const size = (i * 7919) % 100003 * 1024;
    groups.push({ id: i.toString(16).padStart(16, '0'), kind: i % 7 ? 'exact' : 'similar_image',
      sizeBytes: size, reclaimableBytes: size * (1 + i % 3), verified: i % 5 !== 0,
      files: [0, 1, 2].slice(0, 2 + i % 2).map((k) => ({ path: '/home/user/Pictures/trip ' + (i % 97) + '/IMG_' + i + '_' + k + '.jpg',
        sizeBytes: size, modifiedAt: 1700000000 + i * 37 + k, safety: k ? 'safe' : 'review', recommendedKeep: k === 0 })) });
  }
  const text = JSON.stringify(groups);
  const sizes = new Intl.NumberFormat('en-US', { maximumFractionDigits: 1 });
  const times = [];
  for (let run = 0; run < 6; run += 1) {
    const start = performance.now();
    const parsed = JSON.parse(text);
    const sorted = [...parsed].sort((a, b) => b.reclaimableBytes - a.reclaimableBytes || a.id.localeCompare(b.id));
    const needle = 'trip ' + (run + 10);
    const found = sorted.filter((g) => g.files.some((f) => f.path.toLowerCase().includes(needle)));
    const byFolder = new Map();
    for (const g of sorted) {
      const folder = g.files[0].path.slice(0, g.files[0].path.lastIndexOf('/'));
      byFolder.set(folder, (byFolder.get(folder) ?? 0) + g.reclaimableBytes);
    }
    const labels = sorted.map((g) => sizes.format(g.sizeBytes / 1048576) + ' MB');
    times.push(performance.now() - start);
    if (found.length === 0 || byFolder.size === 0 || labels.length !== sorted.length) throw new Error('no result');
  }
  return times;`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const results = Object.fromEntries(sides.map((side) => [side, []]));
for (let start = 0; start < starts; start += 1) {
  for (const side of start % 2 ? [...sides].reverse() : sides) {
    const home = mkdtempSync(join(tmpdir(), 'velmor-script-work-'));
    process.env.HOME = home;
    const app = await startApp(binaryOf(side));
    try {
      await app.driver.wait(() => app.driver.executeScript('return document.readyState === "complete"'), 20000);
      const times = await app.driver.executeScript(work);
      console.log(JSON.stringify({ start, side, times: times.map((t) => Math.round(t)) }));
      results[side].push(times);
    } finally {
      await app.stop();
      rmSync(home, { recursive: true, force: true });
    }
  }
}

for (const side of sides) {
  const runs = results[side];
  console.log(`${side}: first run median ${median(runs.map((t) => t[0])).toFixed(0)} ms, ` +
    `sixth run median ${median(runs.map((t) => t[5])).toFixed(0)} ms, ` +
    `six runs median of sums ${median(runs.map((t) => t.reduce((a, b) => a + b, 0))).toFixed(0)} ms`);
}
