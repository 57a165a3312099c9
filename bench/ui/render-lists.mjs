// First render of the front end's long lists in Chromium, fed by the fake
// runtime of the browser tests: Smart Clean, Large Files, Old Files,
// Developer Clean, Duplicates, Cleanup History, the Malware Scan result,
// Quarantine and Threat History, each with 10,000 entries (more than the back
// end sends), and the vault of the full edition with 10,000 items, opened and
// searched. For each page it prints the time from the trigger (a job's
// finish, or opening the page) to the first frame after the rendered page,
// and the longest main-thread task in that time; median over RUNS runs.
// Aim: under 1 s, no task over 200 ms. A measurement to read: nothing fails.
//
//   (cd ui && npm run build:test-apps)
//   node bench/ui/render-lists.mjs                 # every page, RUNS=3
//   RUNS=5 ONLY=old,history node bench/ui/render-lists.mjs
//   PROFILE=1 ONLY=old node bench/ui/render-lists.mjs   # + the functions that took the most time
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg } from 'node:os';
import { launchBrowser, openApp } from '../../ui/playwright/harness.mjs';
import { serveStatic } from '../../ui/playwright/server.mjs';

const COUNT = 10_000;
const HOME = '/home/you';
const RUNS = Number(process.env.RUNS ?? 3);
const ONLY = process.env.ONLY?.split(',') ?? null;
const PROFILE = process.env.PROFILE === '1';

const nowSeconds = Math.floor(Date.now() / 1000);
const stamp = new Date().toISOString();
const range = (count, make) => Array.from({ length: count }, (_, index) => make(index));
const SEVERITIES = ['critical', 'high', 'medium', 'low', 'info'];
const hash = (index) => index.toString(16).padStart(64, '0');

const KINDS = ['video', 'image', 'archive', 'document', 'disk_image', 'other'];
const files = range(COUNT, (index) => ({
  path: `${HOME}/Videos/f-${index}`, name: `f-${index}`, parent: `${HOME}/Videos`, kind: KINDS[index % KINDS.length],
  sizeBytes: 1e9 + ((index * 7919) % 1_000_000), modifiedAt: nowSeconds - index * 60, accessedAt: nowSeconds - index * 90, createdAt: nowSeconds - 1e7,
  safety: index % 17 === 0 ? 'protected' : 'review', safetyReasons: [],
}));

const finding = (path, ruleId, index, extra) => ({
  id: path, ruleId, ruleName: ruleId, name: `item-${index}`, path, sizeBytes: 1000 + ((index * 7919) % 1_000_000), itemCount: 1 + (index % 3),
  reason: 'Rebuildable.', impact: 'Rebuilt when needed.', recovery: 'Automatically.', safetyReasons: [], modifiedAt: null, confidence: 0.9, ...extra,
});
const cleanupResult = (kind, findings) => ({
  scanId: 'big', kind, startedAt: stamp, finishedAt: stamp, errors: 0, findings,
  safe: { bytes: 0, count: 0 }, review: { bytes: 0, count: 0 }, protected: { bytes: 0, count: 0 },
});

// 40 rules, every 8th informational (it asks nothing of its findings).
const LEVELS = ['safe', 'safe', 'review', 'protected'];
const smartClean = cleanupResult('smart_clean', range(COUNT, (index) => {
  const rule = index % 40;
  return finding(`${HOME}/.cache/rule-${rule}/item-${index}`, `rule.${rule}`, index, {
    ruleName: `Rule ${rule}`, risk: LEVELS[index % 4], category: 'system_junk',
    action: rule % 8 === 0 ? 'none' : index % 5 === 0 ? 'review' : 'move_to_trash',
  });
}));

const DEVELOPER_RULES = ['dev.npm', 'dev.project.node_modules', 'dev.cargo.registry', 'dev.project.cargo_target', 'dev.pip', 'dev.gradle', 'dev.docker.images', 'ai.huggingface.hub', 'dev.xcode.derived', 'dev.uv'];
const developer = cleanupResult('developer', range(COUNT, (index) => {
  const ruleId = DEVELOPER_RULES[index % DEVELOPER_RULES.length];
  return finding(`${HOME}/projects/p-${index}/${ruleId}`, ruleId, index, {
    risk: index % 4 === 0 ? 'review' : 'safe', category: 'developer', action: ruleId.startsWith('ai.') ? 'none' : 'move_to_trash',
  });
}));

