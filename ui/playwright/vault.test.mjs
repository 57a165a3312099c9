// The vault pages of the full-edition front end in Chromium against the fake
// runtime: the gate's states, the browser, the editor and its generator, in
// both colour schemes.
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

const status = (extra = {}) => ({ initialized: true, locked: false, itemCount: 2, retryAfterSeconds: 0, integrityFailures: 0, ...extra });
const detail = (id, extra = {}) => ({
  id, kind: 'login', title: 'GitHub', favorite: true, tags: ['work'], createdAt: '2026-03-01T10:00:00Z', updatedAt: new Date().toISOString(),
  username: 'ada@example.org', urls: ['github.com'], hasPassword: true, passwordUpdatedAt: '2026-05-01T10:00:00Z', hasTotp: true,
  cardholder: '', cardLast4: null, cardExpiry: '', hasCardNumber: false, hasCvv: false, firstName: '', lastName: '', email: '', phone: '',
  address: '', ssid: '', wifiSecurity: '', hasNotes: true, ...extra,
});
const summary = ({ id, kind, title, favorite, tags, urls, updatedAt, hasTotp, username }) => ({ id, kind, title, subtitle: username ?? '', favorite, tags, urls, updatedAt, hasTotp });
const github = detail('i1');
const visa = detail('i2', { kind: 'credit_card', title: 'Visa', favorite: false, tags: ['finance'], username: '', urls: [], hasPassword: false, hasTotp: false, cardholder: 'Ada Lovelace', cardLast4: '4242', cardExpiry: '04/29', hasCardNumber: true, hasCvv: true, hasNotes: false });
const unlocked = {
  vault_status: status(),
  vault_list_items: [github, { ...summary(visa), subtitle: '•••• 4242' }].map((item) => ('subtitle' in item ? item : summary(item))),
  vault_get_item: github,
  vault_generate_password: { password: 'q7#Vt9!mZr2$Lp4@Hx8e', entropyBits: 127.6, strengthScore: 4 },
};

async function shoot(page, name, colorScheme) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifacts, `vault-${name}-${colorScheme}.png`) });
}

describe('vault pages', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`shows every state in the ${colorScheme} scheme`, async () => {
      const create = await openApp(browser, server.url, '/vault', { colorScheme, replies: { vault_status: status({ initialized: false, locked: true }) } });
      await create.page.getByRole('heading', { name: 'Create Velmor Vault' }).waitFor();
      await create.page.getByLabel('Master password', { exact: true }).fill('short');
      await create.page.getByLabel('Confirm master password').focus();
      await shoot(create.page, 'create', colorScheme);
      await create.context.close();

      const locked = await openApp(browser, server.url, '/vault/notes', { colorScheme, replies: { vault_status: status({ locked: true, retryAfterSeconds: 30 }) } });
      await locked.page.getByText(/Too many attempts\. Try again in \d+s\./).waitFor();
      assert.equal(await locked.page.getByRole('button', { name: 'Lock', exact: true }).count(), 0);
      assert.ok(await locked.page.getByLabel('Master password').isDisabled());
      await shoot(locked.page, 'unlock-countdown', colorScheme);
      await locked.context.close();

      const empty = await openApp(browser, server.url, '/vault', { colorScheme, replies: { vault_status: status({ itemCount: 0 }), vault_list_items: [] } });
      await empty.page.getByRole('heading', { name: 'Add your first login' }).waitFor();
      await shoot(empty.page, 'empty', colorScheme);
      await empty.context.close();

      const { page, problems, context } = await openApp(browser, server.url, '/vault', { colorScheme, replies: unlocked });
      await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
      await page.getByRole('button', { name: 'Lock', exact: true }).waitFor();
      await shoot(page, 'list-detail', colorScheme);

      await page.getByRole('button', { name: 'Delete item' }).click();
      await page.getByRole('dialog').waitFor();
      await shoot(page, 'delete-confirm', colorScheme);
      await page.getByRole('button', { name: 'Cancel' }).click();

      for (const kind of ['Login', 'Credit Card', 'Secure Note', 'Identity', 'Wi-Fi']) {
        await page.getByRole('button', { name: 'New Item' }).click();
        await page.getByRole('menuitem', { name: kind }).click();
        await page.getByRole('dialog').waitFor();
        await shoot(page, `editor-${kind.toLowerCase().replace(/\W+/g, '-')}`, colorScheme);
        if (kind === 'Login') {
          await page.getByRole('button', { name: 'Generate password' }).click();
          await page.getByText('q7#Vt9!mZr2$Lp4@Hx8e').waitFor();
          await shoot(page, 'generator', colorScheme);
          await page.keyboard.press('Escape');
        }
        await page.keyboard.press('Escape');
        await eventually(async () => (await page.getByRole('dialog').count()) === 0, 'the editor closes');
      }
      await context.close();

      const passkeys = await openApp(browser, server.url, '/vault/passkeys', { colorScheme, replies: { vault_status: status({ initialized: false }) } });
      await passkeys.page.getByRole('heading', { name: 'Passkeys' }).waitFor();
      await shoot(passkeys.page, 'passkeys', colorScheme);
      await passkeys.context.close();
      assert.deepEqual(problems, []);
    });
  }

  it('regenerates at once when the length slider moves to 8', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault', { replies: unlocked });
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
    await page.keyboard.press('Control+n');
    await page.getByRole('dialog').waitFor();
    await page.getByRole('button', { name: 'Generate password' }).click();
    const slider = page.getByRole('slider', { name: 'Password length' });
    await slider.fill('8');
    await eventually(
      async () => (await page.evaluate(() => window.__fakeBridgeCalls.filter(([name]) => name === 'vault_generate_password').map(([, args]) => args.options.length))).at(-1) === 8,
      'a password of 8 characters is asked for',
    );
    await slider.fill('80');
    assert.equal(await slider.inputValue(), '64');
    await context.close();
  });
});

