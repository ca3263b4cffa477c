'use strict';
// What every class shares: promise results that never stay pending, the listener wrapper
// constructors, and calls into JavaScript while an environment stops.
const test = require('node:test');
const assert = require('node:assert');
const { load, hooks, runChild, settled } = require('./helpers');

const addon = load();
const hook = hooks(addon);

test('a promise result answered from a native thread resolves on the JavaScript thread', async () => {
  assert.deepStrictEqual(await settled(hook.promiseFromThread(true, 42)), { value: 42 });
});

test('a promise result dropped unanswered on a native thread resolves with its default', async () => {
  const promise = hook.promiseFromThread(false, 42);
  assert.ok(promise instanceof Promise);
  assert.deepStrictEqual(await settled(promise), { value: 0 });
});

// Every listener wrapper class, the test build's own family among them.
const listenerClasses = [
  'NodeIAudioRenderListener', 'NodeIStreamChunkListener', 'NodeIStreamWaveListener',
  'NodeIStreamDeviceEventListener', 'NodeIAudioLogListener',
].map((name) => [name, addon[name]]).concat([['NodeITestListener', hook.NodeITestListener]]);

test('listener wrapper constructors check for new and for an implementation', () => {
  for (const [name, Ctor] of listenerClasses) {
    assert.strictEqual(Ctor.name, name);
    const noImpl = `${name}::New requires an implementation from node`;
    const cases = [
      [() => Ctor({}), `${name} function can only be called as constructor (use New)`],
      [() => new Ctor(), noImpl],
      [() => new Ctor(null), noImpl],
      [() => new Ctor(7), noImpl],
      [() => new Ctor('impl'), noImpl],
    ];
    for (const [call, message] of cases) {
      assert.throws(call, (err) => err.constructor === Error && err.message === message, message);
    }
    assert.ok(new Ctor({}) instanceof Ctor);
    assert.ok(new Ctor(() => {}) instanceof Ctor);
  }
});

// Each child starts Workers that stop while one of our tasks calls into JavaScript; the
// process must go on and exit normally.
const stopping = [
  ['process.exit() inside a log listener', `
    a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({ OnLog() { process.exit(3); } }));
    hook.logFromThreads(2, 200, 1, 'W');
  `],
  ['process.exit() inside a posted task', `
    hook.postFromThreads(2, 200, () => process.exit(3));
  `],
  ['process.exit() inside a listener wrapper event', `
    hook.holdListener(new hook.NodeITestListener({ OnEvent() { process.exit(3); } }));
    for (let i = 0; i < 50; i++) hook.deliverFromThread(i);
  `],
  ['worker.terminate() while a long batch of records is delivered', `
    let n = 0;
    a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({
      OnLog() { if (++n === 1) parentPort.postMessage('first'); for (let i = 0; i < 2e4; i++); },
    }));
    hook.logFromThreads(2, 20000, 1, 'W');
  `, true],
];

for (const [what, body, terminate] of stopping) {
  test(`a Worker ending by ${what} leaves the process running`, async () => {
    const { code, signal, stdout, stderr } = await runChild(`
      const { Worker } = require('node:worker_threads');
      require(process.env.ADDON);
      (async () => {
        for (let round = 0; round < 3; round++) {
          const w = new Worker(\`
            const { parentPort } = require('node:worker_threads');
            const a = require(process.env.ADDON);
            const hook = a[Symbol.for('voice-native-addon.testing')];
            setInterval(() => {}, 1000);  // the addon keeps no loop alive by itself
            ${body.replace(/`/g, '\\`')}
          \`, { eval: true });
          const exited = new Promise((r) => w.once('exit', r));
          ${terminate ? "await new Promise((r) => w.once('message', r)); await w.terminate();" : ''}
          const code = await exited;
          console.log('worker exit', code);
        }
        console.log('main done');
      })();
    `);
    assert.deepStrictEqual([code, signal], [0, null], stderr.slice(-2000));
    const exit = terminate ? 1 : 3;
    assert.deepStrictEqual(stdout.trim().split('\n'), [...Array(3).fill(`worker exit ${exit}`), 'main done']);
  });
}
