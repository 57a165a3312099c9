// The first-run wizard of both editions in Chromium, against the fake
// runtime: the steps each edition shows, the arrow keys, the permissions,
// vault and account steps, the exits, and the states only the fake reaches
// in both colour schemes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { artifacts, eventually, useBuiltEditions } from './harness.mjs';

const openApp = useBuiltEditions();

const permission = (id, name, state, settingsPane) => ({
  id, name, state, required: false, settingsPane,
  why: `Why ${name} helps.`, accesses: `What ${name} reads.`, improves: `Scans with ${name}`,
});
const permissions = [
  permission('full_disk_access', 'Whole home folder', 'granted', 'full_disk_access'),
  permission('notifications', 'Notifications', 'denied', 'notifications'),
  permission('endpoint_security', 'Real-time monitor', 'not_applicable', null),
  permission('automation', 'Automation', 'not_yet_available', null),
  permission('keychain', 'Keyring', 'unknown', null),
];
const vaultStatus = (initialized) => ({ initialized, locked: !initialized, itemCount: 0, retryAfterSeconds: 0, integrityFailures: 0 });
const firstRun = { get_permissions_status: permissions, vault_status: vaultStatus(false) };

function open(edition, path = '/onboarding', { replies = {}, colorScheme } = {}) {
  return openApp(edition, path, { replies: { ...firstRun, ...replies }, colorScheme });
}

const stepLine = (page) => page.getByText(/^step \d+ of \d+$/);
const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([called]) => called === name).map(([, args]) => args), command);

async function shoot(page, name, colorScheme) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifacts, `onboarding-${name}-${colorScheme}.png`) });
}

// Walks the footer's primary button from step 1 to the last, noting on each
// step its line and whether it offers "Skip".
async function walk(page) {
  const seen = [];
  for (;;) {
    const line = await stepLine(page).textContent();
    seen.push({ line, skip: await page.getByRole('button', { name: 'Skip', exact: true }).count() });
    const next = page.getByRole('button', { name: /^(Continue|Next)$/ });
    if ((await next.count()) === 0) return seen;
    await next.click();
    await page.getByText(`step ${seen.length + 1} of`).waitFor();
  }
}

