// The built front end at the shell's smallest window and a large one: the
// sidebar reaches its last entry, nothing is offered that the focused edition
// cannot do, focus is never dropped, and every page passes axe-core's
// contrast rule in both colour schemes.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { describe, it } from 'node:test';
import { eventually, useBuiltEditions } from './harness.mjs';

const axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const openApp = useBuiltEditions();
const heading = (page) => page.getByRole('heading', { level: 1 });
const smallest = { width: 1080, height: 700 };
const large = { width: 1600, height: 1000 };

// Whether the element lies wholly inside the visible part of the sidebar's list.
const inNavView = (link) =>
  link.evaluate((element) => {
    const list = element.closest('nav').getBoundingClientRect();
    const box = element.getBoundingClientRect();
    return box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
  });

describe('the sidebar at the smallest window', () => {
  for (const [edition, last] of [['full', 'Settings'], ['focused', 'Settings']]) {
    it(`${edition}: says more is below, scrolls to its last entry, and keeps the current page's entry in view`, async () => {
      const { page, context } = await openApp(edition, '/', { viewport: smallest });
      await heading(page).waitFor();
      const nav = page.getByRole('navigation', { name: 'Main' });
      // The list is taller than the window: the cut edge fades and the thumb shows.
      await page.getByTestId('nav-fade-bottom').waitFor();
      assert.ok(await nav.evaluate((element) => element.scrollHeight > element.clientHeight));
      assert.equal(await page.getByTestId('nav-fade-top').count(), 0);

      const lastLink = nav.getByRole('link', { name: last, exact: true });
      assert.equal(await inNavView(lastLink), false, 'the last entry starts out of view');
      await nav.hover();
      await page.mouse.wheel(0, 2000);
      await page.getByTestId('nav-fade-top').waitFor();
      await eventually(() => inNavView(lastLink), 'the wheel brings the last entry into view');
      await lastLink.click();
      await heading(page).filter({ hasText: 'Settings' }).waitFor();

      // Opened directly on a page low in the list, its entry is in view at once.
      const deep = await openApp(edition, '/privacy/permissions', { viewport: smallest });
      await heading(deep.page).filter({ hasText: 'Permissions' }).waitFor();
      const current = deep.page.getByRole('navigation', { name: 'Main' }).locator('a[aria-current="page"]');
      await eventually(() => inNavView(current), 'the current entry is scrolled into view');
      await deep.context.close();
      await context.close();
    });
  }
});

describe('the focused edition offers nothing it cannot do', () => {
  it('no vault to create in Settings, no AI in the organizer, no vault pillar in onboarding', async () => {
    const { page, problems } = await openApp('focused', '/settings?section=vault', {
      replies: { vault_status: { initialized: false, locked: true, itemCount: 0, retryAfterSeconds: 0, integrityFailures: 0 } },
    });
    await page.getByText('No vault yet').waitFor();
    assert.equal(await page.getByRole('link', { name: 'Create vault' }).count(), 0);

    for (const path of ['/organize/files', '/organize/downloads', '/organize/documents', '/organize/photos']) {
      await page.evaluate((target) => (location.hash = target), path);
      await page.getByRole('button', { name: /Rule-based plan|Create rule-based plan/ }).first().waitFor();
      assert.equal(await page.getByText(/Velmor AI|Ask AI/).count(), 0, path);
    }
    assert.ok(!(await page.evaluate(() => window.__fakeBridgeCalls.some(([command]) => command === 'ai_status'))));

    const onboarding = await openApp('focused', '/onboarding', { replies: { get_settings: { onboardingCompleted: false, theme: 'system' } } });
    await onboarding.page.getByRole('button', { name: 'Get Started' }).click();
    await onboarding.page.getByText('Clean', { exact: true }).waitFor();
    assert.equal(await onboarding.page.getByText('Velmor Vault').count(), 0);
    assert.equal(await onboarding.page.getByText(/Velmor AI/).count(), 0);
    await onboarding.context.close();
    assert.deepEqual(problems, []);
  });

  it('full edition: the own-key provider disables Create AI plan with the reason the back end gives', async () => {
    const reason = 'AI organization plans use Velmor AI — choose it in Settings → AI';
    const { page } = await openApp('full', '/organize/downloads', {
      replies: {
        ai_status: {
          privacyMode: 'metadata_ai', reachable: true, available: true, gateway: 'https://api.anthropic.com/v1/messages', provider: 'anthropic',
          hasProviderKey: true, model: 'claude', reason: null, organizerPlanReason: reason,
        },
      },
    });
    await page.getByText(reason).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Create AI plan' }).isDisabled(), true);
    assert.equal(await page.getByRole('textbox', { name: /Instruction for organizing/ }).isDisabled(), true);
  });
});

describe('focus is never dropped', () => {
  it('Skip to content comes first; starting a scan puts the focus on its progress card', async () => {
    const { page } = await openApp('focused', '/clean/duplicates', { viewport: large });
    await heading(page).filter({ hasText: 'Duplicates' }).waitFor();
    await page.keyboard.press('Tab');
    const skip = page.getByRole('link', { name: 'Skip to content' });
    await eventually(() => skip.evaluate((element) => element === document.activeElement), 'the skip link is the first stop');
    await page.keyboard.press('Enter');
    await eventually(() => page.evaluate(() => document.activeElement?.id === 'main'), 'the main area has the focus');

    await page.evaluate(() =>
      window.__fake.scriptJob('start_duplicates_scan', { jobId: 'dup-1', kind: 'duplicates', progress: [{ phase: 'walking', filesScanned: 5 }], manual: true }),
    );
    // The scan starts in the user's own folders, as user-dirs.dirs names them.
    assert.equal(await page.getByRole('button', { name: 'Remove ~/Pictures' }).count(), 1);
    const start = page.getByRole('button', { name: 'Find duplicates' });
    await start.focus();
    await page.keyboard.press('Enter');
    await eventually(
      () => page.evaluate(() => document.activeElement !== document.body && document.activeElement?.getAttribute('aria-live') === 'polite'),
      'the progress card has the focus',
    );
  });
});

// Every route of the edition, in both schemes: axe-core's colour-contrast rule
// (WCAG 2 AA: 4.5:1, 3:1 for large text) finds nothing.
async function contrastViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] });
    return result.violations.flatMap((violation) =>
      violation.nodes.map((node) => `${node.target.join(' ')}: ${node.any[0]?.message ?? violation.help}`),
    );
  });
}

const routes = [
  '/', '/assistant', '/clean/smart', '/clean/large-files', '/clean/duplicates', '/clean/old-files', '/clean/developer',
  '/clean/applications', '/clean/history', '/organize/files', '/organize/downloads', '/organize/photos', '/organize/documents',
  '/protect/security', '/protect/startup', '/protect/network', '/protect/scan', '/protect/quarantine', '/protect/history',
  '/vault/passkeys', '/privacy', '/privacy/permissions', '/account', '/settings', '/settings?section=appearance',
  '/settings?section=security', '/settings?section=exclusions',
];

describe('contrast: axe-core over every page', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`in the ${colorScheme} scheme`, async () => {
      const { page, context } = await openApp('full', '/', { colorScheme, viewport: large });
      const found = [];
      for (const path of routes) {
        await page.evaluate((target) => (location.hash = target), path);
        await heading(page).waitFor();
        // Pages fade in and read their data once: let both settle.
        await page.waitForTimeout(450);
        for (const violation of await contrastViolations(page)) found.push(`${path} ${violation}`);
      }
      await context.close();
      assert.deepEqual(found, []);
    });
  }
});