// Time stands still from the moment the page is ready: only runFor moves it.
async function pauseClock(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}
// One second at a time: each tick of the countdown sets the next one only
// once the page has drawn the last.
async function countDown(page, from, to) {
  for (let seconds = from - 1; seconds >= to; seconds -= 1) {
    await page.clock.runFor(1000);
    if (seconds > 0) await page.getByText(`Too many attempts. Try again in ${seconds}s.`).waitFor();
  }
}
// The query cache hands its news to the page in timers of 0 ms: with the
// clock paused, step it a few milliseconds at a time until `locator` shows.
async function stepUntilShown(page, locator) {
  for (let step = 0; step < 40 && (await locator.count()) === 0; step += 1) await page.clock.runFor(5);
  await locator.waitFor();
}
const withClock = (time) => (context) => context.clock.install(time === undefined ? undefined : { time });
const callsOf = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([called]) => called === name).map(([, args]) => args), command);
const manyLogins = (count) =>
  Array.from({ length: count }, (_, index) => {
    const number = String(index).padStart(4, '0');
    return summary({ id: `l${number}`, kind: 'login', title: `Site ${number}`, favorite: false, tags: [], urls: [`site${number}.example`], updatedAt: '2026-05-01T10:00:00Z', hasTotp: false, username: `user${number}` });
  });

