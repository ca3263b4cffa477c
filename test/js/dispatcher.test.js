'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { load, hooks, turns, until, runChild, mustCall } = require('./helpers');

const hook = hooks(load());

test('tasks from several native threads run in each thread\'s order and in queue order overall', async (t) => {
  const runs = [];
  hook.postFromThreads(4, 250, mustCall(t, (thread, seq) => runs.push([thread, seq]), 1000));
  await until(() => runs.length === 1000, 'all tasks');
  for (let t = 0; t < 4; t++) {
    assert.deepStrictEqual(runs.filter(([thread]) => thread === t).map(([, seq]) => seq), [...Array(250).keys()]);
  }
});

test('a thousand tasks posted between two loop iterations run in one batch, in order', async (t) => {
  const runs = [];
  const task = mustCall(t, (value, _, batch) => runs.push([value, batch]), 1000);
  for (let i = 0; i < 1000; i++) hook.post(task, i);
  assert.strictEqual(runs.length, 0);
  await until(() => runs.length === 1000, 'all tasks');
  assert.deepStrictEqual(runs.map(([value]) => value), [...Array(1000).keys()]);
  assert.strictEqual(new Set(runs.map(([, batch]) => batch)).size, 1);
});

test('a task posted by a running task runs in a later batch', async (t) => {
  const batches = [];
  hook.post(mustCall(t, (_, __, outer) => {
    batches.push(outer);
    hook.post(mustCall(t, (___, ____, inner) => batches.push(inner)), 0);
  }), 0);
  await until(() => batches.length === 2, 'both tasks');
  assert.ok(batches[1] > batches[0], `${batches}`);
});

test('promise reactions queued by a task run when its batch ends', async () => {
  const { code, stdout, stderr } = await runChild(`
    const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
    hook.postFromThreads(1, 1, () => {
      Promise.resolve().then(() => console.log('reaction'));
      process.nextTick(() => console.log('tick'));
    });
    setTimeout(() => console.log('timer'), 300);
  `);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['tick', 'reaction', 'timer']);
});

test('async hooks see each batch run in the dispatcher\'s context, which carries no caller\'s store and goes with the dispatcher', async () => {
  const { code, stdout, stderr } = await runChild(`
    const asyncHooks = require('node:async_hooks');
    const store = new asyncHooks.AsyncLocalStorage();
    const hook = store.run('loading', () => require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')]);
    const types = new Map();
    const events = [];
    const mine = (id) => types.get(id) === 'JsThreadDispatcher';
    asyncHooks.createHook({
      init(id, type) { types.set(id, type); },
      before(id) { if (mine(id)) events.push('before'); },
      after(id) { if (mine(id)) events.push('after'); },
      destroy(id) { if (mine(id)) events.push('destroy'); },
    }).enable();
    // The dispatcher alone keeps no process alive; a close reports its context destroyed later.
    const poll = setInterval(() => {
      if (events.includes('destroy')) { clearInterval(poll); console.log(events.join('\\n')); }
    }, 5);
    const task = (name) => events.push(name + ' ' + types.get(asyncHooks.executionAsyncId()) + ' ' + store.getStore());
    store.run('caller', () => hook.post(() => {
      task('first');
      hook.post(() => {
        task('second');
        hook.closeDispatcher();
      }, 1);
    }, 0));
  `);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), [
    'before', 'first JsThreadDispatcher undefined', 'after',
    'before', 'second JsThreadDispatcher undefined', 'after', 'destroy',
  ]);
});

test('a throwing task does not stop the rest of its batch and reaches uncaughtException', async () => {
  const { code, stdout, stderr } = await runChild(`
    const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
    process.on('uncaughtException', (err) => console.log('uncaught', err.message));
    for (let i = 0; i < 3; i++) {
      hook.post((value, _, batch) => {
        console.log('task', value, batch === hook.batchCount());
        if (value === 1) throw new Error('task failed');
      }, i);
    }
    setTimeout(() => {}, 100);  // the dispatcher alone keeps no process alive
  `);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['task 0 true', 'task 1 true', 'uncaught task failed', 'task 2 true']);
});

test('closing discards queued tasks, and nothing posted afterwards runs', async () => {
  const { code, stdout, stderr } = await runChild(`
    const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
    const ran = [];
    hook.post(() => ran.push('queued before close'), 0);
    hook.postFromThreads(2, 10, () => ran.push('from a thread'));
    hook.closeDispatcher();
    hook.closeDispatcher();  // a second close does nothing
    hook.post(() => ran.push('posted after close'), 0);
    hook.postFromThreads(2, 10, () => ran.push('from a thread after close'));
    // A wake-up signalled before the loop starts is handled before its first check phase.
    setImmediate(() => console.log('ran', ran.length));
  `);
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), 'ran 0');
});

test('a task that closes the dispatcher stops the rest of its batch', async () => {
  const { code, stdout, stderr } = await runChild(`
    const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
    const ran = [];
    hook.post(() => { ran.push(0); hook.closeDispatcher(); }, 0);
    hook.post(() => ran.push(1), 1);
    // Both tasks share the batch of the first wake-up, handled before the first check phase.
    setImmediate(() => console.log('ran', ran.join(',')));
  `);
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), 'ran 0');
});

test('a process whose dispatcher is idle exits by itself', async () => {
  const { code, signal, stdout } = await runChild(`
    const a = require(process.env.ADDON);
    a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({ OnLog() {} }));
    a[Symbol.for('voice-native-addon.testing')].postFromThreads(2, 5, () => {});
    console.log('loaded');
  `, { timeoutMs: 30000 });
  assert.deepStrictEqual([code, signal, stdout.trim()], [0, null, 'loaded']);
});

test('exiting with tasks still queued destroys them without running', async () => {
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const hook = a[Symbol.for('voice-native-addon.testing')];
    a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({ OnLog(l, t, i, m) { console.log('late', m); } }));
    hook.logFromThreads(4, 100, 1, 'T');
    hook.postFromThreads(4, 100, () => console.log('late task'));
    process.exit(0);
  `);
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout, '');
});

test('every environment counts once while it runs', async () => {
  assert.strictEqual(hook.envCount(), 1);
  await turns();
});
