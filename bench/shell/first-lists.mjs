// Times the first lists of Network Activity and Startup Items in the real
// program: from the page's call (`security_network_activity`,
// `security_persistence_inventory`, as the pages make them) until the page
// holds the reply, the first call of a freshly started program and then a
// second one. Each start uses a fresh HOME, so nothing kept by an earlier
// start helps, except with KEEP_HOME=1 (one HOME for every start: what a
// returning user's restart sees).
// Usage: bench/shell/under-xvfb.sh bench/shell/first-lists.mjs [starts]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from '../../e2e/support/app.mjs';

const starts = Number(process.argv[2] ?? 3);
const keepHome = process.env.KEEP_HOME === '1';
const commands = ['security_network_activity', 'security_persistence_inventory'];

// Runs in the page: the milliseconds from the call until the parsed reply.
const timeCall = `
  const [command, done] = [arguments[0], arguments[arguments.length - 1]];
  const start = performance.now();
  window.__VELMOR__.invoke(command, {}).then(
    (reply) => done({ ms: performance.now() - start, size: JSON.stringify(reply).length }),
    (error) => done({ ms: performance.now() - start, error: String(error && error.message || error) }));`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const shared = keepHome ? mkdtempSync(join(tmpdir(), 'velmor-first-lists-')) : null;
const results = Object.fromEntries(commands.map((command) => [command, { first: [], second: [] }]));
for (let start = 0; start < starts; start += 1) {
  // Alternate which page asks first, so neither always pays the cold start.
  const order = start % 2 ? [...commands].reverse() : commands;
  const home = shared ?? mkdtempSync(join(tmpdir(), 'velmor-first-lists-'));
  process.env.HOME = home;
  const app = await startApp();
  try {
    await app.driver.wait(() => app.driver.executeScript('return document.readyState === "complete"'), 20000);
    for (const command of order) {
      const first = await app.driver.executeAsyncScript(timeCall, command);
      const second = await app.driver.executeAsyncScript(timeCall, command);
      if (first.error || second.error) throw new Error(`${command}: ${first.error ?? second.error}`);
      results[command].first.push(first.ms);
      results[command].second.push(second.ms);
      console.log(JSON.stringify({ start, command, firstMs: Math.round(first.ms), secondMs: Math.round(second.ms),
        replyBytes: first.size }));
    }
  } finally {
    await app.stop();
    if (!shared) rmSync(home, { recursive: true, force: true });
  }
}
if (shared) rmSync(shared, { recursive: true, force: true });
for (const command of commands) {
  const { first, second } = results[command];
  console.log(`${command}: first call median ${median(first).toFixed(0)} ms, second ${median(second).toFixed(0)} ms ` +
    `(${starts} starts)`);
}
