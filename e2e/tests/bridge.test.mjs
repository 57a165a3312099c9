// The bridge with a stand-in command handler: replies of every kind, commands
// off the main thread, events from many threads in order, focus and notifications.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { bridgeTestProgramPath, invokeInPage, startApp } from '../support/app.mjs';

describe('command bridge', () => {
  let app;
  let driver;

  before(async () => {
    app = await startApp(bridgeTestProgramPath);
    driver = app.driver;
    await driver.wait(async () => driver.executeScript('return document.readyState === "complete" && !!window.__VELMOR__'), 20000);
  });

  after(async () => {
    await app?.stop();
  });

  it('hands the arguments to the handler off the main thread and returns its value', async () => {
    const args = { jobId: 'j-1', nested: { list: [1, 'two', null] }, text: 'ü ✓' };
    assert.deepEqual(await invokeInPage(driver, 'get_job_result', args), { value: { args, onMainThread: false } });
    assert.deepEqual(await invokeInPage(driver, 'get_job_result'), { value: { args: {}, onMainThread: false } });
  });

  it('sends raw bytes as a bytes payload', async () => {
    const reply = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__VELMOR__.invoke('get_job_result', new Uint8Array([1, 2, 3])).then((value) => done({ value }), (error) => done({ error }));`);
    assert.deepEqual(reply, { value: { args: { bytes: 3 }, onMainThread: false } });
  });

  it('rejects with the error record or the argument-error text exactly as the handler sent them', async () => {
    assert.deepEqual(await invokeInPage(driver, 'cancel_job', { jobId: 'x' }), {
      error: { kind: 'NotFound', message: '', path: null },
    });
    assert.deepEqual(await invokeInPage(driver, 'pause_job'), {
      error: 'invalid args `jobId` for command `pause_job`: missing',
    });
  });

  it('answers a reply sent later from another thread, the first of two replies, and a lost reply', async () => {
    assert.deepEqual(await invokeInPage(driver, 'get_app_info'), { value: { version: 'fake' } });
    assert.deepEqual(await invokeInPage(driver, 'complete_onboarding'), { value: 1 });
    assert.deepEqual(await invokeInPage(driver, 'resume_job', { jobId: 'x' }), {
      error: { kind: 'Internal', message: 'An unexpected error occurred.', path: null },
    });
  });

  it('delivers events from four threads to the page in each thread’s order, before the finish event', async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const runtime = window.__VELMOR__;
      const progress = [];
      let finishedAfter = -1;
      Promise.all([
        runtime.listen('velmor://job-progress', (payload) => progress.push(payload)),
        runtime.listen('velmor://job-finished', () => { finishedAfter = progress.length; }),
      ]).then(async (unlisten) => {
        await runtime.invoke('list_active_jobs', {});
        const deadline = Date.now() + 5000;
        while (finishedAfter < 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
        unlisten.forEach((stop) => stop());
        done({ progress, finishedAfter });
      }, (error) => done({ error: String(error) }));`);
    assert.equal(result.finishedAfter, 200);
    const next = [0, 0, 0, 0];
    for (const { thread, seq } of result.progress) {
      assert.equal(seq, next[thread], `thread ${thread}`);
      next[thread] += 1;
    }
    assert.deepEqual(next, [50, 50, 50, 50]);
  });

  it('stops calling a listener once it is unsubscribed', async () => {
    const counts = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const runtime = window.__VELMOR__;
      let calls = 0;
      runtime.listen('velmor://job-finished', () => { calls += 1; }).then(async (stop) => {
        await runtime.invoke('list_active_jobs', {});
        await new Promise((r) => setTimeout(r, 300));
        const before = calls;
        stop();
        await runtime.invoke('list_active_jobs', {});
        await new Promise((r) => setTimeout(r, 300));
        done([before, calls]);
      });`);
    assert.deepEqual(counts, [1, 1]);
  });

  it('answers the focus query from a command thread and survives a missing notification service', async () => {
    const focus = await invokeInPage(driver, 'vault_status');
    assert.equal(typeof focus.value.focused, 'boolean', JSON.stringify(focus));
    assert.deepEqual(await invokeInPage(driver, 'vault_lock'), { value: null });
  });

  it('keeps navigation on the app origin', async () => {
    const before = await driver.getCurrentUrl();
    assert.match(before, /^velmor:\/\/localhost\/index\.html(#|$)/);
    await driver.executeScript(`window.location.href = 'https://example.com/';`);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await driver.getCurrentUrl(), before);
  });
});
