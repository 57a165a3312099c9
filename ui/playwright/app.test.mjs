// The real front end, built in both editions, in Chromium behind the shell's
// content security policy, with a stand-in for the desktop runtime.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { artifacts, eventually, useBuiltEditions } from './harness.mjs';

// Opens the built `edition` at `path` (the address fragment); see `openApp`.
const openApp = useBuiltEditions();

const heading = (page) => page.getByRole('heading', { level: 1 });
const sidebarLinks = (page) =>
  page.getByRole('navigation', { name: 'Main' }).getByRole('link').evaluateAll((links) => links.map((link) => link.textContent));
const calledCommands = (page) => page.evaluate(() => window.__fakeBridgeCalls.map(([command]) => command));
const hashOf = (page) => new URL(page.url()).hash;

// The home page's title.
const slogan = 'Clean. Protect. Organize.';

const focusedLinks = [
  'Home',
  'Smart Clean', 'Large Files', 'Duplicates', 'Old Files', 'Developer Clean', 'Applications', 'Cleanup History',
  'Files', 'Downloads', 'Photos', 'Documents',
  'Security Center', 'Startup Items', 'Network Activity', 'Malware Scan', 'Quarantine', 'Threat History',
  'Privacy Center', 'Permissions',
  'Settings',
];

