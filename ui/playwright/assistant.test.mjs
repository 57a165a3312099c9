// The Assistant page of the built front end in Chromium, against the fake
// runtime: the conversation's flow, its failures, the hand-over from other
// pages, the keyboard, and what the page tells about where data went.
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
let focused;
let full;

before(async () => {
  await mkdir(artifacts, { recursive: true });
  browser = await launchBrowser();
  focused = await serveStatic(join(artifacts, 'app-focused'));
  full = await serveStatic(join(artifacts, 'app-full'));
});

after(async () => {
  await browser?.close();
  await focused?.close();
  await full?.close();
});

const status = (extra = {}) => ({
  privacyMode: 'metadata_ai', reachable: true, available: true, gateway: 'https://api.velmor.one', provider: 'velmor',
  hasProviderKey: false, model: null, reason: null, organizerPlanReason: null, ...extra,
});
const unreachable = status({ reachable: false, available: false, reason: "Velmor AI can't be reached — you may be offline" });
const reply = (extra = {}) => ({
  id: 'reply-1',
  reply: 'Your caches hold 2.1 GB.\nReview them first.',
  actions: [
    { type: 'review_cleanup', ruleIds: ['user_caches', 'browser_caches'], label: 'Review caches' },
    { type: 'start_scan', scan: 'large_files', label: 'Find large files' },
    { type: 'organize_folder', folder: 'downloads', instruction: 'Sort by type', label: 'Tidy Downloads' },
    { type: 'navigate', route: '/../etc', label: 'Sneaky' },
  ],
  discardedActions: 1,
  provider: 'velmor-gateway',
  dataSent: ['header:X-Velmor-Install-Id (anonymous)', 'messages', 'context.storage.usedBytes'],
  ...extra,
});
const replies = (extra = {}) => ({
  ai_status: status(),
  ai_preview_context: { storage: { usedBytes: 380e9, lastScanAt: null }, privacyMode: 'metadata_ai' },
  ai_history: [{ id: 'h1', kind: 'chat', prompt: 'Is my computer protected?', response: null, status: 'error', errorKind: 'AIUnavailable', createdAt: new Date(Date.now() - 3_600_000).toISOString() }],
  ai_chat: reply(),
  ...extra,
});

