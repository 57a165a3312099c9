// The bridge round trip of a ~4 MB job result (not a test: a measurement).
// Each run starts the real program, runs a real duplicate scan over a fixture
// of `groups` pairs of identical files (its result is about 680 bytes a
// group), then times `calls` page calls of get_job_result for that stored
// result: from invoke() until the page holds the parsed value, which takes in
// the dispatch, the reply's way to the main loop and the page's JSON.parse.
// Prints one JSON line per run and a summary with the medians.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, invokeInPage, waitFor } from '../../e2e/support/app.mjs';

const runs = Number(process.argv[2] ?? 5);
const calls = Number(process.argv[3] ?? 15);
const groups = Number(process.argv[4] ?? 5500);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Two copies of each of `groups` distinct 1500-byte contents, 100 groups a folder.
function writeFixture(root) {
  for (let group = 0; group < groups; group += 1) {
    const folder = join(root, `folder-${String(Math.floor(group / 100)).padStart(3, '0')}`);
    if (group % 100 === 0) mkdirSync(folder, { recursive: true });
    const content = Buffer.alloc(1500, `group ${group} `);
    for (const copy of [0, 1]) writeFileSync(join(folder, `file-${String(group).padStart(5, '0')}-copy-${copy}.bin`), content);
  }
}

async function storedResult(driver, root) {
  await driver.executeScript(`
    window.__finished = [];
    window.__VELMOR__.listen('velmor://job-finished', (f) => window.__finished.push(f));`);
  const started = await invokeInPage(driver, 'start_duplicates_scan', { options: { roots: [root] } });
  if (!('value' in started)) throw new Error(`start_duplicates_scan failed: ${JSON.stringify(started)}`);
  const jobId = started.value;
  const finished = await waitFor(
    async () => (await driver.executeScript('return window.__finished')).find((f) => f.jobId === jobId),
    120000,
    'the scan to finish',
  );
  if (finished.status !== 'completed') throw new Error(`scan ended ${finished.status}`);
  return jobId;
}

// Times the calls inside the page, one after the other.
async function timeCalls(driver, jobId) {
  return driver.executeAsyncScript(
    `const [jobId, calls, done] = arguments;
     (async () => {
       const times = [];
       let value = null;
       for (let i = 0; i < calls; i += 1) {
         const start = performance.now();
         value = await window.__VELMOR__.invoke('get_job_result', { jobId });
         times.push(performance.now() - start);
       }
       done({ times, groups: value.length, bytes: JSON.stringify(value).length });
     })().catch((error) => done({ error: String(error) }));`,
    jobId,
    calls,
  );
}

const fixture = join(process.env.HOME, 'Duplicate fixture');
writeFixture(fixture);
const results = [];
for (let run = 0; run < runs; run += 1) {
  const app = await startApp();
  const { driver } = app;
  try {
    // A call of a few hundred milliseconds, many of them: more than the helpers' 15 s.
    await driver.manage().setTimeouts({ script: 600000 });
    await driver.wait(async () => driver.executeScript('return document.readyState === "complete" && !!window.__VELMOR__'), 20000);
    const jobId = await storedResult(driver, fixture);
    const timed = await timeCalls(driver, jobId);
    if (timed.error) throw new Error(timed.error);
    const result = { run, groups: timed.groups, resultBytes: timed.bytes, medianMs: Number(median(timed.times).toFixed(1)),
      minMs: Number(Math.min(...timed.times).toFixed(1)), maxMs: Number(Math.max(...timed.times).toFixed(1)) };
    console.log(JSON.stringify(result));
    results.push(result);
  } finally {
    await app.stop();
  }
}
console.log(JSON.stringify({
  runs,
  callsPerRun: calls,
  resultBytes: results[0]?.resultBytes,
  medianOfRunMediansMs: median(results.map((r) => r.medianMs)),
  bestRunMedianMs: Math.min(...results.map((r) => r.medianMs)),
}, null, 2));
