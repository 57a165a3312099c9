// Start-up time and memory of the desktop shell (not a test: a measurement).
// For each run: process start → the page's first contentful paint, and the
// resident memory (RSS and PSS) of the UI process and its two WebKit children
// once the page has rendered and settled. Prints one JSON line per run and a
// summary with the medians.
import { readFileSync, readdirSync } from 'node:fs';
import { startApp, programPath, programProcesses } from '../../e2e/support/app.mjs';

const runs = Number(process.argv[2] ?? 5);
const clockTicks = 100; // USER_HZ on Linux
const bootTime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);

function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (bootTime + Number(fields[19]) / clockTicks) * 1000; // field 22: starttime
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
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

function name(pid) {
  return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = [];
for (let run = 0; run < runs; run += 1) {
  const app = await startApp();
  const { driver } = app;
  const paint = await driver.wait(
    () => driver.executeScript(`
      const entry = performance.getEntriesByName('first-contentful-paint')[0];
      return entry ? performance.timeOrigin + entry.startTime : null;`),
    20000,
  );
  await new Promise((r) => setTimeout(r, 2000));
  const [ui] = programProcesses(programPath);
  const memory = { [name(ui)]: memoryKb(ui) };
  for (const child of children(ui)) memory[name(child)] = memoryKb(child);
  const result = { startToFirstPaintMs: Math.round(paint - startEpochMs(ui)), memoryKb: memory };
  console.log(JSON.stringify(result));
  results.push(result);
  await app.stop();
}
const summary = { runs, medianStartToFirstPaintMs: median(results.map((r) => r.startToFirstPaintMs)) };
for (const processName of Object.keys(results[0].memoryKb)) {
  summary[`median ${processName} RSS/PSS kB`] = [
    median(results.map((r) => r.memoryKb[processName]?.rss ?? 0)),
    median(results.map((r) => r.memoryKb[processName]?.pss ?? 0)),
  ];
}
console.log(JSON.stringify(summary, null, 2));
