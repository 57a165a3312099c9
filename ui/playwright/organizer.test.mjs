// The organizer pages of the built front end in Chromium, against the
// scriptable fake runtime: plans by rules and by AI, the picks, the review
// that validates the plan again, the moves, undo, expired plans, late
// replies and instructions handed over by navigation.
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

const HOME = '/home/you';
// The desktop names this user's Downloads folder in French.
const DOWNLOADS = `${HOME}/Téléchargements`;
const folders = [
  { folder: 'downloads', path: DOWNLOADS },
  { folder: 'desktop', path: `${HOME}/Desktop` },
  { folder: 'documents', path: `${HOME}/Documents` },
  { folder: 'pictures', path: `${HOME}/Pictures` },
];
const aiStatus = (extra = {}) => ({
  privacyMode: 'metadata_ai', reachable: true, available: true, gateway: 'https://api.velmor.one', provider: 'velmor',
  hasProviderKey: false, model: null, reason: null, organizerPlanReason: null, ...extra,
});
const offlineStatus = aiStatus({ privacyMode: 'offline_only', reachable: false, available: false });

function move(index, name, folder, extra = {}) {
  return {
    index, source: `${DOWNLOADS}/${name}`, destination: `${DOWNLOADS}/${folder}/${name}`, reason: `Filed with other ${folder.toLowerCase()}`,
    confidence: 0.9, sizeBytes: 1_500_000, safety: 'safe', valid: true, rejection: null, renamed: false, ...extra,
  };
}
function plan(operations, extra = {}) {
  const valid = operations.filter((entry) => entry.valid && entry.rejection === null).length;
  return {
    id: 'plan-1', origin: 'rules', folder: 'downloads', instruction: null, summary: null, createdAt: new Date().toISOString(),
    validCount: valid, rejectedCount: operations.length - valid, dataSent: [], operations, ...extra,
  };
}
const rulePlan = plan([
  move(0, 'report.pdf', 'Documents', { destination: `${DOWNLOADS}/Documents/report 2.pdf`, renamed: true }),
  move(1, 'photo.png', 'Images', { confidence: 0.79 }),
  move(2, 'setup.deb', 'Installers', { confidence: 0.95 }),
  move(3, 'notes.txt', 'Documents', { confidence: 0.5, safety: 'review' }),
  move(4, 'id_ed25519', 'Keys', { valid: false, rejection: 'inside a protected folder', destination: `${HOME}/.ssh/id_ed25519` }),
  move(5, 'prefs.plist', 'Library', { rejection: 'destination is inside a folder that applications manage', destination: `${HOME}/Library/prefs.plist` }),
]);
const aiRulePlan = { ...rulePlan, id: 'plan-ai', origin: 'ai', instruction: 'Put screenshots away', dataSent: ['name', 'sizeBytes'] };
// The same plan validated again: indexes moved, one file gone, one changed, one renamed further.
const revalidated = plan([
  move(0, 'photo.png', 'Images', { confidence: 0.79 }),
  move(1, 'report.pdf', 'Documents', { destination: `${DOWNLOADS}/Documents/report 3.pdf`, renamed: true }),
  move(2, 'notes.txt', 'Documents', { valid: false, rejection: 'the file changed since the plan' }),
]);
function organized(items, extra = {}) {
  return {
    id: 'op-9', source: 'organizer', kind: 'move', status: 'completed', createdAt: new Date().toISOString(), undoneAt: null,
    totalBytes: items.filter((item) => item.status === 'done').length * 1_500_000, itemCount: items.length, reversible: true, summary: '',
    items: items.map((item, index) => ({ id: index + 1, sizeBytes: 1_500_000, errorKind: null, currentPath: null, ...item })),
    ...extra,
  };
}

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const fake = (page, method, ...args) => page.evaluate(([name, values]) => window.__fake[name](...values), [method, args]);

async function open(path, { ai = aiStatus(), colorScheme = 'light', replies = {} } = {}) {
  const opened = await openApp(browser, server.url, path, {
    colorScheme,
    replies: { ai_status: ai, get_organizer_folders: folders, create_rule_organization_plan: rulePlan, create_ai_organization_plan: aiRulePlan, ...replies },
  });
  await opened.page.getByRole('heading', { level: 1 }).waitFor();
  return opened;
}

// Opens a route with a navigation state, as the assistant's actions do.
async function navigateWithState(page, path, state) {
  await page.evaluate(
    ([route, usr]) => {
      window.history.pushState({ usr, key: `nav-${Date.now()}`, idx: window.history.length }, '', `#${route}`);
      window.dispatchEvent(new PopStateEvent('popstate', { state: window.history.state }));
    },
    [path, state],
  );
}

