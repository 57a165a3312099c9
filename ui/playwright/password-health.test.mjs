// Password Health in the full-edition front end, in Chromium against the fake
// runtime: the report's states in both colour schemes, the filter tiles and
// rows by mouse and keyboard, the way into the vault browser, and the opt-in
// breach check from the switch to its report or its error.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { eventually, launchBrowser, openApp } from './harness.mjs';
import { serveStatic } from './server.mjs';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const artifacts = join(uiRoot, 'test-artifacts');

let browser;
let server;

before(async () => {
  await mkdir(artifacts, { recursive: true });
  browser = await launchBrowser();
  server = await serveStatic(join(artifacts, 'app-full'));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const status = (extra = {}) => ({ initialized: true, locked: false, itemCount: 5, retryAfterSeconds: 0, integrityFailures: 0, ...extra });
const login = (id, title, extra = {}) => ({
  id, title, domain: `${title.toLowerCase()}.com`, strengthScore: 3, reuseCount: 0, ageDays: 30, hasUsername: true, hasTotp: true, issues: [], ...extra,
});
const items = [
  login('l1', 'Bank', { strengthScore: 0, issues: ['weak', 'reused'], reuseCount: 2, ageDays: 800, hasTotp: false }),
  login('l2', 'Mail', { issues: ['reused'], reuseCount: 2, ageDays: 0 }),
  login('l3', 'Forum', { domain: null, issues: ['old', 'missing_username'], hasUsername: false, ageDays: 400 }),
  login('l4', 'Shop', { hasTotp: false, ageDays: 1 }),
  login('l5', 'Cloud'),
];
const poor = {
  score: 42, totalLogins: 5, weak: 1, reused: 2, old: 1, missingUsername: 1, withoutMfa: 2, items, analyzedAt: new Date(Date.now() - 5 * 60_000).toISOString(),
};
const good = {
  score: 96, totalLogins: 1, weak: 0, reused: 0, old: 0, missingUsername: 0, withoutMfa: 0, items: [login('g1', 'Cloud')], analyzedAt: new Date().toISOString(),
};
const empty = { ...good, score: 100, totalLogins: 0, items: [] };
const summary = (item) => ({ id: item.id, kind: 'login', title: item.title, subtitle: 'ada', favorite: false, tags: [], urls: [item.domain ?? ''], updatedAt: '2026-01-01T00:00:00Z', hasTotp: item.hasTotp });
const detail = (item) => ({
  ...summary(item), createdAt: '2026-01-01T00:00:00Z', username: 'ada', hasPassword: true, passwordUpdatedAt: '2026-01-01T00:00:00Z', cardholder: '', cardLast4: null,
  cardExpiry: '', hasCardNumber: false, hasCvv: false, firstName: '', lastName: '', email: '', phone: '', address: '', ssid: '', wifiSecurity: '', hasNotes: false,
});
const breachReport = (extra = {}) => ({
  checked: 5,
  breached: [{ itemId: 'l1', title: 'Bank', breachCount: 24_567 }],
  prefixesSent: 4,
  destination: 'api.pwnedpasswords.com',
  dataSent: 'Only the first 5 characters of each password hash were sent.',
  ...extra,
});
// The page opens on Settings first, so a test can steer the fake before the
// report is asked for.
async function openThenVisit(options, steer = async () => {}) {
  const opened = await openApp(browser, server.url, '/settings', options);
  await opened.page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
  await steer(opened.page);
  await opened.page.evaluate(() => (location.hash = '#/vault/health'));
  return opened;
}
// The fake runtime's own settings record with breach checks on or off.
const settingsWith = (breachCheckEnabled) => ({
  theme: 'system', privacyMode: 'metadata_ai', aiProvider: 'velmor', aiModel: '', onboardingCompleted: true,
  notifications: { enabled: true, scanCompleted: true, securityAlerts: true, passwordAlerts: true, reclaimableThresholdGb: 5 },
  vault: { autoLockMinutes: 15, clipboardClearSeconds: 30, lockOnSleep: true },
  scanning: { includeHiddenFiles: false, largeFileMinMb: 100, oldFileDays: 180, largeFileRoots: [], developerProjectRoots: [] },
  security: { scanDownloadsOnLaunch: false, checkDefinitionsAutomatically: true },
  automaticSafeCleanup: false, breachCheckEnabled,
});
const replies = (report, extra = {}) => ({
  vault_status: status(),
  vault_password_health: report,
  vault_list_items: items.map(summary),
  vault_get_item: detail(items[0]),
  ...extra,
});
const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([called]) => called === name).map(([, args]) => args), command);

