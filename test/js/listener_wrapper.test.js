'use strict';
// The shared listener wrapper, through a family that exists only in the test build.
const test = require('node:test');
const assert = require('node:assert');
const { load, hooks, until, runChild } = require('./helpers');

const hook = hooks(load());
const { NodeITestListener } = hook;

test('listener wrapper constructors check for new and for an implementation', () => {
  assert.strictEqual(NodeITestListener.name, 'NodeITestListener');
  const cases = [
    [() => NodeITestListener({}), 'NodeITestListener function can only be called as constructor (use New)'],
    [() => new NodeITestListener(), 'NodeITestListener::New requires an implementation from node'],
    [() => new NodeITestListener(5), 'NodeITestListener::New requires an implementation from node'],
    [() => new NodeITestListener('x'), 'NodeITestListener::New requires an implementation from node'],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (err) => err.constructor === Error && err.message === message, message);
  }
  // A wrapper of another family carries no native listener of this one.
  const other = new (load().NodeIAudioLogListener)({});
  assert.throws(() => hook.holdListener(other), { message: 'listener is not valid' });
});

test('events posted from a native thread reach the method with the implementation as this', async () => {
  const calls = [];
  const impl = { OnEvent(value) { calls.push([this === impl, value]); } };
  hook.holdListener(new NodeITestListener(impl));
  hook.deliverFromThread(7);
  hook.deliverFromThread(8);
  await until(() => calls.length === 2, 'both events');
  assert.deepStrictEqual(calls, [[true, 7], [true, 8]]);
  hook.holdListener(new NodeITestListener(function noMethod() {}));
  hook.deliverFromThread(9);  // a listener may leave a method out
  hook.releaseHeldOnThread();
});

test('a dropped wrapper delivers while native code holds it; its reference goes on the JS thread', async () => {
  const { code, stdout, stderr } = await runChild(`
    const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
    const freed = [];
    const registry = new FinalizationRegistry((name) => freed.push(name));
    const seen = [];
    (() => {
      const impl = { OnEvent(v) { seen.push(v); } };
      registry.register(impl, 'impl');
      hook.holdListener(new hook.NodeITestListener(impl));
    })();
    const collect = async () => { for (let i = 0; i < 10; i++) { gc(); await new Promise((r) => setTimeout(r, 10)); } };
    (async () => {
      await collect();
      hook.deliverFromThread(1);
      await collect();
      console.log('seen', seen.join(','), 'freed', freed.length);
      hook.releaseHeldOnThread();  // the last owner goes on a native thread
      await collect();
      console.log('freed', freed.join(','));
    })();
  `, { args: ['--expose-gc'] });
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['seen 1 freed 0', 'freed impl']);
});