const footer = (page) => page.getByTestId('plan-footer-totals');
const shoot = (page, name) => page.screenshot({ path: join(artifacts, `organizer-${name}.png`), fullPage: true });

describe('the Downloads page', () => {
  it('plans by rules, reviews the validated plan with its changes, moves the picks and undoes them', async () => {
    const { page, problems } = await open('/organize/downloads', { replies: { validate_organization_plan: revalidated } });
    // The folder is named as the desktop names it.
    await page.getByText('Tidy loose files in ~/Téléchargements into clear folders. Every move is previewed first and can be undone.').waitFor();
    await page.getByText("Describe how you'd like ~/Téléchargements organized. Velmor AI proposes moves; you review every one.").waitFor();
    await fake(page, 'hold', 'create_rule_organization_plan');
    await page.getByRole('button', { name: 'Create rule-based plan' }).click();
    await page.getByText('Reading ~/Téléchargements and applying organizing rules…').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Create AI plan' }).isDisabled(), true);
    await shoot(page, 'planning-light');
    await fake(page, 'release', 'create_rule_organization_plan');

    await page.getByText('Rule-based plan', { exact: true }).nth(1).waitFor();
    await page.getByText('4 ready to move').waitFor();
    await page.getByText(' · 2 not allowed').waitFor();
    // Picked at first: confidence 0.8 and above only.
    const box = (name) => page.getByRole('checkbox', { name: `Move ${name}` });
    assert.equal(await box('report.pdf').getAttribute('aria-checked'), 'true');
    assert.equal(await box('setup.deb').getAttribute('aria-checked'), 'true');
    assert.equal(await box('photo.png').getAttribute('aria-checked'), 'false');
    assert.equal(await box('notes.txt').getAttribute('aria-checked'), 'false');
    await page.getByRole('region', { name: 'Moves into ~/Téléchargements/Documents' }).getByText('Renamed to avoid overwriting').waitFor();
    await footer(page).getByText('2 files · 3.0 MB into 2 folders').waitFor();
    // Rejected moves are listed apart, with no box.
    const rejected = page.getByRole('list', { name: 'Not included' });
    await rejected.getByText('inside a protected folder').waitFor();
    await rejected.getByText('destination is inside a folder that applications manage').waitFor();
    await rejected.getByText('Planner reason: Filed with other keys').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Move prefs.plist' }).count(), 0);
    assert.equal(await page.getByRole('checkbox', { name: 'Select all moves', exact: true }).getAttribute('aria-checked'), 'mixed');

    await box('photo.png').click();
    await box('notes.txt').click();
    await footer(page).getByText('4 files · 6.0 MB into 3 folders').waitFor();
    await shoot(page, 'plan-light');
    await page.getByRole('button', { name: 'Review & organize' }).click();

    const dialog = page.getByRole('dialog', { name: 'Organize ~/Téléchargements?' });
    await dialog.getByText('Some files changed since the preview').waitFor();
    for (const line of [
      'notes.txt — deselected: the file changed since the plan',
      'setup.deb — deselected: no longer in the plan',
      'report.pdf — will be saved as report 3.pdf',
    ]) {
      await dialog.getByText(line).waitFor();
    }
    await dialog.getByRole('list', { name: 'Moves to make' }).getByText('photo.png').waitFor();
    await shoot(page, 'dialog-changes-light');
    // Nothing moves before the confirmation.
    assert.deepEqual(await calls(page, 'execute_organization_plan'), []);

    await fake(page, 'reply', 'execute_organization_plan', organized([
      { originalPath: `${DOWNLOADS}/photo.png`, currentPath: `${DOWNLOADS}/Images/photo.png`, status: 'done' },
      { originalPath: `${DOWNLOADS}/report.pdf`, currentPath: `${DOWNLOADS}/Documents/report 3.pdf`, status: 'done' },
    ]));
    await dialog.getByRole('button', { name: 'Move 2 files' }).click();
    await page.getByText('Organized 2 files').first().waitFor();
    assert.deepEqual(await calls(page, 'execute_organization_plan'), [{ planId: 'plan-1', selected: [0, 1], confirmed: true }]);
    await page.getByText('Nothing was overwritten. You can undo this from Cleanup History.').waitFor();
    await page.getByText('3.0 MB moved into 2 folders. Nothing was overwritten.').waitFor();
    await shoot(page, 'done-light');

    await fake(page, 'reply', 'undo_cleanup', { ...organized([]), status: 'undone', items: [{ id: 1, originalPath: `${DOWNLOADS}/photo.png`, currentPath: null, sizeBytes: 1, status: 'restored', errorKind: null }] });
    await page.getByRole('main').getByRole('button', { name: 'Undo' }).click();
    await page.getByRole('heading', { name: 'Organizing undone' }).waitFor();
    await page.getByText('Files were moved back to their original locations.').waitFor();
    assert.deepEqual(await calls(page, 'undo_cleanup'), [{ operationId: 'op-9' }]);
    await shoot(page, 'undone-light');

    // "Create a new plan" always asks for rules.
    await page.getByRole('button', { name: 'Create a new plan' }).click();
    await page.getByText('4 ready to move').waitFor();
    assert.equal((await calls(page, 'create_rule_organization_plan')).length, 2);
    assert.deepEqual(problems, []);
  });

  it('shows an expired plan, never an error, when the back end has forgotten it on review or on execution', async () => {
    const { page, problems } = await open('/organize/downloads', { colorScheme: 'dark' });
    await page.getByRole('button', { name: 'Create rule-based plan' }).click();
    await page.getByText('4 ready to move').waitFor();
    const forgotten = { kind: 'NotFound', message: 'organization plan not found', path: null };

    await fake(page, 'reject', 'validate_organization_plan', forgotten);
    await page.getByRole('button', { name: 'Review & organize' }).click();
    await page.getByText('This plan has expired.').waitFor();
    await page.getByText('Velmor only keeps recent plans. Create a fresh one to see the current state of ~/Téléchargements.', { exact: false }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await page.getByText('No longer available').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Review & organize' }).isDisabled(), true);
    assert.equal(await page.getByRole('checkbox', { name: 'Move report.pdf' }).isDisabled(), true);
    await shoot(page, 'expired-dark');

    await page.getByRole('button', { name: 'Regenerate plan' }).click();
    await eventually(async () => (await page.getByText('This plan has expired.').count()) === 0, 'the banner stays after regenerating');
    await fake(page, 'reply', 'validate_organization_plan', rulePlan);
    await page.getByRole('button', { name: 'Review & organize' }).click();
    const dialog = page.getByRole('dialog', { name: 'Organize ~/Téléchargements?' });
    await dialog.waitFor();
    assert.equal(await dialog.getByText('Some files changed since the preview').count(), 0);
    await fake(page, 'reject', 'execute_organization_plan', forgotten);
    await dialog.getByRole('button', { name: 'Move 2 files' }).click();
    await page.getByText('This plan has expired.').waitFor();
    await eventually(async () => (await page.getByRole('dialog').count()) === 0, 'the dialog stays open');

    // Another failure of the moves stays in the open dialog.
    await page.getByRole('button', { name: 'Regenerate plan' }).click();
    await page.getByRole('button', { name: 'Review & organize' }).click();
    await fake(page, 'reject', 'execute_organization_plan', { kind: 'PermissionDenied', message: 'denied', path: null });
    await dialog.getByRole('button', { name: 'Move 2 files' }).click();
    await dialog.getByText('Permission needed').waitFor();
    assert.deepEqual(problems, []);
  });

  it('shows the service summary for a plan with nothing to move, and offers rules after a failed AI plan', async () => {
    const { page, problems } = await open('/organize/downloads', {
      replies: { create_rule_organization_plan: plan([], { summary: 'Everything here already has a home.' }) },
    });
    await page.getByRole('button', { name: 'Create rule-based plan' }).click();
    await page.getByRole('heading', { name: 'Nothing to organize' }).waitFor();
    await page.getByText('Everything here already has a home.').waitFor();

    // With the user's own key the status says available; the back end refuses AI plans then.
    await fake(page, 'reject', 'create_ai_organization_plan', {
      kind: 'AIUnavailable', message: 'AI organization plans use Velmor AI — choose it in Settings → AI', path: null,
    });
    await page.getByRole('group', { name: 'Suggested instructions' }).getByRole('button', { name: 'Group by file type' }).click();
    const field = page.getByRole('textbox', { name: 'Instruction for organizing ~/Téléchargements' });
    assert.equal(await field.inputValue(), 'Group by file type');
    assert.equal(await field.evaluate((element) => element === document.activeElement), true);
    assert.deepEqual(await calls(page, 'create_ai_organization_plan'), []);
    await page.getByRole('button', { name: 'Create AI plan' }).click();
    await page.getByText('AI organization plans use Velmor AI — choose it in Settings → AI').waitFor();
    await shoot(page, 'error-light');
    await fake(page, 'reply', 'create_rule_organization_plan', rulePlan);
    await page.getByRole('button', { name: 'Use a rule-based plan instead' }).click();
    await page.getByText('4 ready to move').waitFor();
    assert.deepEqual(await calls(page, 'create_ai_organization_plan'), [{ folder: 'downloads', instruction: 'Group by file type' }]);
    assert.deepEqual(problems, []);
  });

  it('shows an AI plan with what was sent, and asks for rules when a new plan is made after it', async () => {
    const aiPlan = plan([move(0, 'invoice.pdf', 'Finance'), move(1, 'old.pdf', 'Library', { rejection: 'destination is inside a folder that applications manage' })], {
      origin: 'ai', instruction: 'Put invoices into Finance', summary: 'Invoices go to Finance.', dataSent: ['name', 'kind', 'sizeBytes', 'modifiedAt'],
    });
    const { page, problems } = await open('/organize/downloads', { colorScheme: 'dark', replies: { create_ai_organization_plan: aiPlan } });
    const field = page.getByRole('textbox', { name: 'Instruction for organizing ~/Téléchargements' });
    await field.fill(`   ${'x'.repeat(520)}`);
    // The field holds at most 500 characters.
    assert.equal((await field.inputValue()).length, 500);
    await field.fill('  Put invoices into Finance  ');
    await page.getByRole('button', { name: 'Create AI plan' }).click();
    await page.getByText('Velmor AI plan').waitFor();
    assert.deepEqual(await calls(page, 'create_ai_organization_plan'), [{ folder: 'downloads', instruction: 'Put invoices into Finance' }]);
    await page.getByText('“Put invoices into Finance”').waitFor();
    await page.getByRole('button', { name: /What was sent/ }).click();
    await page.getByText('Only file names, types, sizes and dates were sent to plan this — never file contents.', { exact: false }).waitFor();
    await shoot(page, 'ai-plan-dark');

    await fake(page, 'reply', 'validate_organization_plan', aiPlan);
    await fake(page, 'reply', 'execute_organization_plan', organized([{ originalPath: `${DOWNLOADS}/invoice.pdf`, currentPath: `${DOWNLOADS}/Finance/invoice.pdf`, status: 'done' }], { source: 'ai' }));
    await page.getByRole('button', { name: 'Review & organize' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Move 1 file' }).click();
    await page.getByRole('heading', { name: 'Organized 1 file' }).waitFor();
    await page.getByRole('button', { name: 'Create a new plan' }).click();
    await page.getByText('Rule-based plan', { exact: true }).nth(1).waitFor();
    assert.equal((await calls(page, 'create_rule_organization_plan')).length, 1);
    assert.deepEqual(problems, []);
  });

  it('keeps AI controls off while AI is unavailable, and rule plans still work', async () => {
    const { page, problems } = await open('/organize/photos', { ai: offlineStatus });
    await page.getByText('Velmor AI is off').waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Instruction for organizing ~/Pictures' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Create AI plan' }).isDisabled(), true);
    for (const chip of await page.getByRole('group', { name: 'Suggested instructions' }).getByRole('button').all()) {
      assert.equal(await chip.isDisabled(), true);
    }
    await page.getByText('~/Pictures/Screenshots/YYYY-MM').waitFor();
    await page.getByRole('link', { name: 'Find duplicates' }).waitFor();
    await page.getByRole('button', { name: 'Create rule-based plan' }).click();
    await page.getByText('4 ready to move').waitFor();
    await shoot(page, 'photos-offline-light');
    assert.deepEqual(problems, []);
  });
});