// Groups of two to four copies, one in ten of similar images.
const duplicates = range(COUNT, (index) => {
  const copies = 2 + (index % 3);
  const size = 1_000_000 + index;
  const similar = index % 10 === 0;
  return {
    id: `g-${index}`, kind: similar ? 'similar_image' : 'exact', fileKind: similar ? 'image' : KINDS[index % KINDS.length], hash: hash(index),
    sizeBytes: size, reclaimableBytes: similar ? 0 : (copies - 1) * size, recommendedOriginal: `${HOME}/Documents/file-${index}`,
    recommendationReason: 'Kept the copy in Documents with the original name.', verified: index % 2 === 0,
    files: range(copies, (copy) => ({
      path: copy === 0 ? `${HOME}/Documents/file-${index}` : `${HOME}/Downloads/copy-${copy}/file-${index}`,
      sizeBytes: size, modifiedAt: nowSeconds - index, safety: copy === 3 ? 'protected' : 'safe', recommendedKeep: copy === 0,
    })),
  };
});

// 100 operations of 100 items, four a day, newest first.
const ITEM_STATUSES = ['done', 'done', 'done', 'failed', 'restored', 'skipped'];
const history = range(100, (index) => ({
  id: `op-${index}`, source: ['smart_clean', 'duplicates', 'large_files', 'developer', 'organizer'][index % 5], kind: index % 5 === 4 ? 'move' : 'trash',
  status: ['completed', 'partial', 'undone', 'partially_undone', 'failed'][index % 5], createdAt: new Date(Date.now() - index * 6 * 3600_000).toISOString(),
  undoneAt: index % 5 === 2 ? stamp : null, totalBytes: 100 * 1_000_000, itemCount: 100, reversible: index % 7 !== 6, summary: 'Moved 100 items to the Trash',
  items: range(100, (item) => ({
    id: index * 100 + item, originalPath: `${HOME}/Downloads/op-${index}/item-${item}.bin`, currentPath: `${HOME}/.local/share/Trash/files/item-${item}.bin`,
    sizeBytes: item === 0 ? 0 : 1_000_000, status: ITEM_STATUSES[item % ITEM_STATUSES.length], errorKind: item % 6 === 3 ? 'FileLocked' : null,
  })),
}));

const ENGINES = ['signature', 'heuristic', 'persistence', 'codesign'];
const malware = {
  scanId: 'big', scope: 'Quick', startedAt: stamp, finishedAt: stamp, filesScanned: 250_000, skipped: 12, errors: 3,
  detections: range(COUNT, (index) => ({
    id: `d-${index}`, class: index % 3 === 0 ? 'suspicious' : 'threat', severity: SEVERITIES[index % 4], path: `${HOME}/Downloads/d-${index}/sample.bin`,
    name: `Threat-${index % 97}`, reason: 'Matches a definition.', engine: ENGINES[index % 4], sha256: hash(index), sizeBytes: 68 + index,
  })),
};
const quarantine = range(COUNT, (index) => ({
  id: `q-${index}`, originalPath: `${HOME}/Downloads/q-${index}/sample.bin`, sha256: hash(index), sizeBytes: 2048 + index, detectionName: `Threat-${index % 97}`,
  detectionReason: 'Matches a definition.', engine: 'signature', severity: SEVERITIES[index % 4], status: ['quarantined', 'quarantined', 'restored', 'deleted'][index % 4],
  createdAt: new Date(Date.now() - index * 600_000).toISOString(), updatedAt: stamp,
}));
const EVENT_KINDS = ['scan_completed', 'detection', 'quarantined', 'restored', 'deleted', 'definitions_updated'];
const threatHistory = range(COUNT, (index) => ({
  id: `e-${index}`, kind: EVENT_KINDS[index % EVENT_KINDS.length], severity: SEVERITIES[index % 5], title: `Event ${index}`,
  detail: index % 2 === 0 ? 'Checked 1,520 files.' : null, path: index % 3 === 0 ? `${HOME}/Downloads/e-${index}.bin` : null,
  createdAt: new Date(Date.now() - index * 300_000).toISOString(),
}));