describe('vault timing and keyboard', () => {
  it('counts an unlock delay down to 0 and restarts it when the status brings a new one', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault', { replies: { vault_status: status({ locked: true }) }, route: withClock() });
    const field = page.getByLabel('Master password');
    const unlock = page.getByRole('button', { name: 'Unlock', exact: true });
    await field.waitFor();
    await pauseClock(page);
    await page.evaluate(() => {
      window.__fake.reject('vault_unlock', { kind: 'DecryptionFailed', message: 'decryption failed', path: null });
      window.__fake.reply('vault_status', { initialized: true, locked: true, itemCount: 2, retryAfterSeconds: 4, integrityFailures: 0 });
    });
    await field.fill('not the password');
    await unlock.click();
    await page.getByText('Incorrect master password').waitFor();
    await stepUntilShown(page, page.getByText('Too many attempts. Try again in 4s.'));
    assert.ok((await field.isDisabled()) && (await unlock.isDisabled()));

    await countDown(page, 4, 2);
    // A new delay read while counting restarts the count from it.
    await page.evaluate(() => {
      window.__fake.reply('vault_status', { initialized: true, locked: true, itemCount: 2, retryAfterSeconds: 6, integrityFailures: 0 });
      window.__fakeEmit('velmor://vault-locked');
    });
    await stepUntilShown(page, page.getByText('Too many attempts. Try again in 6s.'));
    await countDown(page, 6, 0);
    await eventually(async () => (await page.getByText(/Too many attempts/).count()) === 0, 'the delay line goes at 0');
    assert.ok((await field.isEnabled()) && (await unlock.isEnabled()));
    await context.close();
  });

  it('shows only the latest generator request’s reply when an older one arrives last', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault', { replies: unlocked });
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
    await page.keyboard.press('Control+n');
    await page.getByRole('dialog').waitFor();
    await page.evaluate(() => {
      window.__fake.hold('vault_generate_password');
      window.__fake.sequence('vault_generate_password', [
        { value: { password: 'older-reply-AAAAAAAAAAAA', entropyBits: 100, strengthScore: 4 } },
        { value: { password: 'newer-reply-BBBBBBBBBBBB', entropyBits: 100, strengthScore: 4 } },
      ]);
    });
    await page.getByRole('button', { name: 'Generate password' }).click();
    await page.getByRole('switch', { name: 'Symbols (!@#…)' }).click();
    await eventually(async () => (await callsOf(page, 'vault_generate_password')).length === 2, 'two requests are on their way');
    await page.evaluate(() => window.__fake.release('vault_generate_password', { newestFirst: true }));
    await page.getByText('newer-reply-BBBBBBBBBBBB').waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByText('older-reply-AAAAAAAAAAAA').count(), 0);
    assert.ok(await page.getByRole('button', { name: 'Use password' }).isEnabled());
    await context.close();
  });

  it('refetches a shown one-time code at the next half minute plus 150 ms and masks it 30 s after the reveal', async () => {
    // 10 s past a half minute of the wall clock.
    const start = Date.UTC(2026, 5, 1, 9, 0, 10);
    const { page, context } = await openApp(browser, server.url, '/vault', { replies: unlocked, route: withClock(start) });
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
    await pauseClock(page);
    await page.evaluate(() => window.__fake.sequence('vault_reveal_field', [{ value: '123 456' }, { value: '654 321' }, { value: '111 222' }]));
    await page.getByRole('button', { name: 'Reveal one-time code' }).click();
    await page.getByText('123 456').waitFor();
    const revealedAt = await page.evaluate(() => Date.now());
    const firstRefetch = 30_000 - (revealedAt % 30_000) + 150;
    const totpCalls = async () => (await callsOf(page, 'vault_reveal_field')).filter((args) => args.field === 'totpCode').length;

    await page.clock.runFor(firstRefetch - 50);
    assert.equal(await totpCalls(), 1, 'nothing is fetched before the half minute and its 150 ms');
    await page.clock.runFor(100);
    await page.getByText('654 321').waitFor();
    assert.equal(await totpCalls(), 2);

    // The refresh does not extend the 30 s of the reveal.
    await page.clock.runFor(30_000 - firstRefetch - 100);
    assert.equal(await page.getByText('654 321').count(), 1);
    await page.clock.runFor(100);
    await page.getByLabel('One-time code hidden').waitFor();
    await page.clock.runFor(60_000);
    assert.equal(await totpCalls(), 2, 'a masked code is not fetched again');
    await context.close();
  });

  it('masks a revealed password after 30 s and never shows a reply that arrives after leaving the item', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault', { replies: { ...unlocked, vault_reveal_field: 'hunter2-secret' }, route: withClock() });
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
    await pauseClock(page);
    await page.getByRole('button', { name: 'Reveal password' }).click();
    await page.getByText('hunter2-secret').waitFor();
    await page.clock.runFor(29_900);
    assert.equal(await page.getByText('hunter2-secret').count(), 1);
    await page.clock.runFor(100);
    await page.getByLabel('Password hidden').waitFor();

    await page.evaluate(() => window.__fake.hold('vault_reveal_field'));
    await page.getByRole('button', { name: 'Reveal password' }).click();
    await page.getByRole('option', { name: /Visa/ }).click();
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor({ state: 'detached' });
    await page.evaluate(() => window.__fake.release('vault_reveal_field'));
    await page.getByRole('option', { name: /GitHub/ }).click();
    await page.getByLabel('Password hidden').waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByText('hunter2-secret').count(), 0);
    await context.close();
  });

  it('masks a revealed note at once when the vault locks, then shows the unlock form', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault', { replies: { ...unlocked, vault_reveal_field: 'the secret note' } });
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'Reveal notes' }).click();
    await page.getByText('the secret note').waitFor();
    // The status read that follows the event is held, so the browser is
    // still on screen while the note must already be masked.
    await page.evaluate(() => {
      window.__fake.hold('vault_status');
      window.__fake.reply('vault_status', { initialized: true, locked: true, itemCount: 2, retryAfterSeconds: 0, integrityFailures: 0 });
      window.__fakeEmit('velmor://vault-locked');
    });
    await eventually(async () => (await page.getByText('the secret note').count()) === 0, 'the note is masked');
    assert.equal(await page.getByRole('heading', { name: 'Velmor Vault is locked' }).count(), 0);
    await page.evaluate(() => window.__fake.release('vault_status'));
    await page.getByRole('heading', { name: 'Velmor Vault is locked' }).waitFor();
    await context.close();
  });

  it('keeps Ctrl+N inert while the delete confirmation is open, whose button is the danger style', async () => {
    const { page, context } = await openApp(browser, server.url, '/vault', { replies: unlocked });
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'Delete item' }).click();
    const confirmation = page.getByRole('dialog', { name: 'Delete “GitHub”?' });
    await confirmation.waitFor();
    assert.equal(await confirmation.getByRole('button', { name: 'Delete item' }).getAttribute('data-variant'), 'danger');
    await page.keyboard.press('Control+n');
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole('dialog').count(), 1);
    assert.equal(await page.getByRole('dialog', { name: /^New / }).count(), 0);
    await context.close();
  });

  it('works by keyboard alone: a long list, the editor and the detail', async () => {
    const logins = manyLogins(400);
    const { page, problems, context } = await openApp(browser, server.url, '/vault', {
      replies: { ...unlocked, vault_status: status({ itemCount: logins.length }), vault_list_items: logins, vault_get_item: detail('l0000', { title: 'Site 0000', tags: [] }), vault_reveal_field: 'typed-by-keys', vault_save_item: detail('new1', { title: 'Keyboard Login' }) },
    });
    const listbox = page.getByRole('listbox', { name: /All Items/ });
    await listbox.waitFor();
    // Only the rows in view are drawn.
    assert.ok((await listbox.getByRole('option').count()) < 60);

    await page.keyboard.press('Control+f');
    await page.keyboard.type('site 03');
    await page.keyboard.press('ArrowDown');
    await eventually(async () => page.evaluate(() => document.activeElement?.getAttribute('data-item-id') === 'l0300'), 'the first match takes the focus');
    await page.keyboard.press('Escape');
    await page.getByRole('searchbox', { name: 'Search vault' }).focus();
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('searchbox', { name: 'Search vault' }).inputValue(), '');

    // Arrows move the selection and the focus through the virtualised list; the row stays in view.
    await page.locator('[data-item-id="l0300"]').focus();
    for (let step = 0; step < 40; step += 1) await page.keyboard.press('ArrowDown');
    await eventually(async () => page.evaluate(() => document.activeElement?.getAttribute('data-item-id') === 'l0340'), 'row 340 has the focus');
    const focused = page.locator('[data-item-id="l0340"]');
    assert.equal(await focused.getAttribute('aria-selected'), 'true');
    const [row, box] = [await focused.boundingBox(), await listbox.boundingBox()];
    assert.ok(row.y >= box.y && row.y + row.height <= box.y + box.height + 1, 'the selected row is in view');
    assert.equal(await listbox.locator('[tabindex="0"]').count(), 1, 'one row is reachable with Tab');
    await page.keyboard.press('ArrowUp');
    await eventually(async () => page.evaluate(() => document.activeElement?.getAttribute('data-item-id') === 'l0339'), 'ArrowUp moves back');

    // The detail: Tab reaches its actions; Enter reveals.
    await page.getByRole('button', { name: 'Reveal password' }).waitFor();
    for (let tab = 0; tab < 12 && !(await page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Reveal password')); tab += 1) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.getByText('typed-by-keys').waitFor();

    // The editor: Ctrl+N, type, Ctrl+S.
    await page.keyboard.press('Control+n');
    const editor = page.getByRole('dialog', { name: 'New Login' });
    await editor.waitFor();
    await eventually(async () => page.evaluate(() => document.activeElement?.id?.includes('title') ?? false), 'the title has the focus');
    await page.keyboard.type('Keyboard Login');
    for (let tab = 0; tab < 4 && !(await page.evaluate(() => document.activeElement?.id?.endsWith('-username') ?? false)); tab += 1) await page.keyboard.press('Tab');
    await page.keyboard.type('ada');
    await page.keyboard.press('Control+s');
    await editor.waitFor({ state: 'detached' });
    const [saved] = await callsOf(page, 'vault_save_item');
    assert.equal(saved.input.title, 'Keyboard Login');
    assert.equal(saved.input.username, 'ada');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
