'use strict';
// What native code holds of an environment's JavaScript values goes when that environment
// ends, however it ends and whoever still holds the native side.
const test = require('node:test');
const assert = require('node:assert');
const { Worker } = require('node:worker_threads');
const { addonPath, hooks, until } = require('./helpers');

const hook = hooks();

// A Worker that holds references of every kind: listener implementations held by native
// objects and by a native owner that outlives the Worker, promises whose answers are still on
// their way, and a queued task. It reports the count, then ends as `ending` says.
function holder(ending) {
  return new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const a = require(workerData.addon);
    const hook = a[Symbol.for('voice-native-addon.testing')];
    const render = new a.NodeIAudioRender();
    render.AddAudioRenderListener(new a.NodeIAudioRenderListener({ OnPlayEnd() {} }));
    const stream = new a.NodeIStreamCapture();
    const chunks = new a.NodeIStreamChunkListener({ OnChunkReady() {} });
    stream.SetChunkListener(chunks);
    hook.holdListener(new hook.NodeITestListener({ OnEvent() {} }));
    globalThis.pending = [hook.promiseFromThread(true, 1), render.GetDuration()];
    hook.post(() => {}, 0);
    parentPort.postMessage(hook.liveReferences());
    ${ending}
  `, { eval: true, workerData: { addon: addonPath } });
}

const endings = [
  ['worker.terminate()', 'setInterval(() => {}, 1000);', (w) => w.terminate()],
  ['process.exit() inside the Worker', 'process.exit(0);', () => {}],
  ['the end of its script', '', () => {}],
];

test('a Worker\'s references are deleted when it ends, also those a native owner still holds', async () => {
  const before = hook.liveReferences();
  for (const [how, ending, end] of endings) {
    const w = holder(ending);
    const exited = new Promise((resolve) => w.once('exit', resolve));
    const held = await new Promise((resolve) => w.once('message', resolve));
    assert.ok(held >= before + 5, `${how}: ${held} references held, ${before} before`);
    end(w);
    await exited;
    await until(() => hook.liveReferences() === before, `the references of a Worker ended by ${how}`);
  }
  // The last Worker's listener, still held natively, is dropped on a native thread after the end.
  hook.releaseHeldOnThread();
  assert.strictEqual(hook.liveReferences(), before);
});