// The page scrolls inside its frame: `inView` is brought into sight first.
async function shoot(page, name, colorScheme, inView) {
  await inView?.scrollIntoViewIfNeeded();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifacts, `password-health-${name}-${colorScheme}.png`), fullPage: true });
}

const attention = (page) => page.getByRole('list', { name: 'Logins' });
const rowTitles = (page) => attention(page).getByRole('button').evaluateAll((rows) => rows.map((row) => row.querySelector('.font-medium')?.textContent));

describe('password health', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`shows every state in the ${colorScheme} scheme`, async () => {
      const loading = await openThenVisit({ colorScheme, replies: replies(poor) }, (page) => page.evaluate(() => window.__fake.hold('vault_password_health')));
      await loading.page.getByRole('status', { name: 'Analyzing passwords' }).waitFor();
      await shoot(loading.page, 'loading', colorScheme);
      await loading.context.close();

      // Two failures: the first try and its one retry.
      const failed = await openThenVisit({ colorScheme, replies: replies(poor) }, (page) =>
        page.evaluate(() => {
          const error = { kind: 'Database', message: 'the health summary could not be stored', path: null };
          window.__fake.sequence('vault_password_health', [{ error }, { error }]);
        }),
      );
      await failed.page.getByRole('button', { name: 'Try again' }).waitFor();
      await shoot(failed.page, 'error', colorScheme);
      await failed.page.getByRole('button', { name: 'Try again' }).click();
      await failed.page.getByText('Several passwords are at risk').waitFor();
      await failed.context.close();

      const none = await openApp(browser, server.url, '/vault/health', { colorScheme, replies: replies(empty) });
      await none.page.getByRole('heading', { name: 'No passwords to analyze yet' }).waitFor();
      await shoot(none.page, 'no-logins', colorScheme);
      await none.page.getByRole('button', { name: 'Open Vault' }).click();
      await eventually(async () => none.page.evaluate(() => location.hash === '#/vault'), 'Open Vault goes to the vault');
      await none.context.close();

      const fine = await openApp(browser, server.url, '/vault/health', { colorScheme, replies: replies(good) });
      await fine.page.getByText('Your passwords are in good shape').waitFor();
      await fine.page.getByText('1 login analyzed · no issues found').waitFor();
      await fine.page.getByRole('heading', { name: 'Nothing to fix here' }).waitFor();
      assert.equal(await fine.page.getByText('Analyzed locally. Passwords never leave this computer.').count(), 1);
      await shoot(fine.page, 'good', colorScheme);
      await fine.context.close();

      const { page, problems, context } = await openApp(browser, server.url, '/vault/health', { colorScheme, replies: replies(poor, { get_settings: settingsWith(false) }) });
      await page.getByText('Several passwords are at risk').waitFor();
      await page.getByText('Breach checking is turned off.').waitFor();
      await shoot(page, 'poor-breach-off', colorScheme);
      for (const tile of ['Weak', 'Reused', 'Old', 'Missing username', 'Without 2FA']) {
        await page.getByRole('button', { name: tile, exact: true }).click();
        await page.getByRole('heading', { name: tile, level: 2 }).waitFor();
        await shoot(page, `filter-${tile.toLowerCase().replace(/\W+/g, '-')}`, colorScheme);
      }
      await page.getByRole('button', { name: 'Show all issues' }).click();
      await page.getByRole('heading', { name: 'Needs attention' }).waitFor();

      await page.evaluate(() => {
        window.__fake.reject('update_settings', { kind: 'Database', message: 'the settings could not be written', path: null });
      });
      await page.getByRole('switch', { name: 'Allow breach checks' }).click();
      await page.locator('[data-sonner-toast]').first().waitFor();
      await page.getByText('Breach checking is turned off.').waitFor();
      assert.equal(await page.getByRole('switch', { name: 'Allow breach checks' }).getAttribute('aria-checked'), 'false');

      await page.evaluate((value) => {
        window.__fake.reply('update_settings', value);
        window.__fake.reply('get_settings', value);
      }, settingsWith(true));
      await page.getByRole('switch', { name: 'Allow breach checks' }).click();
      await page.getByRole('button', { name: 'Check for Breaches' }).waitFor();
      assert.equal((await calls(page, 'update_settings')).at(-1).settings.breachCheckEnabled, true);
      await shoot(page, 'breach-on', colorScheme, page.getByRole('button', { name: 'Check for Breaches' }));

      await page.evaluate(() => {
        window.__fake.hold('vault_breach_check');
        window.__fake.reply('vault_breach_check', null);
        window.__fake.reject('vault_breach_check', { kind: 'NetworkUnavailable', message: 'could not reach api.pwnedpasswords.com', path: null });
      });
      await page.getByRole('button', { name: 'Check for Breaches' }).click();
      const dialog = page.getByRole('dialog', { name: 'Check passwords for breaches?' });
      await dialog.getByText('Passwords and full hashes never leave this computer. The check is recorded in the Privacy Center.', { exact: false }).waitFor();
      await shoot(page, 'breach-confirm', colorScheme);
      await dialog.getByRole('button', { name: 'Check Now' }).click();
      // Held: the confirmation stays, busy, and Escape does not close it.
      await eventually(async () => (await dialog.getAttribute('aria-busy')) === 'true', 'the confirmation is busy');
      await page.keyboard.press('Escape');
      assert.equal(await dialog.count(), 1);
      await page.evaluate(() => window.__fake.release('vault_breach_check'));
      await page.getByText("You're offline").waitFor();
      assert.equal(await dialog.count(), 0);
      assert.equal(await page.getByTestId('breach-report').count(), 0);
      await shoot(page, 'breach-error', colorScheme, page.getByText("You're offline"));

      await page.evaluate((value) => window.__fake.reply('vault_breach_check', value), breachReport());
      await page.getByRole('button', { name: 'Check for Breaches' }).click();
      await dialog.getByRole('button', { name: 'Check Now' }).click();
      await page.getByText('1 of 5 passwords appear in known breaches').waitFor();
      assert.equal(await page.getByText("You're offline").count(), 0);
      await page.getByText('Sent 4 hash prefixes to api.pwnedpasswords.com. Only the first 5 characters of each password hash were sent.').waitFor();
      assert.match(await page.getByRole('list', { name: 'Breached logins' }).innerText(), /Bank\s+Seen 24,567×/);
      assert.equal(await page.getByRole('img', { name: 'Breaches found' }).count(), 1);
      await shoot(page, 'breach-report', colorScheme, page.getByText('Sent 4 hash prefixes', { exact: false }));

      await page.evaluate((value) => window.__fake.reply('vault_breach_check', value), breachReport({ breached: [], prefixesSent: 1 }));
      await page.getByRole('button', { name: 'Check for Breaches' }).click();
      await dialog.getByRole('button', { name: 'Check Now' }).click();
      await page.getByText('None of 5 passwords appear in known breaches').waitFor();
      await page.getByText('Sent 1 hash prefix to', { exact: false }).waitFor();
      assert.equal(await page.getByRole('list', { name: 'Breached logins' }).count(), 0);
      assert.equal(await page.getByRole('img', { name: 'No breaches' }).count(), 1);
      assert.equal((await calls(page, 'vault_breach_check')).length, 3);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  it('filters by the tiles: the selected one is pressed, a second click or "Show all issues" returns to all', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault/health', { replies: replies(poor) });
    await page.getByRole('heading', { name: 'Needs attention' }).waitFor();
    assert.deepEqual(await rowTitles(page), ['Bank', 'Mail', 'Forum']);
    await page.getByText('5 logins analyzed · 3 with issues').waitFor();

    const reused = page.getByRole('button', { name: 'Reused', exact: true });
    await reused.click();
    assert.equal(await reused.getAttribute('aria-pressed'), 'true');
    // The accent ring: an outline in the accent colour, on the selected tile only.
    const ring = (tile) => tile.evaluate((element) => {
      const style = getComputedStyle(element);
      return style.outlineStyle === 'solid' && style.outlineWidth === '2px' ? style.outlineColor : 'none';
    });
    const accent = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.className = 'text-accent';
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    });
    // The tile's colours ease in (transition-colors), the outline's too.
    await eventually(async () => (await ring(reused)) === accent, 'the selected tile has the accent ring');
    assert.equal(await ring(page.getByRole('button', { name: 'Weak', exact: true })), 'none');
    await page.getByText('Filtered by the selected card.').waitFor();
    assert.deepEqual(await rowTitles(page), ['Bank', 'Mail']);
    assert.equal(await attention(page).getByText('Reused ×3').count(), 2);
    await reused.click();
    assert.equal(await reused.getAttribute('aria-pressed'), 'false');
    await page.getByRole('heading', { name: 'Needs attention' }).waitFor();

    // Without 2FA lists the issue-free Shop too, and only there the violet badge shows.
    assert.equal(await attention(page).getByText('No 2FA').count(), 0);
    await page.getByRole('button', { name: 'Without 2FA', exact: true }).click();
    assert.deepEqual(await rowTitles(page), ['Bank', 'Shop']);
    assert.equal(await attention(page).getByText('No 2FA').count(), 2);
    await page.getByRole('button', { name: 'Show all issues' }).click();
    await page.getByRole('heading', { name: 'Needs attention' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Show all issues' }).count(), 0);

    // A filter nothing passes.
    await page.evaluate((value) => window.__fake.reply('vault_password_health', value), { ...poor, items: items.filter((item) => item.issues.length === 0 || item.id === 'l1').map((item) => ({ ...item, hasTotp: true })) });
    await page.getByRole('button', { name: 'Re-analyze' }).click();
    await page.getByRole('button', { name: 'Without 2FA', exact: true }).click();
    await page.getByText('No logins match this filter.').waitFor();

    const rows = await attention(page).count();
    assert.equal(rows, 0);
    await context.close();
  });

  it('reads row texts: avatar, domain or "No website", age and the strength meter', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault/health', { replies: replies(poor) });
    const bank = attention(page).getByRole('button').first();
    await bank.waitFor();
    const text = (await bank.innerText()).replace(/\s+/g, ' ');
    assert.match(text, /^B Bank bank\.com Weak Reused ×3 2 years old$/);
    assert.equal(await bank.getByRole('meter').getAttribute('aria-valuenow'), '0');
    assert.match((await attention(page).getByRole('button').nth(1).innerText()).replace(/\s+/g, ' '), /less than a day old$/);
    assert.match((await attention(page).getByRole('button').nth(2).innerText()).replace(/\s+/g, ' '), /^F Forum No website Old No username 13 months old$/);
    await context.close();
  });

  it('works by keyboard alone: a tile by Enter, then a row opens the vault with that item selected', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault/health', { replies: replies(poor, { vault_get_item: detail(items[2]) }) });
    await page.getByRole('heading', { name: 'Needs attention' }).waitFor();
    const old = page.getByRole('button', { name: 'Old', exact: true });
    // Tabbing starts after the headline: Re-analyze, then the tiles.
    await page.getByRole('heading', { name: 'Several passwords are at risk' }).click();
    for (let presses = 0; presses < 10 && !(await old.evaluate((element) => element === document.activeElement)); presses += 1) {
      await page.keyboard.press('Tab');
    }
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Old', level: 2 }).waitFor();
    await page.keyboard.press(' ');
    await page.getByRole('heading', { name: 'Needs attention' }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Old', level: 2 }).waitFor();
    const forum = attention(page).getByRole('button').first();
    for (let presses = 0; presses < 10 && !(await forum.evaluate((element) => element === document.activeElement)); presses += 1) {
      await page.keyboard.press('Tab');
    }
    assert.ok(await forum.evaluate((element) => element === document.activeElement), 'Tab reaches the row');
    await page.keyboard.press('Enter');
    await eventually(async () => page.evaluate(() => location.hash === '#/vault'), 'the row opens the vault');
    await page.getByRole('heading', { name: 'Forum', level: 2 }).waitFor();
    assert.deepEqual((await calls(page, 'vault_get_item')).at(-1), { id: 'l3' });
    await context.close();
  });

  it('reads the report again on every visit and on Re-analyze, with the button busy meanwhile', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault/health', { replies: replies(poor) });
    await page.getByText('Several passwords are at risk').waitFor();
    // A held call answers what the fake held when it was made.
    await page.evaluate((value) => {
      window.__fake.reply('vault_password_health', value);
      window.__fake.hold('vault_password_health');
    }, good);
    const reanalyze = page.getByRole('button', { name: 'Re-analyze' });
    await reanalyze.click();
    await eventually(async () => reanalyze.isDisabled(), 'Re-analyze is disabled while reading');
    assert.equal(await reanalyze.locator('svg.animate-spin').count(), 1);
    await page.evaluate(() => window.__fake.release('vault_password_health'));
    await page.getByText('Your passwords are in good shape').waitFor();
    assert.equal(await reanalyze.isDisabled(), false);

    await page.evaluate(() => (location.hash = '#/settings'));
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    await page.evaluate(() => (location.hash = '#/vault/health'));
    await page.getByText('Your passwords are in good shape').waitFor();
    assert.equal((await calls(page, 'vault_password_health')).length, 3);
    await context.close();
  });

  it('brings the unlock form when the report finds the vault locked', async () => {
    const { page, context } = await openThenVisit({ replies: replies(poor) }, (opened) =>
      opened.evaluate(() => {
        window.__fake.reject('vault_password_health', { kind: 'VaultLocked', message: 'the vault is locked', path: null });
        window.__fake.hold('vault_password_health');
      }),
    );
    await eventually(async () => (await calls(page, 'vault_password_health')).length === 1, 'the report is asked for');
    await page.evaluate(() => {
      window.__fake.reply('vault_status', { initialized: true, locked: true, itemCount: 5, retryAfterSeconds: 0, integrityFailures: 0 });
      window.__fake.release('vault_password_health');
    });
    await page.getByRole('form', { name: 'Unlock vault' }).waitFor();
    assert.equal((await calls(page, 'vault_password_health')).length, 1);
    await context.close();
  });
});
