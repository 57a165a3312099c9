// Start-up time and memory of the desktop shell (not a test: a measurement).
// One batch of `runs` pairs, interleaved so both sides see the same load:
// - floor: the same program started with --empty-page, which loads a one-line
//   page from the same app scheme instead of the front end: what the web
//   engine costs before our page does anything;
// - app: the program loading the front end;
// - before (only with VELMOR_BEFORE_BINARY): another build of the program
//   loading its front end in a home of its own, beside the app in the same
//   batch: an earlier state of the program to compare with.
// Each run is timed from the program's spawn instant (its start time in
// /proc/PID/stat, put on the wall clock through /proc/uptime) to the page's
// first contentful paint and, for the app, to the first paint after React's
// first commit (the mark the front end leaves). Memory (PSS and RSS) of the
// program and its two WebKit children is read once the page has rendered and
// settled. Prints one JSON line per run and a summary with the medians.
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { invokeInPage, startApp, programPath, programProcesses } from '../../e2e/support/app.mjs';

const runs = Number(process.argv[2] ?? 10);
// "returning": onboarding completed before the batch, so the page opens on the
// frame; "first-run": it never is, so the page opens on onboarding.
const user = process.argv[3] ?? 'returning';
if (!['returning', 'first-run'].includes(user)) throw new Error(`unknown user "${user}": returning or first-run`);
const settleMs = Number(process.env.SETTLE_MS ?? 2000);
const clockTicks = 100; // USER_HZ on Linux
const beforeBinary = process.env.VELMOR_BEFORE_BINARY;
const sides = beforeBinary ? ['floor', 'app', 'before'] : ['floor', 'app'];
const binaryOf = (side) => (side === 'before' ? beforeBinary : programPath);

// The wall-clock instant of boot, to the resolution of /proc/uptime (10 ms);
// /proc/stat's btime is whole seconds, which put the start up to 1 s early.
function bootEpochMs() {
  const before = Date.now();
  const uptimeSeconds = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return (before + Date.now()) / 2 - uptimeSeconds * 1000;
}

function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// Field 22 of /proc/PID/stat: the start time in clock ticks since boot.
function startEpochMs(pid) {
  return bootEpochMs() + (Number(statFields(pid)[19]) / clockTicks) * 1000;
}

function memoryKb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return { rss: Number(/VmRSS:\s+(\d+)/.exec(status)[1]), pss: Number(/Pss:\s+(\d+)/.exec(rollup)[1]) };
}

function children(pid) {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .filter((entry) => {
      try {
        return Number(statFields(entry)[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

function name(pid) {
  return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

// The epoch instants of the first contentful paint and of the front end's
// frame mark (null for the empty page, which has none), and the page's own
// stages in ms from its navigation start: document received, parsed, its load
// ended (WebKit shows nothing of a page before its first visually non-empty
// layout or the end of its load), first paint and frame painted.
const paintScript = `
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  const frame = performance.getEntriesByName('velmor:frame-painted')[0];
  const navigation = performance.getEntriesByType('navigation')[0];
  return paint ? { origin: performance.timeOrigin, sincePaintMs: performance.now() - paint.startTime,
                   paint: performance.timeOrigin + paint.startTime,
                   frame: frame ? performance.timeOrigin + frame.startTime : null,
                   stages: { documentReceived: navigation.responseEnd, documentParsed: navigation.domInteractive,
                             loaded: navigation.loadEventEnd, firstPaint: paint.startTime,
                             ...(frame ? { framePainted: frame.startTime } : {}) } } : null;`;

async function measure(side) {
  process.env.HOME = homeOf(side);
  const app = await startApp(binaryOf(side), side === 'floor' ? ['--empty-page'] : []);
  const { driver } = app;
  try {
    const [program] = programProcesses(binaryOf(side));
    const start = startEpochMs(program);
    const times = await driver.wait(async () => {
      const found = await driver.executeScript(paintScript);
      if (found === null) return null;
      // A build older than the frame mark leaves none: its first paint was
      // React's first commit. Waiting 1 s for a mark tells the two apart.
      const done = side === 'floor' || found.frame !== null || (side === 'before' && found.sincePaintMs > 1000);
      return done ? found : null;
    }, 20000);
    await new Promise((r) => setTimeout(r, settleMs));
    const memory = { [name(program)]: memoryKb(program) };
    for (const child of children(program)) memory[name(child)] = memoryKb(child);
    const result = { side, firstPaintMs: Math.round(times.paint - start), memoryKb: memory };
    if (times.frame !== null) result.framePaintedMs = Math.round(times.frame - start);
    result.stagesMs = { navigationStart: Math.round(times.origin - start) };
    for (const [stage, ms] of Object.entries(times.stages)) result.stagesMs[stage] = Math.round(ms);
    return result;
  } finally {
    await app.stop();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : Math.round((sorted[middle - 1] + sorted[middle]) / 2);
};

// The other build keeps its own home: its settings and database need not read
// as this build's do.
const mainHome = process.env.HOME;
const homeOf = (side) => (side === 'before' ? join(mainHome, 'before-build') : mainHome);

// One start before the batch per home, not timed: it makes the program's
// folders and database, as any start after the first finds them, and
// completes onboarding for a returning user.
for (const side of beforeBinary ? ['app', 'before'] : ['app']) {
  mkdirSync(homeOf(side), { recursive: true });
  process.env.HOME = homeOf(side);
  const app = await startApp(binaryOf(side));
  try {
    await app.driver.wait(() => app.driver.executeScript('return !!window.__VELMOR__ && document.readyState === "complete"'), 20000);
    if (user === 'returning') {
      const reply = await invokeInPage(app.driver, 'complete_onboarding');
      if ('error' in reply) throw new Error(`complete_onboarding failed: ${JSON.stringify(reply.error)}`);
    }
  } finally {
    await app.stop();
  }
}

const results = Object.fromEntries(sides.map((side) => [side, []]));
for (let run = 0; run < runs; run += 1) {
  for (const side of sides) {
    const result = await measure(side);
    console.log(JSON.stringify({ run, ...result }));
    results[side].push(result);
  }
}

const summary = { runs, user, loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ') };
for (const side of sides) {
  const sideResults = results[side];
  const figures = { medianFirstPaintMs: median(sideResults.map((r) => r.firstPaintMs)) };
  if (sideResults.every((r) => r.framePaintedMs !== undefined)) figures.medianFramePaintedMs = median(sideResults.map((r) => r.framePaintedMs));
  // Spawn to navigation start; the page's stages from navigation start.
  figures.medianStagesMs = Object.fromEntries(
    Object.keys(sideResults[0].stagesMs).map((stage) => [stage, median(sideResults.map((r) => r.stagesMs[stage]))]),
  );
  for (const processName of Object.keys(sideResults[0].memoryKb)) {
    figures[`median ${processName} PSS/RSS MB`] = [
      median(sideResults.map((r) => r.memoryKb[processName]?.pss ?? 0)) / 1024,
      median(sideResults.map((r) => r.memoryKb[processName]?.rss ?? 0)) / 1024,
    ].map((mb) => Number(mb.toFixed(1)));
  }
  summary[side] = figures;
}
summary.firstPaintOverFloorMs = summary.app.medianFirstPaintMs - summary.floor.medianFirstPaintMs;
summary.framePaintedOverFloorMs = summary.app.medianFramePaintedMs - summary.floor.medianFirstPaintMs;
console.log(JSON.stringify(summary, null, 2));