describe('the steps of each edition', () => {
  it('shows four steps in the focused edition, the last the first scan', async () => {
    const { page, problems, context } = await open('focused');
    await page.getByRole('button', { name: 'Get Started' }).click();
    const dots = page.getByRole('navigation', { name: 'Steps' }).getByRole('button');
    assert.deepEqual(await dots.evaluateAll((all) => all.map((dot) => dot.getAttribute('aria-label'))), [
      'Step 1: Understand your computer',
      'Step 2: Choose permissions',
      'Step 3: Configure security',
      'Step 4: First scan',
    ]);
    assert.deepEqual(await walk(page), [
      { line: 'step 1 of 4', skip: 0 },
      { line: 'step 2 of 4', skip: 1 },
      { line: 'step 3 of 4', skip: 1 },
      { line: 'step 4 of 4', skip: 0 },
    ]);
    await page.getByRole('heading', { name: 'Run your first scan' }).waitFor();
    await page.getByRole('button', { name: 'Finish' }).waitFor();
    assert.deepEqual(await calls(page, 'vault_status'), []);
    assert.deepEqual(await calls(page, 'cloud_status'), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('shows seven steps in the full edition, with Skip on steps 2 to 6 only', async () => {
    const { page, problems, context } = await open('full');
    await page.getByRole('button', { name: 'Get Started' }).click();
    const seen = await walk(page);
    assert.deepEqual(seen.map((step) => step.line), [1, 2, 3, 4, 5, 6, 7].map((n) => `step ${n} of 7`));
    assert.deepEqual(seen.map((step) => step.skip), [0, 1, 1, 1, 1, 1, 0]);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('the keyboard', () => {
  it('walks the focused wizard to the first scan by keyboard alone, and Smart Clean shows that one scan', async () => {
    const { page, problems, context } = await open('focused', '/', { replies: { get_settings: { ...(await settingsOf()), onboardingCompleted: false } } });
    await page.waitForURL(/#\/onboarding$/);
    await eventually(() => page.getByRole('button', { name: 'Get Started' }).evaluate((button) => button === document.activeElement), 'Get Started has the focus');
    await page.keyboard.press('ArrowRight');
    assert.equal(await stepLine(page).count(), 0, 'Right on the welcome screen does nothing');
    await page.keyboard.press('Enter');
    await page.getByText('step 1 of 4').waitFor();
    await page.keyboard.press('ArrowLeft');
    await page.getByRole('button', { name: 'Get Started' }).waitFor();
    await page.keyboard.press('Enter');
    for (const n of [2, 3, 4]) {
      await page.keyboard.press('ArrowRight');
      await page.getByText(`step ${n} of 4`).waitFor();
    }
    await page.keyboard.press('ArrowRight');
    await page.getByText('step 4 of 4').waitFor();
    await page.evaluate(() =>
      window.__fake.scriptJob('start_smart_scan', { jobId: 'first-scan', kind: 'smart_clean', progress: [{ phase: 'checking caches', filesScanned: 12 }], manual: true }),
    );
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Start Smart Clean');
    await page.keyboard.press('Enter');
    await page.waitForURL(/#\/clean\/smart$/);
    await page.getByText('Scanning your computer').waitFor();
    assert.equal((await calls(page, 'complete_onboarding')).length, 1);
    assert.equal((await calls(page, 'start_smart_scan')).length, 1);
    // Going back does not reopen the wizard: its entry was replaced.
    await page.goBack();
    await page.waitForTimeout(300);
    assert.doesNotMatch(page.url(), /onboarding/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('keeps the step while the master password is typed, arrows and all', async () => {
    const { page, context } = await open('full');
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Step 5: Velmor Vault' }).click();
    const field = page.getByLabel('Master password', { exact: true });
    await field.fill('correct horse');
    await field.press('ArrowLeft');
    await field.press('ArrowRight');
    await field.press('ArrowLeft');
    assert.equal(await stepLine(page).textContent(), 'step 5 of 7');
    // Out of the field the arrows move again.
    await page.getByRole('heading', { name: 'Create Velmor Vault' }).click();
    await page.keyboard.press('ArrowRight');
    await page.getByText('step 6 of 7').waitFor();
    await context.close();
  });
});

// The fake runtime's stored settings, read in a throwaway page.
let defaultSettings;
async function settingsOf() {
  if (defaultSettings === undefined) {
    const { page, context } = await open('focused', '/onboarding');
    defaultSettings = await page.evaluate(() => window.__VELMOR__.invoke('get_settings', {}));
    await context.close();
  }
  return defaultSettings;
}

describe('the permissions step', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`loads, fails and lists the permissions in the ${colorScheme} scheme`, async () => {
      const { page, context } = await open('focused', '/onboarding', { colorScheme });
      // Refused twice (the read and its one retry), the first call held back.
      const refusal = { error: { kind: 'Internal', message: 'The permissions could not be read', path: null } };
      await page.evaluate((outcome) => {
        window.__fake.sequence('get_permissions_status', [outcome, outcome]);
        window.__fake.hold('get_permissions_status');
      }, refusal);
      await page.getByRole('button', { name: 'Get Started' }).click();
      await page.getByRole('button', { name: 'Step 2: Choose permissions' }).click();
      await page.getByRole('status', { name: 'Loading' }).waitFor();
      await shoot(page, 'permissions-loading', colorScheme);
      await page.evaluate(() => window.__fake.release('get_permissions_status'));
      await page.getByRole('alert').getByText('The permissions could not be read').waitFor();
      await shoot(page, 'permissions-failed', colorScheme);

      // The window gets the focus back: the list is read again.
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.getByRole('group', { name: 'Notifications' }).waitFor();
      const names = await page.getByRole('group').evaluateAll((cards) => cards.map((card) => card.getAttribute('aria-label')));
      assert.deepEqual(names, ['Whole home folder', 'Notifications', 'Keyring']);
      const granted = page.getByRole('group', { name: 'Whole home folder' });
      await granted.getByText('Granted').waitFor();
      assert.equal(await granted.getByRole('button').count(), 0);
      await page.getByRole('group', { name: 'Notifications' }).getByText('Not granted').waitFor();
      await page.getByRole('group', { name: 'Keyring' }).getByText('Not checked').waitFor();
      await page.getByText('Improves:').first().waitFor();
      await shoot(page, 'permissions', colorScheme);
      await context.close();
    });
  }

  it('opens the pane, reads the list again a moment later, and toasts a refusal', async () => {
    const { page, context } = await open('focused');
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Step 2: Choose permissions' }).click();
    const button = page.getByRole('button', { name: 'Open Settings for Notifications' });
    const reads = async () => (await calls(page, 'get_permissions_status')).length;
    await page.evaluate(() => window.__fake.reply('open_privacy_settings', null));
    const before = await reads();
    await button.click();
    assert.deepEqual(await calls(page, 'open_privacy_settings'), [{ pane: 'notifications' }]);
    await page.waitForTimeout(700);
    assert.equal(await reads(), before, 'not read again at once');
    await eventually(async () => (await reads()) === before + 1, 'the list read again after the pane opened');

    await page.evaluate(() => window.__fake.reject('open_privacy_settings', { kind: 'Internal', message: 'No settings program was found', path: null }));
    await button.click();
    await page.getByText('No settings program was found').waitFor();
    await context.close();
  });
});

describe('the security step', () => {
  it('springs the switch back with a toast when the back end refuses the write', async () => {
    const { page, context } = await open('focused');
    await page.evaluate(() => window.__fake.reject('update_settings', { kind: 'Database', message: 'database is locked', path: null }));
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Step 3: Configure security' }).click();
    const toggle = page.getByRole('switch', { name: 'Scan Downloads on launch' });
    await toggle.click();
    await page.getByText('database is locked').waitFor();
    await eventually(async () => (await toggle.getAttribute('aria-checked')) === 'false', 'the switch back off');
    const sent = await calls(page, 'update_settings');
    assert.deepEqual(sent.map((args) => args.settings.security.scanDownloadsOnLaunch), [true]);
    await context.close();
  });
});

describe('the full edition steps', () => {
  it('saves the privacy mode at once, and shows the access card unless the mode is Offline Only', async () => {
    const aiStatus = { privacyMode: 'metadata_ai', reachable: true, available: true, gateway: 'https://ai.example.invalid', provider: 'velmor', hasProviderKey: false, model: null, reason: null };
    const { page, problems, context } = await open('full', '/onboarding', { replies: { ai_status: aiStatus } });
    // The back end keeps the change: the save and every later read answer it.
    await page.evaluate((settings) => {
      window.__fake.reply('update_settings', settings);
      window.__fake.reply('get_settings', settings);
    }, { ...(await settingsOf()), privacyMode: 'offline_only' });
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Step 3: Configure AI' }).click();
    await page.getByText('No sign-in needed').waitFor();
    await page.getByRole('radio', { name: /Offline Only/ }).click();
    await eventually(async () => (await page.getByText('No sign-in needed').count()) === 0, 'the access card gone with Offline Only');
    const sent = await calls(page, 'update_settings');
    assert.deepEqual(sent.map((args) => args.settings.privacyMode), ['offline_only']);
    assert.equal(await stepLine(page).textContent(), 'step 3 of 7', 'choosing a card moves no step');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('says the vault is ready only when the back end has one', async () => {
    const { page, context } = await open('full', '/onboarding', { replies: { vault_status: vaultStatus(true) } });
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Step 5: Velmor Vault' }).click();
    await page.getByText('Velmor Vault is ready').waitFor();
    assert.equal(await page.getByRole('form', { name: 'Create vault' }).count(), 0);
    await context.close();
  });

  it('creates the vault in place and moves on to the account step', async () => {
    const { page, context } = await open('full', '/onboarding', { replies: { vault_create: vaultStatus(true) } });
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Step 5: Velmor Vault' }).click();
    await page.getByLabel('Master password', { exact: true }).fill('correct horse battery staple');
    await page.getByLabel('Confirm master password').fill('correct horse battery staple');
    await page.getByRole('button', { name: 'Create Vault' }).click();
    await page.getByText('step 6 of 7').waitFor();
    assert.deepEqual(await calls(page, 'complete_onboarding'), []);
    await context.close();
  });

  it('leads "Create account" to the account page in sign-up mode, onboarding completed', async () => {
    const { page, context } = await open('full');
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Step 6: velmor one account' }).click();
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.waitForURL(/#\/account\?mode=signup$/);
    assert.equal((await calls(page, 'complete_onboarding')).length, 1);
    await context.close();
  });

  it('shows the signed-in account from the status, and the signed-out card when it fails', async () => {
    const signedIn = { signedIn: true, account: { id: 'a1', email: 'ada@example.org', emailVerified: true } };
    const { page, context } = await open('full');
    await page.evaluate((status) => window.__fake.reply('cloud_status', status), signedIn);
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Step 6: velmor one account' }).click();
    await page.getByText('Signed in as ada@example.org').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Create account' }).count(), 0);
    await context.close();

    const failing = await open('full');
    const refusal = { error: { kind: 'Network', message: 'The account service could not be reached', path: null } };
    await failing.page.evaluate((outcome) => window.__fake.sequence('cloud_status', [outcome, outcome]), refusal);
    await failing.page.getByRole('button', { name: 'Get Started' }).click();
    await failing.page.getByRole('button', { name: 'Step 6: velmor one account' }).click();
    await failing.page.getByRole('button', { name: 'Create account' }).waitFor();
    await eventually(async () => (await calls(failing.page, 'cloud_status')).length === 2, 'the status read and its one retry');
    assert.equal(await failing.page.getByText(/Signed in/).count(), 0);
    await failing.context.close();
  });
});

describe('exits', () => {
  it('keeps a refused completion on the step, and "Skip setup" then leaves for home without a way back', async () => {
    const { page, problems, context } = await open('focused', '/', { replies: { get_settings: { ...(await settingsOf()), onboardingCompleted: false } } });
    await page.waitForURL(/#\/onboarding$/);
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.evaluate(() => window.__fake.reject('complete_onboarding', { kind: 'Database', message: 'database is locked', path: null }));
    await page.getByRole('button', { name: 'Skip setup' }).click();
    await page.getByRole('alert').getByText('database is locked').waitFor();
    assert.match(page.url(), /#\/onboarding$/);
    await page.getByRole('button', { name: 'Skip setup' }).click();
    await page.waitForURL(/#\/$/);
    await page.getByRole('navigation').first().waitFor();
    await page.goBack();
    await page.waitForTimeout(300);
    assert.doesNotMatch(page.url(), /onboarding/);
    assert.deepEqual(problems.filter((text) => !text.includes('database is locked')), []);
    await context.close();
  });
});

describe('screens in both colour schemes', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`shows the scan step's refused start and a busy exit in the ${colorScheme} scheme`, async () => {
      const { page, context } = await open('focused', '/onboarding', { colorScheme });
      await page.getByRole('button', { name: 'Get Started' }).click();
      await page.getByRole('button', { name: 'Step 4: First scan' }).click();
      await page.evaluate(() => window.__fake.reject('complete_onboarding', { kind: 'Database', message: 'database is locked', path: null }));
      await page.getByRole('button', { name: 'Start Smart Clean' }).click();
      await page.getByRole('alert').getByText('database is locked').waitFor();
      await shoot(page, 'scan-error', colorScheme);
      await page.evaluate(() => window.__fake.hold('complete_onboarding'));
      await page.getByRole('button', { name: 'Start Smart Clean' }).click();
      await page.getByRole('button', { name: 'Starting Smart Clean…' }).waitFor();
      assert.ok(await page.getByRole('button', { name: 'Skip setup' }).isDisabled());
      await shoot(page, 'scan-busy', colorScheme);
      await context.close();
    });
  }
});
