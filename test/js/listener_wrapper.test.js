'use strict';
// The shared listener wrapper, through a family that exists only in the test build.
const test = require('node:test');
const assert = require('node:assert');
const { load, hooks, until, runChild, mustCall, drained } = require('./helpers');

const hook = hooks(load());
const { NodeITestListener } = hook;

// The constructors' checks are in conventions.test.js, with every other listener class.
test('a wrapper of another family carries no native listener of this one', () => {
  const other = new (load().NodeIAudioLogListener)({});
  assert.throws(() => hook.holdListener(other), { message: 'listener is not valid' });
});

test('events posted from a native thread reach the method with the implementation as this', async (t) => {
  const calls = [];
  const impl = { OnEvent: mustCall(t, function (value) { calls.push([this === impl, value]); }, 2) };
  hook.holdListener(new NodeITestListener(impl));
  hook.deliverFromThread(7);
  hook.deliverFromThread(8);
  await until(() => calls.length === 2, 'both events');
  assert.deepStrictEqual(calls, [[true, 7], [true, 8]]);
  hook.holdListener(new NodeITestListener(function noMethod() {}));
  hook.deliverFromThread(9);  // a listener may leave a method out
  await drained(hook);
  hook.releaseHeldOnThread();
});

test('a dropped wrapper delivers while native code holds it; its reference goes on the JS thread', async () => {
  const { code, stdout, stderr } = await runChild(`
    const { drained, collectUntil } = require(process.env.TEST_HELPERS);
    const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
    const freed = [];
    const registry = new FinalizationRegistry((name) => freed.push(name));
    const seen = [];
    (() => {
      const impl = { OnEvent(v) { seen.push(v); } };
      registry.register(impl, 'impl');
      hook.holdListener(new hook.NodeITestListener(impl));
      // A wrapper no native code holds, dropped at once: by the time its implementation is
      // freed, collections have passed by the held one too.
      const spare = {};
      registry.register(spare, 'spare');
      new hook.NodeITestListener(spare);
    })();
    const impls = () => freed.filter((name) => name === 'impl');
    (async () => {
      await collectUntil(() => freed.includes('spare'));
      hook.deliverFromThread(1);
      await drained(hook);
      console.log('seen', seen.join(','), 'freed', impls().length);
      hook.releaseHeldOnThread();  // the last owner goes on a native thread
      await collectUntil(() => impls().length > 0);
      console.log('freed', impls().join(','));
    })();
  `, { args: ['--expose-gc'] });
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['seen 1 freed 0', 'freed impl']);
});