// What preview_cleanup answers for the Smart Clean dialog: every finding, one in fifty not allowed.
const smartPreview = {
  totalBytes: 5e9, itemCount: COUNT, estimatedRisk: 'safe', requiresReviewAcknowledgement: false, reversible: true, excludedCount: 0, warnings: [],
  items: smartClean.findings.map((finding, index) => ({ path: finding.path, sizeBytes: finding.sizeBytes, level: 'safe', reasons: [], allowed: index % 50 !== 0, exists: true })),
};

const settings = {
  theme: 'system', privacyMode: 'metadata_ai', aiProvider: 'velmor', aiModel: '', onboardingCompleted: true,
  notifications: { enabled: true, scanCompleted: true, securityAlerts: true, passwordAlerts: true, reclaimableThresholdGb: 5 },
  vault: { autoLockMinutes: 15, clipboardClearSeconds: 30, lockOnSleep: true },
  scanning: { includeHiddenFiles: false, largeFileMinMb: 1000, oldFileDays: 180, largeFileRoots: [`${HOME}/Videos`], developerProjectRoots: [] },
  security: { scanDownloadsOnLaunch: false, checkDefinitionsAutomatically: true }, automaticSafeCleanup: false, breachCheckEnabled: true,
};

// 10,000 vault items of the five kinds, every fifth a favourite, tags from a
// small set; the first one's detail for the selection.
const VAULT_KINDS = ['login', 'credit_card', 'secure_note', 'identity', 'wifi'];
const vaultItems = range(COUNT, (index) => {
  const number = String(index).padStart(4, '0');
  const kind = VAULT_KINDS[index % VAULT_KINDS.length];
  return {
    id: `v-${number}`, kind, title: `Item ${number}`, subtitle: kind === 'login' ? `user${number}@example.org` : '', favorite: index % 5 === 0,
    tags: index % 3 === 0 ? [`tag-${index % 12}`] : [], urls: kind === 'login' ? [`https://site${number}.example`] : [], updatedAt: stamp, hasTotp: index % 7 === 0,
  };
});
const vaultReplies = {
  get_settings: settings,
  vault_status: { initialized: true, locked: false, itemCount: COUNT, retryAfterSeconds: 0, integrityFailures: 0 },
  vault_list_items: vaultItems,
  vault_get_item: {
    id: 'v-0000', kind: 'login', title: 'Item 0000', favorite: true, tags: ['tag-0'], createdAt: stamp, updatedAt: stamp, username: 'user0000@example.org',
    urls: ['https://site0000.example'], hasPassword: true, passwordUpdatedAt: stamp, hasTotp: true, cardholder: '', cardLast4: null, cardExpiry: '',
    hasCardNumber: false, hasCvv: false, firstName: '', lastName: '', email: '', phone: '', address: '', ssid: '', wifiSecurity: '', hasNotes: true,
  },
};
// One keystroke in the search field: every item whose title, subtitle, website or tag holds a 7.
const VAULT_SEARCH = '7';
const vaultMatches = vaultItems.filter((item) => [item.title, item.subtitle, ...item.urls, ...item.tags].some((text) => text.includes(VAULT_SEARCH))).length;