describe('the focused edition', () => {
  it('starts under the policy, reads its widgets through the bridge and has the focused sidebar', async () => {
    const { page, problems } = await openApp('focused', '/');
    await heading(page).filter({ hasText: slogan }).waitFor();
    await page.getByText('1 task running').or(page.getByText('Ready')).waitFor();
    assert.deepEqual(await sidebarLinks(page), focusedLinks);
    const commands = new Set(await calledCommands(page));
    for (const command of ['get_settings', 'get_storage_summary', 'list_active_jobs', 'list_cleanup_history', 'list_threat_history']) {
      assert.ok(commands.has(command), command);
    }
    assert.equal(commands.has('cloud_status'), false, 'no account chip without the cloud feature');
    assert.equal(await page.getByRole('link', { name: /Sign in/ }).count(), 0);
    assert.equal(await page.locator('#main').count(), 1);
    assert.deepEqual(problems, []);
  });

  it('shows the home page for the routes of the features it leaves out', async () => {
    const { page } = await openApp('focused', '/');
    for (const path of ['/vault', '/assistant', '/account', '/vault/health']) {
      await page.evaluate((target) => (location.hash = target), path);
      await eventually(async () => (await heading(page).textContent()) === slogan, `${path} shows Home`);
      assert.equal(hashOf(page), `#${path}`);
    }
  });

  it('highlights the entry of the current route', async () => {
    const { page } = await openApp('focused', '/privacy/permissions');
    await heading(page).filter({ hasText: 'Permissions' }).waitFor();
    const current = () => page.locator('nav a[aria-current="page"]').evaluateAll((links) => links.map((link) => link.textContent));
    assert.deepEqual(await current(), ['Permissions']);
    await page.getByRole('link', { name: 'Cleanup History' }).click();
    await heading(page).filter({ hasText: 'Cleanup History' }).waitFor();
    assert.deepEqual(await current(), ['Cleanup History']);
  });

  it('keyboard: Ctrl+Alt+1 opens Smart Clean asking for a scan, Ctrl+Alt+3 does nothing, Ctrl+K and Ctrl+\\ toggle', async () => {
    const { page } = await openApp('focused', '/settings');
    await heading(page).filter({ hasText: 'Settings' }).waitFor();
    await page.keyboard.press('Control+Alt+Digit1');
    await heading(page).filter({ hasText: 'Smart Clean' }).waitFor();
    await page.waitForFunction(() => window.__fakeBridgeCalls.some(([command]) => command === 'start_smart_scan'));
    assert.equal(hashOf(page), '#/clean/smart');
    // The request is answered once and the entry keeps no state.
    assert.equal(await page.evaluate(() => history.state?.usr ?? null), null);

    await page.keyboard.press('Alt+Digit1');
    await page.keyboard.press('Control+Alt+Digit3');
    await page.waitForTimeout(200);
    assert.equal(hashOf(page), '#/clean/smart');

    // The palette is modal: while it is open the rest of the window is hidden
    // from the accessibility tree, so its own dialog tells whether it is open.
    const search = page.getByRole('button', { name: 'Search or run a command' });
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    assert.equal(await search.getAttribute('aria-expanded'), 'false');
    await page.keyboard.press('Control+k');
    await palette.waitFor();
    await page.keyboard.press('Control+k');
    await palette.waitFor({ state: 'detached' });
    await page.keyboard.press('Meta+k');
    await palette.waitFor();
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });
    await search.click();
    await palette.waitFor();
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });

    const sidebar = page.getByRole('complementary', { name: 'Sidebar' });
    await page.keyboard.press('Control+Backslash');
    await eventually(async () => (await sidebar.boundingBox()).width === 64, 'the sidebar collapses to 64 px');
    assert.equal(await page.getByRole('button', { name: 'Expand sidebar (Ctrl+\\)' }).count(), 1);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velmor-ui')));
    assert.deepEqual(stored, { state: { sidebarCollapsed: true, assistantPanelOpen: true }, version: 0 });
    await page.getByRole('button', { name: 'Expand sidebar (Ctrl+\\)' }).click();
    await eventually(async () => (await sidebar.boundingBox()).width === 212, 'the sidebar expands to 212 px');
  });

  it('palette: Ctrl+K, a few letters and Enter open the best match; left-out features offer nothing', async () => {
    const { page, problems } = await openApp('focused', '/');
    await heading(page).filter({ hasText: slogan }).waitFor();
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await page.keyboard.press('Control+k');
    await page.keyboard.type('dup');
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await heading(page).filter({ hasText: 'Duplicates' }).waitFor();
    assert.equal(hashOf(page), '#/clean/duplicates');

    await page.keyboard.press('Control+k');
    assert.equal(await page.getByPlaceholder('Search or type a command…').inputValue(), '');
    await page.keyboard.type('password');
    await palette.getByText('No results.').waitFor();
    assert.equal(await palette.getByText(/Ask Velmor AI/).count(), 0);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });

  it('first run: any shell path ends on onboarding without a way back, and Skip setup leads home', async () => {
    const { page } = await openApp('focused', '/clean/smart', { replies: { get_settings: { onboardingCompleted: false, theme: 'system' } } });
    await page.getByRole('button', { name: 'Get Started' }).waitFor();
    assert.equal(hashOf(page), '#/onboarding');
    // The redirect replaced the shell path: about:blank and the app are all the history there is.
    assert.equal(await page.evaluate(() => history.length), 2);
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Skip setup' }).click();
    await heading(page).filter({ hasText: slogan }).waitFor();
    assert.equal(hashOf(page), '#/');
    assert.ok((await calledCommands(page)).includes('complete_onboarding'));
    await page.goBack();
    assert.equal(page.url(), 'about:blank');
  });

  it('storage bar: 9 % free is drawn in the danger colour, 10 % in the accent colour', async () => {
    const fillColour = async (availableBytes, freeText) => {
      const volume = { mountPoint: '/', totalBytes: 1000e9, freeBytes: availableBytes, availableBytes, usedBytes: 1000e9 - availableBytes };
      const { page } = await openApp('focused', '/', { replies: { get_storage_summary: { volume, breakdown: null, smartClean: null } } });
      const bar = page.getByTestId('storage-card').getByRole('progressbar', { name: 'Disk usage' });
      await bar.waitFor();
      assert.equal(await page.getByTestId('storage-card').getByText(freeText, { exact: true }).count(), 1);
      return bar.locator('div').evaluate((fill) => getComputedStyle(fill).backgroundColor);
    };
    assert.equal(await fillColour(90e9, '90.0 GB free'), 'rgb(200, 38, 27)');
    assert.equal(await fillColour(100e9, '100 GB free'), 'rgb(0, 103, 160)');
  });

  it('theme "system" follows the system appearance live; "light" ignores it', async () => {
    const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains('dark'));
    const system = await openApp('focused', '/');
    await heading(system.page).waitFor();
    assert.equal(await isDark(system.page), false);
    await system.page.emulateMedia({ colorScheme: 'dark' });
    await eventually(() => isDark(system.page), 'dark follows the system');
    await system.page.emulateMedia({ colorScheme: 'light' });
    await eventually(async () => !(await isDark(system.page)), 'light follows the system');

    const light = await openApp('focused', '/', { colorScheme: 'dark', replies: { get_settings: { onboardingCompleted: true, theme: 'light' } } });
    await heading(light.page).waitFor();
    await light.page.waitForFunction(() => window.__fakeBridgeCalls.some(([command]) => command === 'get_settings'));
    await eventually(async () => !(await isDark(light.page)), 'the light theme wins over a dark system');
    await light.page.emulateMedia({ colorScheme: 'light' });
    await light.page.emulateMedia({ colorScheme: 'dark' });
    await light.page.waitForTimeout(100);
    assert.equal(await isDark(light.page), false);
  });

  it('a page chunk that cannot load shows the failure panel inside the shell; Try again loads it', async () => {
    let blocked = true;
    const { page } = await openApp('focused', '/', {
      route: (context) =>
        context.route('**/assets/home-page-*.js', (request) => (blocked ? request.abort() : request.continue())),
    });
    const panel = page.getByRole('alert').filter({ hasText: 'This screen stopped responding' });
    await panel.waitFor();
    assert.match(
      await panel.textContent(),
      /Nothing on your computer was changed\. You can try this screen again, and your files, vault and quarantine are untouched\./,
    );
    assert.equal(await page.getByRole('navigation', { name: 'Main' }).isVisible(), true);
    await page.waitForTimeout(300); // the panel fades in
    await page.screenshot({ path: join(artifacts, 'app-error-light.png') });
    blocked = false;
    await panel.getByRole('button', { name: 'Try again' }).click();
    await heading(page).filter({ hasText: slogan }).waitFor();
  });

  it('follows job events: a failed job raises one toast', async () => {
    const { page } = await openApp('focused', '/clean/duplicates');
    await heading(page).filter({ hasText: 'Duplicates' }).waitFor();
    await page.waitForFunction(() => window.__fakeListenerCount('velmor://job-progress') === 1);
    assert.equal(await page.evaluate(() => window.__fakeBridgeCalls.some(([command]) => command === 'start_duplicates_scan')), false);

    await page.evaluate(() =>
      window.__fakeEmit('velmor://job-finished', {
        jobId: 'j2', kind: 'storage', status: 'failed', error: { kind: 'Internal', message: 'disk went away', path: null },
      }),
    );
    const toast = page.locator('[data-sonner-toast]').filter({ hasText: 'Storage analysis failed' });
    await toast.waitFor();
    assert.equal(await toast.getByText('disk went away').count(), 1);
    assert.equal(await toast.evaluate((element) => getComputedStyle(element).borderLeftColor), 'rgb(200, 38, 27)');
    assert.equal(await toast.getByRole('button', { name: /close/i }).count(), 1);
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(artifacts, 'app-toast-light.png') });
  });

  it('the navigate event opens its route with autostart; a left-out route lands on Home', async () => {
    const { page } = await openApp('focused', '/');
    await heading(page).filter({ hasText: slogan }).waitFor();
    await page.waitForFunction(() => window.__fakeListenerCount('velmor://navigate') === 1);
    await page.evaluate(() => window.__fakeEmit('velmor://navigate', { route: '/clean/smart', start: 'smart_clean' }));
    await page.waitForFunction(() => window.__fakeBridgeCalls.some(([command]) => command === 'start_smart_scan'));
    await page.evaluate(() => window.__fakeEmit('velmor://navigate', { route: '/vault', start: null }));
    await heading(page).filter({ hasText: slogan }).waitFor();
    assert.equal(hashOf(page), '#/vault');
  });

  it('activity menu: newest rows first, a red dot for a high-severity event, an empty text otherwise', async () => {
    const replies = {
      list_cleanup_history: [
        { id: 'c1', source: 'smart_clean', kind: 'trash', status: 'done', createdAt: '2024-05-02T10:00:00Z', undoneAt: null, totalBytes: 2500000, itemCount: 4, reversible: true, summary: 'Moved 4 items to the Trash', items: [] },
      ],
      list_threat_history: [
        { id: 'e1', kind: 'detection', severity: 'high', title: 'EICAR test file found', detail: null, path: null, createdAt: '2024-05-03T10:00:00Z' },
      ],
    };
    const { page } = await openApp('focused', '/', { replies });
    await page.getByTestId('activity-alert').waitFor();
    await page.getByRole('button', { name: 'Activity' }).click();
    const menu = page.getByRole('dialog');
    await menu.getByText('Recent activity').waitFor();
    assert.deepEqual(await menu.getByRole('link').evaluateAll((links) => links.map((link) => link.getAttribute('href'))), [
      '#/protect/history',
      '#/clean/history',
    ]);
    assert.equal(await menu.getByText(/^2\.5 MB · /).count(), 1);
    assert.equal((await menu.boundingBox()).width, 340);
    await page.screenshot({ path: join(artifacts, 'app-activity-light.png') });
    await menu.getByRole('link', { name: /Moved 4 items/ }).click();
    await heading(page).filter({ hasText: 'Cleanup History' }).waitFor();

    const empty = await openApp('focused', '/');
    await empty.page.getByRole('button', { name: 'Activity' }).click();
    await empty.page.getByText('No activity yet. Scans and cleanups will appear here.').waitFor();
    assert.equal(await empty.page.getByTestId('activity-alert').count(), 0);
  });

  it('outside the desktop shell: the shell renders with "Ready", no storage card, and sends nothing', async () => {
    const { page, problems } = await openApp('focused', '/', { bridge: false });
    await heading(page).filter({ hasText: slogan }).waitFor();
    await page.getByText('Ready', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('storage-card').count(), 0);
    assert.deepEqual(problems, []);
  });

  it('looks finished in light and dark, expanded and collapsed', async () => {
    const replies = { list_active_jobs: ['a', 'b'] };
    for (const colorScheme of ['light', 'dark']) {
      for (const collapsed of [false, true]) {
        const { page } = await openApp('focused', '/clean/smart', { replies, colorScheme, uiState: { sidebarCollapsed: collapsed } });
        await heading(page).filter({ hasText: 'Smart Clean' }).waitFor();
        await page.getByText('2 tasks running').waitFor({ state: collapsed ? 'attached' : 'visible' });
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(artifacts, `app-${colorScheme}-${collapsed ? 'collapsed' : 'expanded'}.png`) });
        await page.context().close();
      }
    }
  });
});