const calls = (page, command) => page.evaluate((name) => window.__fakeBridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const waitForCalls = (page, command, count) =>
  page.waitForFunction(([name, n]) => window.__fakeBridgeCalls.filter(([c]) => c === name).length >= n, [command, count]);
// Every navigation's state, as the router pushes it.
const recordPushes = (context) =>
  context.addInitScript(() => {
    window.__pushes = [];
    const push = history.pushState.bind(history);
    history.pushState = (state, title, url) => {
      window.__pushes.push({ url: String(url), state: state?.usr ?? null });
      push(state, title, url);
    };
  });
const composer = (page) => page.getByRole('textbox', { name: 'Message Velmor AI' });
const failure = (kind) => ({ kind, message: `${kind} happened`, path: null });

async function openAssistant(options = {}) {
  return openApp(browser, full.url, '/assistant', { replies: replies(options.replies), route: recordPushes, viewport: options.viewport, colorScheme: options.colorScheme });
}

describe('the Assistant page', () => {
  it('a prompt sends, the reply shows its actions, the hidden-action note and what was sent; history and context are read again', async () => {
    const { page, problems, context } = await openAssistant();
    await page.getByRole('button', { name: 'What can I safely delete?' }).click();
    const log = page.getByRole('log', { name: 'Conversation' });
    await log.getByText('Review them first.').waitFor();
    await eventually(async () => (await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'Message Velmor AI', 'the focus returns to the composer');
    assert.deepEqual(await calls(page, 'ai_chat'), [{ messages: [{ role: 'user', content: 'What can I safely delete?' }] }]);
    assert.match(await log.innerText(), /You:\s*What can I safely delete\?/);
    const cards = page.getByRole('group', { name: 'Suggested actions' }).getByRole('button');
    assert.equal(await cards.count(), 3);
    assert.match(await cards.first().innerText(), /Shows 2 cleanup categories for your review/);
    await log.getByText('1 suggested action was hidden because it failed safety validation.').waitFor();
    await page.getByRole('button', { name: 'What was sent (3)' }).click();
    await log.getByText(/^Only these fields were sent to api\.velmor\.one\..* Answered by velmor-gateway\.$/).waitFor();
    await waitForCalls(page, 'ai_history', 2);
    await waitForCalls(page, 'ai_preview_context', 2);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('each action only navigates, with its state', async () => {
    const expected = [
      ['Review caches', '/clean/smart', { ruleIds: ['user_caches', 'browser_caches'] }],
      ['Find large files', '/clean/large-files', { autostart: 'large_files' }],
      ['Tidy Downloads', '/organize/downloads', { instruction: 'Sort by type', folder: 'downloads' }],
    ];
    for (const [label, route, state] of expected) {
      const { page, context } = await openAssistant();
      await page.getByRole('button', { name: 'Why is my storage full?' }).click();
      const chats = (await waitForCalls(page, 'ai_chat', 1), await calls(page, 'ai_chat')).length;
      await page.getByRole('button', { name: new RegExp(label) }).click();
      await page.waitForURL(`**#${route}`);
      const pushes = await page.evaluate(() => window.__pushes);
      assert.deepEqual(pushes.at(-1), { url: `#${route}`, state }, label);
      assert.equal((await calls(page, 'ai_chat')).length, chats);
      await context.close();
    }
  });

  it('a late reply after "New conversation" is dropped, and the conversation starts empty', async () => {
    const { page, context } = await openAssistant();
    await page.evaluate(() => window.__fake.hold('ai_chat'));
    await composer(page).fill('First question');
    await composer(page).press('Enter');
    await page.getByRole('status', { name: 'Velmor AI is thinking' }).waitFor();
    await page.getByRole('button', { name: 'New conversation' }).click();
    await page.getByRole('button', { name: 'Find duplicate photos' }).waitFor();
    await page.evaluate(() => window.__fake.release('ai_chat'));
    await page.waitForTimeout(200);
    assert.equal(await page.getByText('Review them first.').count(), 0);
    assert.equal(await page.getByRole('log', { name: 'Conversation' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'New conversation' }).isDisabled(), true);
    await context.close();
  });

  it('Retry shows only on the last error while the AI is available, and resends the list that ends with the question', async () => {
    const { page, context } = await openAssistant();
    await page.evaluate((error) => window.__fake.sequence('ai_chat', [{ value: { id: 'r0', reply: 'First answer', actions: [], discardedActions: 0, provider: null, dataSent: [] } }, { error }]), failure('AIInvalidResponse'));
    await composer(page).fill('One');
    await composer(page).press('Enter');
    await page.getByText('First answer').waitFor();
    await composer(page).fill('Two');
    await composer(page).press('Enter');
    await page.getByText('No reply was generated.').waitFor();
    const retry = page.getByRole('button', { name: 'Retry' });
    assert.equal(await retry.count(), 1);
    // An invalid reply is no sign the service is away: the status is not read again.
    assert.equal((await calls(page, 'ai_status')).length, 1);
    await retry.click();
    await page.getByText('Review them first.').waitFor();
    const sent = await calls(page, 'ai_chat');
    assert.equal(sent.length, 3);
    assert.deepEqual(sent[2], sent[1]);
    assert.deepEqual(sent[2].messages.map((m) => m.content), ['One', 'First answer', 'Two']);
    assert.equal(await page.getByText('No reply was generated.').count(), 0);
    await context.close();
  });

  for (const kind of ['AIUnavailable', 'AIDisabledByPrivacy', 'NetworkUnavailable']) {
    it(`a ${kind} failure reads the status again; unavailable, it offers no Retry and shows the compact notice`, async () => {
      const { page, context } = await openAssistant();
      await page.getByRole('button', { name: 'Find duplicate photos' }).waitFor();
      await page.evaluate((error) => window.__fake.reject('ai_chat', error), failure(kind));
      await page.evaluate((value) => window.__fake.reply('ai_status', value), unreachable);
      await composer(page).fill('Hello');
      await composer(page).press('Enter');
      await page.getByText('No reply was generated.').waitFor();
      await waitForCalls(page, 'ai_status', 2);
      await page.getByRole('status').filter({ hasText: 'Offline Mode' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Retry' }).count(), 0);
      await page.getByRole('note').filter({ hasText: "Velmor AI can't be reached" }).getByRole('link', { name: 'Open Settings' }).waitFor();
      assert.equal(await composer(page).isDisabled(), true);
      assert.equal(await composer(page).getAttribute('placeholder'), 'Velmor AI is unavailable — Offline Mode');
      await context.close();
    });
  }

  it('a handed-over prompt is sent once and leaves the history entry without it', async () => {
    // Held from the start: Home asks for the status as soon as it shows, and
    // a status read before the hold would leave nothing to check.
    const { page, context } = await openApp(browser, full.url, '/', { replies: replies(), initScript: () => window.__fake.hold('ai_status') });
    await page.evaluate(() => {
      history.pushState({ usr: { prompt: '  Why is my storage full?  ' }, key: 'handover', idx: 1 }, '', '#/assistant');
      dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
    });
    await composer(page).waitFor();
    assert.equal(await composer(page).getAttribute('placeholder'), 'Checking Velmor AI…');
    assert.equal((await calls(page, 'ai_chat')).length, 0);
    await page.evaluate(() => window.__fake.release('ai_status'));
    await page.getByText('Review them first.').waitFor();
    assert.deepEqual(await calls(page, 'ai_chat'), [{ messages: [{ role: 'user', content: 'Why is my storage full?' }] }]);
    assert.equal(await page.evaluate(() => history.state?.usr ?? null), null);
    await page.goBack();
    await page.goForward();
    await page.getByText('Review them first.').waitFor({ state: 'detached' }).catch(() => {});
    await page.waitForTimeout(200);
    assert.equal((await calls(page, 'ai_chat')).length, 1);
    await context.close();
  });

  it('while the AI is unavailable a handed-over prompt lands in the composer unsent, under the full notice and the offline links', async () => {
    const { page, context } = await openApp(browser, full.url, '/', { replies: replies({ ai_status: status({ privacyMode: 'offline_only', reachable: false, available: false, reason: 'Offline Only privacy mode' }) }) });
    await page.evaluate(() => {
      history.pushState({ usr: { prompt: 'Why is my storage full?' }, key: 'handover', idx: 1 }, '', '#/assistant');
      dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
    });
    await page.getByRole('heading', { name: 'Velmor AI unavailable' }).waitFor();
    await eventually(async () => (await composer(page).inputValue()) === 'Why is my storage full?', 'the prompt waits in the composer');
    assert.equal((await calls(page, 'ai_chat')).length, 0);
    for (const link of ['Scan with Smart Clean', 'Organize Downloads with rules', 'Run a security scan', 'Check password health']) {
      assert.equal(await page.getByRole('link', { name: link }).count(), 1, link);
    }
    assert.equal(await page.getByRole('button', { name: 'Send message' }).isDisabled(), true);
    await page.getByRole('link', { name: 'Change privacy mode' }).waitFor();
    await context.close();
  });

  it('keyboard: Enter sends, Shift+Enter breaks the line, an Enter that ends a composition does neither; a long paste is cut by code points', async () => {
    const { page, context } = await openAssistant();
    const box = composer(page);
    await box.click();
    await box.type('line one');
    await box.press('Shift+Enter');
    await box.type('line two');
    await box.evaluate((element) => {
      element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, isComposing: true, bubbles: true, cancelable: true }));
    });
    assert.equal(await box.inputValue(), 'line one\nline two');
    assert.equal((await calls(page, 'ai_chat')).length, 0);
    await box.press('Enter');
    await page.getByText('Review them first.').waitFor();
    assert.deepEqual((await calls(page, 'ai_chat'))[0].messages, [{ role: 'user', content: 'line one\nline two' }]);
    assert.equal(await box.inputValue(), '');
    const emoji = '😀'.repeat(9000);
    await box.fill(emoji);
    const kept = await box.inputValue();
    assert.equal([...kept].length, 8000);
    assert.equal(kept.length, 16000);
    const height = await box.evaluate((element) => element.getBoundingClientRect().height);
    assert.ok(height <= 168 && height > 100, `the composer grows up to 168 px, not ${height}`);
    await context.close();
  });

  it('with the user’s own key the disclosure names the provider’s API host', async () => {
    const ownKey = status({ provider: 'anthropic', gateway: 'https://api.anthropic.com/v1/messages', hasProviderKey: true, model: 'claude' });
    const { page, context } = await openAssistant({ replies: { ai_status: ownKey, ai_chat: reply({ provider: 'anthropic', dataSent: ['messages'] }) } });
    await page.getByRole('button', { name: 'Clean developer files' }).click();
    await page.getByRole('button', { name: 'What was sent (1)' }).click();
    await page.getByText(/^Only these fields were sent to api\.anthropic\.com\./).waitFor();
    await context.close();
  });

  it('Recent: each question once, with "no reply" for a failed one; a click fills the composer without sending', async () => {
    const hoursAgo = (hours) => new Date(Date.now() - hours * 3_600_000).toISOString();
    const rows = [
      { id: 'a', kind: 'chat', prompt: 'Why is my storage full?', response: { reply: 'x' }, status: 'ok', errorKind: null, createdAt: hoursAgo(1) },
      { id: 'b', kind: 'chat', prompt: 'why is my storage full? ', response: null, status: 'ok', errorKind: null, createdAt: hoursAgo(5) },
      { id: 'c', kind: 'organize_plan', prompt: 'plan', response: null, status: 'ok', errorKind: null, createdAt: hoursAgo(6) },
      { id: 'd', kind: 'chat', prompt: 'Is my computer protected?', response: null, status: 'error', errorKind: 'AIUnavailable', createdAt: hoursAgo(7) },
    ];
    const { page, context } = await openAssistant({ replies: { ai_history: rows } });
    const recent = page.getByTitle('Use this question again');
    await recent.first().waitFor();
    assert.deepEqual((await recent.allInnerTexts()).map((text) => text.split('\n')), [
      ['Why is my storage full?', '1 hour ago'],
      ['Is my computer protected?', '7 hours ago · no reply'],
    ]);
    assert.deepEqual(await calls(page, 'ai_history'), [{ limit: 20 }]);
    await recent.nth(1).click();
    assert.equal(await composer(page).inputValue(), 'Is my computer protected?');
    assert.equal((await calls(page, 'ai_chat')).length, 0);
    await context.close();
  });

  it('a failed status read with an empty conversation shows the error card, whose Try again reads it again', async () => {
    const { page, context } = await openApp(browser, full.url, '/clean/history', { replies: replies() });
    await page.evaluate((error) => window.__fake.sequence('ai_status', [{ error }, { error }]), failure('Internal'));
    await page.evaluate(() => {
      location.hash = '#/assistant';
    });
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByRole('button', { name: 'Find duplicate photos' }).waitFor();
    await context.close();
  });

  it('the focused edition shows Home at /assistant and never asks for the AI status', async () => {
    const { page, context } = await openApp(browser, focused.url, '/assistant', { replies: replies() });
    await page.getByRole('heading', { level: 1 }).waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Message Velmor AI' }).count(), 0);
    assert.equal((await calls(page, 'ai_status')).length, 0);
    await context.close();
  });
});

describe('screenshots of the Assistant page', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`in the ${colorScheme} scheme`, async () => {
      const shot = (page, name) => page.screenshot({ path: join(artifacts, `assistant-${name}-${colorScheme}.png`), fullPage: true });
      const loading = await openApp(browser, full.url, '/', { replies: replies(), colorScheme, viewport: { width: 1440, height: 900 } });
      await loading.page.evaluate(() => window.__fake.hold('ai_status'));
      await loading.page.evaluate(() => {
        location.hash = '#/assistant';
      });
      await loading.page.getByRole('status', { name: 'Checking Velmor AI' }).waitFor();
      await shot(loading.page, 'loading');
      await loading.context.close();

      const offline = await openAssistant({ colorScheme, viewport: { width: 1440, height: 900 }, replies: { ai_status: status({ privacyMode: 'offline_only', reachable: false, available: false, reason: 'Offline Only privacy mode' }) } });
      await offline.page.getByRole('heading', { name: 'Velmor AI unavailable' }).waitFor();
      await shot(offline.page, 'unavailable');
      await offline.context.close();

      const wide = await openAssistant({ colorScheme, viewport: { width: 1440, height: 900 } });
      await wide.page.getByRole('button', { name: 'Make my computer healthier' }).waitFor();
      await wide.page.getByText('Storage').first().waitFor();
      await shot(wide.page, 'welcome');
      await wide.page.getByRole('button', { name: 'What can I safely delete?' }).click();
      await wide.page.getByText('Review them first.').waitFor();
      await wide.page.getByRole('button', { name: 'What was sent (3)' }).click();
      await wide.page.evaluate((error) => window.__fake.reject('ai_chat', error), failure('AIInvalidResponse'));
      await composer(wide.page).fill('And my Downloads?');
      await composer(wide.page).press('Enter');
      await wide.page.getByText('No reply was generated.').waitFor();
      await wide.page.waitForTimeout(400);
      await shot(wide.page, 'conversation');
      await wide.context.close();

      const home = await openApp(browser, full.url, '/', { replies: replies({ ai_status: unreachable }), colorScheme, viewport: { width: 1600, height: 1000 } });
      await home.page.getByRole('region', { name: 'Velmor AI' }).getByRole('status').waitFor();
      await home.page.getByRole('button', { name: /^Velmor AI\s*Unavailable/ }).waitFor();
      await shot(home.page, 'home-panel');
      await home.context.close();

      const privacy = await openApp(browser, full.url, '/privacy', { replies: replies(), colorScheme, viewport: { width: 1280, height: 900 } });
      await privacy.page.getByRole('button', { name: /Exact AI context preview/ }).click();
      await privacy.page.locator('pre').waitFor();
      await shot(privacy.page, 'privacy-preview');
      await privacy.context.close();

      const narrow = await openAssistant({ colorScheme, viewport: { width: 800, height: 900 } });
      await narrow.page.getByRole('button', { name: 'Why is my storage full?' }).click();
      await narrow.page.getByText('Review them first.').waitFor();
      assert.equal(await narrow.page.getByRole('complementary', { name: 'Context and recent questions' }).isVisible(), false);
      await narrow.page.waitForTimeout(400);
      await shot(narrow.page, 'narrow');
      await narrow.context.close();
    });
  }
});