describe('the Files page', () => {
  it('runs four organizers, and closing a plan while it is requested drops its late reply', async () => {
    const { page, problems } = await open('/organize/files');
    const card = (label) => page.getByLabel(label, { exact: true });
    await fake(page, 'hold', 'create_rule_organization_plan');
    await fake(page, 'sequence', 'create_rule_organization_plan', [{ value: plan([move(0, 'stale.pdf', 'Documents')]) }, { value: rulePlan }]);
    await card('Documents').getByRole('button', { name: 'Rule-based plan' }).click();
    await page.getByRole('heading', { name: 'Plan for ~/Documents' }).waitFor();
    assert.equal(await card('Documents').getAttribute('data-active'), 'true');
    await page.getByRole('button', { name: 'Close plan' }).click();
    assert.equal(await page.getByRole('heading', { name: 'Plan for ~/Documents' }).count(), 0);
    // A newer request on the same folder: the first reply arrives after it and is dropped.
    await card('Documents').getByRole('button', { name: 'Rule-based plan' }).click();
    await fake(page, 'release', 'create_rule_organization_plan');
    await page.getByText('4 ready to move').waitFor();
    await card('Documents').getByText('4 moves proposed').waitFor();
    assert.equal(await page.getByText('stale.pdf').count(), 0);
    await page.getByRole('link', { name: 'Open Documents page' }).waitFor();

    // Another folder keeps its own plan while this one stays.
    await fake(page, 'reject', 'create_rule_organization_plan', { kind: 'PermissionDenied', message: 'denied', path: null });
    await card('Pictures').getByRole('button', { name: 'Rule-based plan' }).click();
    await card('Pictures').getByText("Couldn't create a plan").waitFor();
    await card('Documents').getByText('4 moves proposed').waitFor();
    await shoot(page, 'files-light');
    assert.deepEqual(problems, []);
  });

  it('takes an instruction handed over by navigation once, for the named folder or Desktop', async () => {
    const { page, problems } = await open('/');
    await navigateWithState(page, '/organize/files', { instruction: ' Put screenshots away ', folder: 'desktop' });
    await page.getByRole('heading', { name: 'Plan for ~/Desktop' }).waitFor();
    await page.getByText('4 ready to move').waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Instruction for organizing ~/Desktop' }).inputValue(), 'Put screenshots away');
    assert.deepEqual(await calls(page, 'create_ai_organization_plan'), [{ folder: 'desktop', instruction: 'Put screenshots away' }]);
    // The state is gone: a reload asks for nothing.
    assert.equal(await page.evaluate(() => window.history.state?.usr ?? null), null);

    for (const folder of ['trash', undefined]) {
      await navigateWithState(page, '/', {});
      await page.getByRole('heading', { level: 1 }).waitFor();
      await navigateWithState(page, '/organize/files', { instruction: `Tidy ${folder}`, folder });
      await eventually(async () => (await calls(page, 'create_ai_organization_plan')).at(-1)?.instruction === `Tidy ${folder}`, 'no AI plan asked');
      assert.equal((await calls(page, 'create_ai_organization_plan')).at(-1).folder, 'desktop');
    }
    await shoot(page, 'files-handed-over-light');
    assert.deepEqual(problems, []);
  });
});