describe('the full edition', () => {
  it('has every group, the account chip, and opens the vault with Ctrl+Alt+3', async () => {
    const { page, problems } = await openApp('full', '/');
    await heading(page).filter({ hasText: slogan }).waitFor();
    const links = await sidebarLinks(page);
    for (const label of ['AI Assistant', 'Password Vault', 'Password Health', 'Secure Notes', 'Identities', 'Passkeys', 'Account']) {
      assert.ok(links.includes(label), label);
    }
    assert.equal(links.length, 28);
    await page.getByRole('link', { name: 'Sign in to velmor one' }).waitFor();

    await page.keyboard.press('Control+Alt+Digit3');
    await heading(page).filter({ hasText: 'Velmor Vault' }).waitFor();
    assert.equal(hashOf(page), '#/vault');
    for (const [path, title] of [['/assistant', 'Velmor AI'], ['/account', 'Account'], ['/vault/health', 'Password Health']]) {
      await page.evaluate((target) => (location.hash = target), path);
      await heading(page).filter({ hasText: title }).waitFor();
    }
    assert.deepEqual(problems, []);
    await page.screenshot({ path: join(artifacts, 'app-full-light.png') });
  });

  it('palette: asks Velmor AI with the typed text and offers the password-health action', async () => {
    const { page } = await openApp('full', '/');
    await heading(page).filter({ hasText: slogan }).waitFor();
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await page.keyboard.press('Control+k');
    await page.keyboard.type('password');
    await palette.getByRole('option', { name: /Check password health/ }).waitFor();
    await palette.getByRole('option', { name: /Ask Velmor AI: “password”/ }).waitFor();
    await page.keyboard.press('Enter');
    await heading(page).filter({ hasText: 'Velmor AI' }).waitFor();
    assert.equal(hashOf(page), '#/assistant');
    // The assistant takes the handed-over prompt once: with AI unavailable here it waits in the composer.
    await eventually(async () => (await page.getByRole('textbox', { name: 'Message Velmor AI' }).inputValue()) === 'password', 'the prompt in the composer');
    assert.equal(await page.evaluate(() => history.state?.usr?.prompt ?? null), null);
  });

  it('account chip: the signed-in name over its sync state', async () => {
    const signedIn = {
      signedIn: true,
      account: { id: 'a1', email: 'ada@example.com', emailVerified: true },
      baseUrl: 'https://example.invalid',
      googleAvailable: false,
      appleAvailable: false,
      sync: { pendingChanges: 2, conflicts: 0, lastSyncAt: '2024-05-01T10:00:00Z', linkedAccountId: 'a1' },
    };
    const { page } = await openApp('full', '/', { replies: { cloud_status: signedIn } });
    const chip = page.getByRole('link', { name: 'ada@example.com · Changes not synced' });
    await chip.waitFor();
    assert.equal(await chip.getByText('A', { exact: true }).count(), 1);
  });
});
