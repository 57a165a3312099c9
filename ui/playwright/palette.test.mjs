// The command palette in Chromium: real focus, keys and layout, and the
// screenshots of both colour schemes.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { eventually, launchBrowser, openServedPage } from './harness.mjs';

const artifacts = fileURLToPath(new URL('../test-artifacts', import.meta.url));
const pages = join(artifacts, 'kit-dist');

// A desktop runtime whose vault is unlocked and holds a few logins.
function unlockedVaultRuntime() {
  const status = { initialized: true, locked: false, itemCount: 4, retryAfterSeconds: 0, integrityFailures: 0 };
  const item = (id, title, subtitle) => ({ id, kind: 'login', title, subtitle, favorite: false, tags: [], urls: [], updatedAt: '2025-01-01T00:00:00Z', hasTotp: false });
  const replies = {
    vault_status: status,
    vault_list_items: [
      item('v1', 'Bank of the North', 'me@example.com'),
      item('v2', 'GitHub', 'octo-you'),
      item('v3', 'Home Wi-Fi', ''),
      item('v4', 'Mail', 'me@example.com'),
    ],
  };
  const invoke = (command) =>
    command in replies ? Promise.resolve(replies[command]) : Promise.reject({ kind: 'NotFound', message: command, path: null });
  Object.defineProperty(window, '__VELMOR__', { value: Object.freeze({ invoke, listen: () => Promise.resolve(() => undefined) }) });
}

let browser;
const opened = [];

async function openPalettePage(query = '', options = {}) {
  const served = await openServedPage(browser, pages, `palette.html${query}`, options);
  opened.push(served);
  await served.page.getByRole('heading', { name: 'Good morning' }).waitFor();
  return served;
}

async function openPalette(page) {
  await page.getByRole('button', { name: /Search/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Command palette' });
  await dialog.waitFor();
  return dialog;
}

// The router applies a navigation as a transition, a moment after the
// palette has closed.
async function expectRoute(page, expected) {
  const route = page.getByTestId('route');
  await eventually(async () => (await route.textContent()) === expected, `the route becomes ${expected}`);
}

// Waits for the running animations to end; one that is cancelled meanwhile
// (its element went away) counts as ended.
function animationsSettled(page) {
  return page.evaluate(() =>
    Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))),
  );
}

async function screenshotBothSchemes(page, name) {
  // A page that is not in front may hold its animations back; bring it
  // forward and let the opening fade end.
  await page.bringToFront();
  await animationsSettled(page);
  await page.screenshot({ path: join(artifacts, `${name}-light.png`) });
  await page.evaluate(() => document.documentElement.classList.add('dark'));
  await page.waitForTimeout(300); // the page behind eases its colours over 150 ms
  await page.screenshot({ path: join(artifacts, `${name}-dark.png`) });
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
}

before(async () => {
  await mkdir(artifacts, { recursive: true });
  browser = await launchBrowser();
});

afterEach(async () => {
  await Promise.all(opened.splice(0).map((served) => served.close()));
});

after(async () => {
  await browser?.close();
});

describe('the command palette (focused edition)', () => {
  it('sits 14 % from the top, at most 640 px wide, the field focused', async () => {
    const { page, problems } = await openPalettePage();
    const dialog = await openPalette(page);
    const field = dialog.getByRole('combobox');
    await eventually(() => field.evaluate((element) => element === document.activeElement), 'the field has the focus');
    assert.equal(await field.getAttribute('placeholder'), 'Search or type a command…');

    const box = await dialog.boundingBox();
    assert.equal(Math.round(box.y), Math.round(800 * 0.14));
    assert.equal(box.width, 640);
    assert.equal(Math.round(box.x + box.width / 2), 640);
    await screenshotBothSchemes(page, 'palette');
    assert.deepEqual(problems, []);
  });

  it('the list stops at 420 px and keeps the selection in view when it wraps', async () => {
    const { page } = await openPalettePage();
    const dialog = await openPalette(page);
    const list = dialog.getByRole('listbox');
    const { height, scrollHeight } = await list.evaluate((element) => ({ height: element.clientHeight, scrollHeight: element.scrollHeight }));
    assert.equal(height, 420);
    assert.ok(scrollHeight > height, 'every page is listed, so the list scrolls');

    await page.keyboard.press('ArrowUp');
    const last = dialog.getByRole('option').last();
    assert.equal(await last.getAttribute('aria-selected'), 'true');
    assert.equal(await last.textContent(), 'Settings');
    await eventually(
      () => last.evaluate((row) => row.getBoundingClientRect().bottom <= row.closest('[cmdk-list]').getBoundingClientRect().bottom + 1),
      'the wrapped-to row is scrolled into view',
    );
  });

  it('"dup", Enter: goes to the duplicates page, closes, clears, and gives the focus back', async () => {
    const { page, problems } = await openPalettePage();
    const dialog = await openPalette(page);
    await page.keyboard.type('dup');
    assert.equal(await dialog.getByRole('option').first().textContent(), 'Find duplicate files');
    await screenshotBothSchemes(page, 'palette-dup');
    await page.keyboard.press('Enter');

    await dialog.waitFor({ state: 'detached' });
    await expectRoute(page, '/clean/duplicates null');
    const opener = page.getByRole('button', { name: /Search/ });
    await eventually(() => opener.evaluate((element) => element === document.activeElement), 'the focus is back on the opener');

    await openPalette(page);
    assert.equal(await page.getByRole('combobox').inputValue(), '');
    assert.deepEqual(problems, []);
  });

  it('Escape or a click outside closes, and the text is still there on the next opening; nothing matched says so', async () => {
    const { page } = await openPalettePage();
    await openPalette(page);
    await page.keyboard.type('qqqzz');
    await page.getByText('No results.').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await openPalette(page);
    assert.equal(await page.getByRole('combobox').inputValue(), 'qqqzz');

    // A click outside closes it the same way.
    await animationsSettled(page);
    await page.mouse.click(8, 790);
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await openPalette(page);
    assert.equal(await page.getByRole('combobox').inputValue(), 'qqqzz');
    assert.equal(await page.getByTestId('route').textContent(), '/ null');
  });
});

describe('the command palette (full edition)', () => {
  it('lists the unlocked vault and offers to ask Velmor AI', async () => {
    const { page, problems } = await openPalettePage('?edition=full', { initScript: unlockedVaultRuntime });
    const dialog = await openPalette(page);
    await dialog.getByRole('group', { name: 'Vault' }).waitFor();
    await page.keyboard.type('mail');
    const headings = await dialog.locator('[cmdk-group-heading]').allTextContents();
    assert.deepEqual(headings.slice(0, 2), ['Velmor AI', 'Vault']);
    await screenshotBothSchemes(page, 'palette-full');

    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await expectRoute(page, '/vault {"itemId":"v4"}');
    assert.deepEqual(problems, []);
  });
});
