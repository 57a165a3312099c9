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
