// Measures, in Chromium, the first render of Startup Items with 10,000 items
// and of Network Activity with 10,000 programs, then one 5 s live refresh of
// the latter. Prints the time from the reply to the rendered page and the
// longest main-thread task. A measurement to read, not a test.
// Run after `npm run build:test-apps`: node playwright/measure-protect-pages.mjs
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const COUNT = 10_000;
const CATEGORIES = ['autostart', 'user_units', 'system_units', 'timers', 'cron', 'shell_startup', 'kernel_modules'];

const inventory = {
  total: COUNT, needsReview: COUNT / 10, accountable: COUNT - COUNT / 10, orphaned: 12, locationsChecked: 37,
  categories: CATEGORIES.map((category) => ({ category, label: `Category ${category}`, count: COUNT / CATEGORIES.length, why: 'Runs when you log in.' })),
  items: Array.from({ length: COUNT }, (_, index) => ({
    id: `item-${index}`, category: CATEGORIES[index % CATEGORIES.length], label: `Startup item ${index}`, program: `/usr/lib/item-${index}/run`,
    path: `/home/you/.config/autostart/item-${index}.desktop`, authority: index % 3 === 0 ? 'Debian' : null, trust: index % 10 === 0 ? 'unsigned' : 'identified',
    trustLabel: index % 10 === 0 ? 'Not signed' : 'System vendor', severity: index % 10 === 0 ? 'medium' : 'info', needsReview: index % 10 === 0,
    disabled: index % 7 === 0, riskyLocation: index % 50 === 0, canDisable: index % 2 === 0, whyNot: index % 2 === 0 ? null : 'It belongs to the system.',
  })),
};

const snapshot = (round) => ({
  takenAt: new Date().toISOString(),
  summary: { apps: COUNT, needsReview: COUNT / 10, openPorts: 40, bytesIn: 9e9, bytesOut: 3e9, exposedApps: 40 },
  firewall: { enabled: null, blockAll: false, stealth: false, allowsSigned: false, summary: "The firewall's state could not be read." },
  coverage: 'Every program of this computer.',
  apps: Array.from({ length: COUNT }, (_, index) => ({
    id: `app-${index}`, name: `program-${index}`, path: `/usr/bin/program-${index}`, processes: [{ name: `program-${index}`, pid: 1000 + index }],
    trust: 'identified', trustLabel: 'System vendor', authority: 'Debian', riskyLocation: false, severity: index % 10 === 0 ? 'medium' : 'info',
    needsReview: index % 10 === 0, bytesIn: 1000 * index + round, bytesOut: 500 * index, connectionsTotal: 2, internetConnections: 1, privateConnections: 0,
    connections: [{ remote: `93.184.${index % 255}.1:443`, scope: 'internet', scopeLabel: 'Internet', protocol: 'tcp', state: 'Established', count: 2, bytesIn: 1000, bytesOut: 500 }],
    listeners: index % 250 === 0 ? [{ protocol: 'tcp', port: 8000 + index, address: null, reach: 'every_network', reachLabel: 'Every network' }] : [],
    exposure: index % 250 === 0 ? 'every_network' : null, startedBy: null, canQuit: true, whyNotQuit: null,
    reasons: index % 250 === 0 ? ['Accepts connections from other devices.'] : [],
  })),
});

async function watchLongTasks(page) {
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: 'longtask' });
  });
}

async function report(page, label, started) {
  const elapsed = Date.now() - started;
  await page.waitForTimeout(300);
  const longest = Math.round(await page.evaluate(() => window.__longest));
  console.log(`${label}: rendered in ${elapsed} ms, longest task ${longest} ms`);
}

const root = join(fileURLToPath(new URL('..', import.meta.url)), 'test-artifacts', 'app-focused');
const server = await serveStatic(root);
const browser = await launchBrowser();
try {
  // Startup Items: the page waits on a held reply, which the measurement releases.
  {
    const { page } = await openApp(browser, server.url, '/settings', { replies: { security_persistence_inventory: inventory } });
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await page.evaluate(() => window.__fake.hold('security_persistence_inventory'));
    await page.evaluate(() => (location.hash = '#/protect/startup'));
    await page.getByText('This is a list, not a verdict').waitFor();
    await watchLongTasks(page);
    const started = Date.now();
    await page.evaluate(() => window.__fake.release('security_persistence_inventory'));
    await page.waitForFunction(() => document.querySelector('[aria-label="Startup item 0"]') !== null, null, { polling: 'raf' });
    await report(page, `Startup Items, ${COUNT} items`, started);
    await watchLongTasks(page);
    const switched = Date.now();
    await page.getByRole('radio', { name: /^Everything/ }).click();
    await page.waitForFunction(() => document.querySelector('[aria-label="Startup item 7"]') !== null, null, { polling: 'raf' });
    await report(page, `Startup Items, ${COUNT} items, to the everything tab`, switched);
    await page.context().close();
  }
  // Network Activity: the first read, then one live refresh with new figures.
  {
    const { page } = await openApp(browser, server.url, '/settings', { replies: { security_network_activity: snapshot(0) } });
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await page.evaluate(() => window.__fake.hold('security_network_activity'));
    await page.evaluate(() => (location.hash = '#/protect/network'));
    await page.getByText('Seeing, not blocking').waitFor();
    await watchLongTasks(page);
    const started = Date.now();
    await page.evaluate(() => window.__fake.release('security_network_activity'));
    await page.waitForFunction(() => document.getElementById('main')?.textContent?.includes('program-0') === true, null, { polling: 'raf' });
    await report(page, `Network Activity, ${COUNT} programs`, started);

    await page.evaluate((next) => window.__fake.reply('security_network_activity', next), snapshot(1));
    await watchLongTasks(page);
    await page.waitForFunction(() => window.__fakeBridgeCalls.filter(([command]) => command === 'security_network_activity').length >= 2, null, { timeout: 10_000 });
    const refreshed = Date.now();
    // The first row's received amount changes with the refresh (0 B → 1 B).
    await page.getByRole('button', { name: /^program-0\b/ }).getByText('1 B received', { exact: false }).waitFor();
    await report(page, `Network Activity, one 5 s refresh of ${COUNT} programs (from the read)`, refreshed);
    await page.context().close();
  }
} finally {
  await browser.close();
  await server.close();
}
