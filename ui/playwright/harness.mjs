// Chromium for the browser tests: one headless launch, pages served under
// the shell's content security policy, and problems the page reports.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serveStatic } from './server.mjs';

// The built front ends (app-focused, app-full, kit-dist) and the tests' screenshots.
export const artifacts = fileURLToPath(new URL('../test-artifacts', import.meta.url));

// Playwright gives each launch a fresh profile folder of its own (its
// --user-data-dir), removed when the browser closes.
export function launchBrowser() {
  return chromium.launch({
    headless: true,
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Opens `path` under `root`; `initScript` runs before the page's own scripts.
// Resolves to { page, problems, close }.
export async function openServedPage(browser, root, path, { initScript } = {}) {
  const server = await serveStatic(root);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (initScript !== undefined) await context.addInitScript(initScript);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${server.url}/${path}`);
  return { page, problems, close: () => Promise.all([context.close(), server.close()]) };
}

// Collects what the page reports as wrong: console errors, failed responses
// (reported with their address, not as the console's text) and page errors.
export function watchProblems(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) problems.push(message.text());
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !response.url().endsWith('/favicon.ico')) problems.push(`${response.status()} ${response.url()}`);
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  return problems;
}

// Focus moves and outside-click listeners of the dialog library settle a
// moment after the DOM does; poll before failing. A moment is seconds on a
// machine busy with other builds (a lazily loaded page took over 3 s there).
export async function eventually(check, message) {
  const deadline = Date.now() + 10_000;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(message);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const appBridge = await readFile(new URL('./app-bridge.js', import.meta.url), 'utf8');

// Opens the built front end served at `baseUrl` on `path` (the address
// fragment), with the fake runtime of app-bridge.js unless `bridge` is false.
// `replies` replaces its canned replies; `uiState` is written to the
// persisted UI store first; `initScript` runs after the fake runtime is in
// place and before the app's scripts (to hold a reply from the start, say);
// `route` may set up request routing.
// Resolves to { page, problems, context } once the app has rendered.
export async function openApp(browser, baseUrl, path, { replies = {}, bridge = true, colorScheme = 'light', uiState, initScript, route, viewport } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1280, height: 800 }, colorScheme });
  if (uiState !== undefined) {
    const stored = JSON.stringify({ state: { sidebarCollapsed: false, assistantPanelOpen: true, ...uiState }, version: 0 });
    await context.addInitScript(`localStorage.setItem('velmor-ui', ${JSON.stringify(stored)});`);
  }
  if (bridge) {
    await context.addInitScript(`window.__fakeReplies = ${JSON.stringify(replies)};`);
    await context.addInitScript(appBridge);
  }
  if (initScript !== undefined) await context.addInitScript(initScript);
  if (route !== undefined) await route(context);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${baseUrl}/index.html#${path}`);
  // The document loads before the app's bundle has run: the app has started
  // once its first screen has replaced the static frame of index.html.
  await page.locator('#start-frame').waitFor({ state: 'detached' });
  return { page, problems, context };
}

// For the tests of one file: Chromium and a server for each built edition,
// started before the first test and closed after the last. Returns
// `open(edition, path, options)`, which opens that edition as `openApp` does.
export function useBuiltEditions() {
  let browser;
  const servers = {};
  before(async () => {
    await mkdir(artifacts, { recursive: true });
    browser = await launchBrowser();
    servers.focused = await serveStatic(join(artifacts, 'app-focused'));
    servers.full = await serveStatic(join(artifacts, 'app-full'));
  });
  after(async () => {
    await browser?.close();
    await Promise.all(Object.values(servers).map((server) => server.close()));
  });
  return (edition, path, options) => openApp(browser, servers[edition].url, path, options);
}