describe('the AI parts of Home and the Privacy Center', () => {
  const wide = { width: 1600, height: 1000 };

  it('the Home panel shows from 1536 px in the full edition only, and hands a long paste over cut to 8000 code points', async () => {
    const narrow = await openApp(browser, full.url, '/', { replies: replies(), viewport: { width: 1500, height: 1000 } });
    await narrow.page.getByRole('button', { name: 'Velmor AI' }).waitFor();
    assert.equal(await narrow.page.getByRole('region', { name: 'Velmor AI' }).isVisible(), false);
    await narrow.context.close();
    const focusedHome = await openApp(browser, focused.url, '/', { replies: replies(), viewport: wide });
    await focusedHome.page.getByRole('heading', { level: 1 }).waitFor();
    assert.equal(await focusedHome.page.getByRole('region', { name: 'Velmor AI' }).count(), 0);
    await focusedHome.context.close();

    const { page, context } = await openApp(browser, full.url, '/', { replies: replies(), viewport: wide });
    const panel = page.getByRole('region', { name: 'Velmor AI' });
    await panel.waitFor();
    assert.equal(await panel.getByRole('status').count(), 0, 'no pill while online');
    assert.equal(await panel.getByRole('button', { name: 'Send' }).isDisabled(), true);
    await panel.getByRole('textbox', { name: 'Ask Velmor AI' }).fill('   ');
    await panel.getByRole('textbox', { name: 'Ask Velmor AI' }).press('Enter');
    assert.match(page.url(), /#\/$/);
    await panel.getByRole('textbox', { name: 'Ask Velmor AI' }).fill('😀'.repeat(9000));
    await panel.getByRole('button', { name: 'Send' }).click();
    await page.getByText('Review them first.').waitFor();
    const [{ messages }] = await calls(page, 'ai_chat');
    assert.equal([...messages[0].content].length, 8000);
    assert.equal(messages[0].content.length, 16000);
    await context.close();
  });

  it('the Velmor AI status row: available, unavailable with the reason, unknown when the read fails; a click opens the assistant', async () => {
    const row = (page) => page.getByRole('button', { name: /^Velmor AI/ });
    const { page, context } = await openApp(browser, full.url, '/', { replies: replies() });
    await row(page).getByText('Available').waitFor();
    await context.close();

    const off = await openApp(browser, full.url, '/', { replies: replies({ ai_status: unreachable }) });
    await row(off.page).getByLabel("Unavailable. Velmor AI can't be reached — you may be offline").waitFor();
    await off.context.close();

    const failed = await openApp(browser, full.url, '/clean/history', { replies: replies() });
    await failed.page.evaluate((error) => window.__fake.sequence('ai_status', [{ error }, { error }]), failure('Internal'));
    await failed.page.evaluate(() => {
      location.hash = '#/';
    });
    await row(failed.page).getByText('Unknown').waitFor();
    await row(failed.page).click();
    await failed.page.waitForURL('**#/assistant');
    await failed.context.close();
  });

  it('the Privacy Center reads the AI context only while its preview is open, anew at every opening', async () => {
    const { page, context } = await openApp(browser, full.url, '/privacy', { replies: replies() });
    const toggle = page.getByRole('button', { name: /Exact AI context preview/ });
    await toggle.waitFor();
    assert.equal((await calls(page, 'ai_preview_context')).length, 0);
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    const json = page.locator('pre');
    await json.waitFor();
    assert.match(await json.innerText(), /^\{\n {2}"storage": \{\n {4}"usedBytes": 380000000000,/);
    await toggle.click();
    await page.evaluate((error) => window.__fake.sequence('ai_preview_context', [{ error }, { error }]), failure('Internal'));
    await toggle.click();
    // The report itself has no reply here and shows its own "Try again" above.
    await page.getByText('Internal happened').waitFor();
    await page.getByRole('button', { name: 'Try again' }).last().click();
    await json.waitFor();
    assert.equal((await calls(page, 'ai_preview_context')).length, 4);
    await context.close();
  });
});