// `job`: the page starts a scripted job whose finish is the trigger.
// `list`: the page reads `reply` when it opens; opening it is the trigger.
// `search`: the page is open with `replies`; typing `search` into the field named `field` is the trigger.
// `rendered`: [selector, text, exact] of an element that exists once the page is drawn
// (its text starts with `text`, or is `text` when exact).
// `full`: the page is one of the full edition.
const pages = [
  { name: 'smart', label: 'Smart Clean, 10,000 findings over 40 rules', route: '/clean/smart', job: ['Scan My Computer', 'start_smart_scan', 'smart_clean', smartClean], rendered: ['button', 'Review & Clean'] },
  {
    name: 'smart-dialog', label: 'Smart Clean confirmation previewing 10,000 items', route: '/clean/smart', job: ['Scan My Computer', 'start_smart_scan', 'smart_clean', smartClean],
    dialog: ['Select all safe', smartPreview, 'Review & Clean'], rendered: ['[role=dialog] div', 'You are about to reclaim'],
  },
  { name: 'large', label: 'Large Files, 10,000 files', route: '/clean/large-files', job: ['Find large files', 'start_large_files_scan', 'large_files', files], rendered: ['button', 'Review & Clean'] },
  { name: 'old', label: 'Old Files, 10,000 files', route: '/clean/old-files', job: ['Find old files', 'start_old_files_scan', 'old_files', files], rendered: ['button', 'Review & Clean'] },
  { name: 'developer', label: 'Developer Clean, 10,000 findings', route: '/clean/developer', job: ['Scan developer files', 'start_developer_scan', 'developer', developer], rendered: ['button', 'Review & Clean'] },
  { name: 'duplicates', label: 'Duplicates, 10,000 groups', route: '/clean/duplicates', job: ['Find duplicates', 'start_duplicates_scan', 'duplicates', duplicates], rendered: ['button', 'Use recommendations'] },
  { name: 'history', label: 'Cleanup History, 100 operations of 100 items', route: '/clean/history', list: ['list_cleanup_history', history], rendered: ['h2', 'Today'] },
  { name: 'malware', label: 'Malware Scan result, 10,000 detections', route: '/protect/scan', job: ['Start Quick Scan', 'start_security_scan', 'security', malware], rendered: ['h2', 'Threats'] },
  { name: 'quarantine', label: 'Quarantine, 10,000 records', route: '/protect/quarantine', list: ['list_quarantine', quarantine], rendered: ['button', 'Restore'] },
  { name: 'threats', label: 'Threat History, 10,000 events', route: '/protect/history', list: ['list_threat_history', threatHistory], rendered: ['h2', 'Today'] },
  { name: 'vault', label: 'Velmor Vault, 10,000 items, with the first one’s detail', full: true, route: '/vault', list: vaultReplies, rendered: ['h2', 'Item 0000', true] },
  {
    name: 'vault-search', label: `Velmor Vault, one keystroke of search over 10,000 items (${vaultMatches} left)`, full: true, route: '/vault', search: [vaultReplies, 'Search vault', VAULT_SEARCH],
    rendered: ['h2', `All Items${vaultMatches}`, true],
  },
];

// In the page: runs `trigger`, then resolves with the milliseconds until the
// frame after the first one that shows the `rendered` element, and the
// longest task seen meanwhile (and for 300 ms after, for work left over).
function timeInPage({ trigger, rendered: [selector, text, exact = false] }) {
  let longest = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
  });
  observer.observe({ type: 'longtask' });
  const shown = () =>
    [...document.querySelectorAll(selector)].some((element) => (exact ? element.textContent.trim() === text : element.textContent.trim().startsWith(text)));
  return new Promise((resolve) => {
    const started = performance.now();
    if (trigger.kind === 'finish') window.__fake.finishJob('big');
    else if (trigger.kind === 'click') [...document.querySelectorAll('button')].find((button) => button.textContent.trim() === trigger.button).click();
    else if (trigger.kind === 'type') {
      // As a keystroke reaches a React field: the native value setter, then the input event.
      const field = document.querySelector(`input[aria-label="${trigger.field}"]`);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, trigger.text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }
    else window.location.hash = `#${trigger.route}`;
    const check = () => {
      if (!shown()) return requestAnimationFrame(check);
      requestAnimationFrame(() => {
        const elapsed = performance.now() - started;
        setTimeout(() => {
          observer.disconnect();
          resolve({ elapsed, longest });
        }, 300);
      });
    };
    requestAnimationFrame(check);
  });
}

