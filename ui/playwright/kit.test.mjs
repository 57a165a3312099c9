// The UI kit in Chromium, behind the shell's content
// security policy, with a stand-in for the desktop runtime marker.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { eventually, launchBrowser, watchProblems } from './harness.mjs';
import { serveStatic } from './server.mjs';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const artifacts = join(uiRoot, 'test-artifacts');
const fakeBridge = await readFile(new URL('./fake-bridge.js', import.meta.url), 'utf8');

let browser;

const isFocused = (locator) => () => locator.evaluate((element) => element === document.activeElement);
const servers = [];

async function openPage(root, path, { bridge = true, reducedMotion = 'no-preference' } = {}) {
  const server = await serveStatic(root);
  servers.push(server);
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, reducedMotion });
  if (bridge) await context.addInitScript(fakeBridge);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${server.url}/${path}`);
  return { page, problems };
}

before(async () => {
  await mkdir(artifacts, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all(servers.map((server) => server.close()));
});

describe('the UI kit', () => {
  let page;
  let problems;

  before(async () => {
    ({ page, problems } = await openPage(join(artifacts, 'kit-dist'), 'kit.html'));
    await page.getByRole('heading', { name: 'UI kit', level: 1 }).waitFor();
  });

  it('loads under the policy without errors', () => {
    assert.deepEqual(problems, []);
  });

  it('typed confirmation: focus on the field, kept inside, returned to the opener; exact word only', async () => {
    const opener = page.getByRole('button', { name: 'Delete permanently' });
    await opener.click();
    const dialog = page.getByRole('dialog', { name: 'Delete 3 quarantined files' });
    const field = dialog.getByRole('textbox', { name: 'Confirmation' });
    await eventually(isFocused(field), 'the field has the focus on open');

    // Tab cycles within the dialog.
    for (let step = 0; step < 6; step += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await dialog.evaluate((element) => element.contains(document.activeElement)), true);
    }

    const confirm = dialog.getByRole('button', { name: 'Delete forever' });
    for (const attempt of ['delete', 'DELETE ', 'Delete']) {
      await field.fill(attempt);
      assert.equal(await confirm.isDisabled(), true, attempt);
    }
    await field.fill('DELETE');
    assert.equal(await confirm.isEnabled(), true);
    await page.screenshot({ path: join(artifacts, 'typed-confirm-light.png') });

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await eventually(isFocused(opener), 'the focus is back on the opener');

    await opener.click();
    assert.equal(await page.getByRole('textbox', { name: 'Confirmation' }).inputValue(), '');
    await page.getByRole('textbox', { name: 'Confirmation' }).fill('DELETE');
    await page.getByRole('button', { name: 'Delete forever' }).click();
    await page.getByText('Confirmed 1 time(s)').waitFor();
  });

  it('modal: the backdrop and the Close button close it', async () => {
    await page.getByRole('button', { name: 'Show details' }).click();
    const dialog = page.getByRole('dialog', { name: 'Details' });
    await dialog.waitFor();
    assert.notEqual(await dialog.getAttribute('aria-describedby'), null);
    await page.waitForTimeout(300); // nobody clicks the backdrop within the opening fade
    await page.mouse.click(8, 8);
    await dialog.waitFor({ state: 'detached' });

    await eventually(isFocused(page.getByRole('button', { name: 'Show details' })), 'the focus is back on Show details');

    const askFirst = page.getByRole('button', { name: 'Ask first' });
    await askFirst.click();
    await page.getByRole('dialog', { name: 'Move to Trash?' }).getByRole('button', { name: 'Close' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await eventually(isFocused(askFirst), 'the focus is back on Ask first');
  });

  it('a busy dialog ignores Escape, the backdrop, Close and Cancel', async () => {
    await page.getByRole('button', { name: 'Start busy work' }).click();
    const dialog = page.getByRole('dialog', { name: 'Working' });
    await dialog.waitFor();
    await page.waitForTimeout(300);
    await page.keyboard.press('Escape');
    await page.mouse.click(8, 8);
    assert.equal(await dialog.getByRole('button', { name: 'Close' }).isDisabled(), true);
    assert.equal(await dialog.getByRole('button', { name: 'Cancel' }).isDisabled(), true);
    await dialog.getByRole('button', { name: 'Cancel' }).click({ force: true });
    await page.waitForTimeout(200);
    assert.equal(await dialog.isVisible(), true);
    // Leave the page as it was for the next tests.
    await page.reload();
    await page.getByRole('heading', { name: 'UI kit', level: 1 }).waitFor();
  });

  it('file table: 5,000 rows draw only a window; the header box follows the filter', async () => {
    const card = page.getByTestId('file-table-card');
    const table = card.getByRole('table', { name: 'Files' });
    await table.scrollIntoViewIfNeeded();
    const drawn = await table.locator('[data-row]').count();
    assert.ok(drawn > 0 && drawn < 60, `rows drawn: ${drawn}`);
    // Sorted by size, largest first, from the start.
    assert.equal(await table.getByRole('columnheader', { name: 'Size' }).getAttribute('aria-sort'), 'descending');

    const scroller = table.locator('[data-virtual-list]');
    await scroller.evaluate((element) => (element.scrollTop = 52 * 2500));
    await eventually(async () => (await table.locator('[data-row][aria-label]').first().getAttribute('aria-label')) !== null, 'rows after a scroll');
    assert.ok((await table.locator('[data-row]').count()) < 60);

    // Select every selectable row (3 of every 5 levels), then filter to videos:
    // the header box shows all displayed, checking it again keeps only the videos.
    const header = table.getByRole('checkbox', { name: 'Select all' });
    await header.click();
    assert.equal(await card.getByTestId('selected-count').textContent(), '3000');
    await card.getByRole('button', { name: /^Videos/ }).click();
    assert.equal(await header.getAttribute('data-state'), 'checked');
    await header.click();
    assert.equal(await card.getByTestId('selected-count').textContent(), '0');
    await header.click();
    assert.equal(await card.getByTestId('selected-count').textContent(), '500');

    // A row toggles by click and by Space; its two buttons never do.
    const row = table.locator('[data-row][aria-selected]').first();
    const name = await row.getAttribute('aria-label');
    await row.getByRole('button', { name: 'Show in Files' }).click();
    assert.equal(await card.getByTestId('selected-count').textContent(), '500');
    await row.focus();
    await page.keyboard.press('Space');
    assert.equal(await card.getByTestId('selected-count').textContent(), '499', name);
    await page.keyboard.press('ArrowDown');
    assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), name);
  });

  it('segmented control: arrows, Home and End move the choice and the focus', async () => {
    const radio = (name) => page.getByRole('radiogroup', { name: 'Appearance' }).getByRole('radio', { name });
    await radio('System').focus();
    for (const [key, chosen] of [['ArrowRight', 'Light'], ['ArrowRight', 'Dark'], ['ArrowRight', 'Dark'], ['Home', 'System'], ['ArrowLeft', 'System'], ['End', 'Dark']]) {
      await page.keyboard.press(key);
      assert.equal(await radio(chosen).getAttribute('aria-checked'), 'true', `${key} → ${chosen}`);
      await eventually(isFocused(radio(chosen)), `${key}: focus on ${chosen}`);
    }
    // Only the chosen segment is a tab stop.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    await eventually(isFocused(radio('Dark')), 'Tab comes back to the chosen segment');
  });

  it('segmented control: the pill takes the chosen segment’s own box and stands out from the track in both schemes', async () => {
    const group = page.getByRole('radiogroup', { name: 'Minimum size' });
    const pill = group.locator('[data-segment-pill]');
    const luminance = (rgb) => {
      const [r, g, b] = rgb.match(/[\d.]+/g).slice(0, 3).map((value) => {
        const channel = Number(value) / 255;
        return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05);
    for (const scheme of ['light', 'dark']) {
      await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), scheme === 'dark');
      for (const name of ['Larger than 100 MB', 'Any', '1 MB']) {
        await group.getByRole('radio', { name }).click();
        const chosen = await group.getByRole('radio', { name }).boundingBox();
        await eventually(async () => {
          const box = await pill.boundingBox();
          return ['x', 'y', 'width', 'height'].every((key) => Math.abs(box[key] - chosen[key]) <= 2.5);
        }, `${scheme}: the pill covers ${name}`);
      }
      const [edge, track] = await pill.evaluate((element) => [getComputedStyle(element).borderTopColor, getComputedStyle(element.parentElement).backgroundColor]);
      assert.ok(contrast(edge, track) >= 3, `${scheme}: pill edge ${edge} on track ${track}`);
    }
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
  });

  it('folder picker: adds what the shell’s dialog returns, once each', async () => {
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByRole('button', { name: 'Remove /home/you/Music' }).waitFor();
    const chips = await page.getByRole('button', { name: /^Remove / }).evaluateAll((buttons) => buttons.map((button) => button.getAttribute('aria-label')));
    assert.deepEqual(chips, ['Remove /home/you/Downloads', 'Remove /home/you/Desktop', 'Remove /home/you/Music']);
    assert.equal(await page.getByText('~/Music', { exact: true }).count(), 1);
  });

  it('both colour schemes take their token values', async () => {
    const colours = async () =>
      page.evaluate(() => {
        const body = getComputedStyle(document.body);
        const accent = getComputedStyle(document.querySelector('button[data-variant="primary"]'));
        return [body.backgroundColor, body.color, accent.backgroundColor];
      });
    assert.deepEqual(await colours(), ['rgb(247, 247, 245)', 'rgb(28, 28, 30)', 'rgb(0, 103, 160)']);
    await page.screenshot({ path: join(artifacts, 'kit-light.png'), fullPage: true });

    await page.evaluate(() => document.documentElement.classList.add('dark'));
    // Buttons ease their colours over 150 ms; a busy machine draws the end later.
    const dark = ['rgb(20, 20, 23)', 'rgba(255, 255, 255, 0.87)', 'rgb(101, 180, 233)'];
    await eventually(async () => JSON.stringify(await colours()) === JSON.stringify(dark), 'the dark token values');
    await page.screenshot({ path: join(artifacts, 'kit-dark.png'), fullPage: true });
    await page.getByRole('button', { name: 'Delete permanently' }).click();
    await page.screenshot({ path: join(artifacts, 'typed-confirm-dark.png') });
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
  });
});

describe('reduced motion', () => {
  it('cuts every animation to next to nothing when the system asks for it', async () => {
    const duration = async (page) =>
      page.getByTestId('spinner').evaluate((element) => parseFloat(getComputedStyle(element).animationDuration));
    const normal = await openPage(join(artifacts, 'kit-dist'), 'kit.html');
    assert.equal(await duration(normal.page), 1);
    const reduced = await openPage(join(artifacts, 'kit-dist'), 'kit.html', { reducedMotion: 'reduce' });
    assert.ok((await duration(reduced.page)) < 0.001);
  });
});