describe('single-folder pages and handed-over instructions', () => {
  it('plan for their own folder, cut the instruction to 500 characters, and only fill the field while AI is off', async () => {
    const { page, problems } = await open('/');
    const long = `${'y'.repeat(499)}😀😀 more`;
    await navigateWithState(page, '/organize/documents', { instruction: long, folder: 'pictures' });
    await page.getByRole('heading', { name: 'Organize Documents' }).waitFor();
    await eventually(async () => (await calls(page, 'create_ai_organization_plan')).length === 1, 'no AI plan asked');
    assert.deepEqual(await calls(page, 'create_ai_organization_plan'), [{ folder: 'documents', instruction: `${'y'.repeat(499)}😀` }]);

    await fake(page, 'reply', 'ai_status', offlineStatus);
    const offline = await open('/', { ai: offlineStatus });
    await navigateWithState(offline.page, '/organize/downloads', { instruction: 'Put invoices into Finance' });
    const field = offline.page.getByRole('textbox', { name: 'Instruction for organizing ~/Téléchargements' });
    await eventually(async () => (await field.inputValue()) === 'Put invoices into Finance', 'the instruction is not in the field');
    assert.deepEqual(await calls(offline.page, 'create_ai_organization_plan'), []);
    assert.deepEqual([...problems, ...offline.problems], []);
  });
});

describe('the four pages in both colour schemes', () => {
  it('draw the idle page and a plan with renames and rejected moves', async () => {
    for (const colorScheme of ['light', 'dark']) {
      for (const [path, label] of [['/organize/files', 'files'], ['/organize/downloads', 'downloads'], ['/organize/documents', 'documents'], ['/organize/photos', 'photos']]) {
        const { page, problems, context } = await open(path, { colorScheme });
        await shoot(page, `${label}-idle-${colorScheme}`);
        const start = label === 'files' ? page.getByLabel('Downloads', { exact: true }).getByRole('button', { name: 'Rule-based plan' }) : page.getByRole('button', { name: 'Create rule-based plan' });
        await start.click();
        await page.getByText('4 ready to move').waitFor();
        await page.getByText('Not included (2)').waitFor();
        await shoot(page, `${label}-plan-${colorScheme}`);
        assert.deepEqual(problems, [], `${label} ${colorScheme}`);
        await context.close();
      }
    }
  });
});