async function measureOnce(browser, serverUrl, target) {
  let page;
  let trigger;
  if (target.job) {
    const [button, start, kind, result] = target.job;
    ({ page } = await openApp(browser, serverUrl, target.route, { replies: { get_settings: settings } }));
    const startButton = page.getByRole('button', { name: button });
    await startButton.waitFor();
    await page.evaluate(([command, job]) => window.__fake.scriptJob(command, job), [start, { jobId: 'big', kind, result, manual: true }]);
    await startButton.click();
    await page.getByRole('button', { name: 'Cancel' }).first().waitFor();
    trigger = { kind: 'finish' };
    if (target.dialog) {
      const [select, preview, open] = target.dialog;
      await page.evaluate(() => window.__fake.finishJob('big'));
      await page.getByRole('button', { name: select }).click();
      await page.evaluate((reply) => window.__fake.reply('preview_cleanup', reply), preview);
      trigger = { kind: 'click', button: open };
    }
  } else if (target.search) {
    const [replies, field, text] = target.search;
    ({ page } = await openApp(browser, serverUrl, target.route, { replies }));
    await page.getByRole('heading', { name: 'Item 0000', level: 2 }).waitFor();
    trigger = { kind: 'type', field, text };
  } else {
    // A list of its own command ([command, reply]), or the replies of the page.
    const replies = Array.isArray(target.list) ? { get_settings: settings, [target.list[0]]: target.list[1] } : target.list;
    ({ page } = await openApp(browser, serverUrl, '/settings', { replies }));
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    trigger = { kind: 'open', route: target.route };
  }
  const cdp = PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  const timing = await page.evaluate(timeInPage, { trigger, rendered: target.rendered });
  if (cdp) printProfile((await cdp.send('Profiler.stop')).profile);
  await page.context().close();
  return timing;
}

// The functions that took the most time themselves, with their callers' time included.
function printProfile(profile) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const parents = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parents.set(child, node.id);
  const sampled = new Map();
  profile.samples.forEach((id, index) => sampled.set(id, (sampled.get(id) ?? 0) + (profile.timeDeltas[index] ?? 0)));
  const own = new Map();
  const total = new Map();
  const name = (node) => `${node.callFrame.functionName || '(anonymous)'} ${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber + 1}`;
  for (const [id, micros] of sampled) {
    own.set(name(nodes.get(id)), (own.get(name(nodes.get(id))) ?? 0) + micros);
    const seen = new Set();
    for (let at = id; at !== undefined; at = parents.get(at)) {
      const key = name(nodes.get(at));
      if (!seen.has(key)) total.set(key, (total.get(key) ?? 0) + micros);
      seen.add(key);
    }
  }
  const top = (map, count) => [...map].filter(([key]) => !key.startsWith('(')).sort((a, b) => b[1] - a[1]).slice(0, count);
  for (const [key, micros] of top(own, 15)) console.log(`    own   ${(micros / 1000).toFixed(1).padStart(7)} ms  ${key}`);
  for (const [key, micros] of top(total, 15)) console.log(`    total ${(micros / 1000).toFixed(1).padStart(7)} ms  ${key}`);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const artifacts = join(fileURLToPath(new URL('../../ui/', import.meta.url)), 'test-artifacts');
const server = await serveStatic(join(artifacts, 'app-focused'));
const fullServer = await serveStatic(join(artifacts, 'app-full'));
const browser = await launchBrowser();
try {
  console.log(`load average ${loadavg().map((load) => load.toFixed(1)).join(' ')} on this machine; ${RUNS} runs a page`);
  for (const target of pages.filter((candidate) => ONLY === null || ONLY.includes(candidate.name))) {
    const runs = [];
    for (let run = 0; run < RUNS; run += 1) runs.push(await measureOnce(browser, (target.full ? fullServer : server).url, target));
    const elapsed = runs.map((timing) => Math.round(timing.elapsed));
    const longest = runs.map((timing) => Math.round(timing.longest));
    console.log(`${target.label}: rendered in ${median(elapsed)} ms (${elapsed.join(', ')}), longest task ${median(longest)} ms (${longest.join(', ')})`);
  }
  console.log(`load average ${loadavg().map((load) => load.toFixed(1)).join(' ')} at the end`);
} finally {
  await browser.close();
  await server.close();
  await fullServer.close();
}
