'use strict';
// A process whose main thread never loads the addon: Node unloads the addon's image when the
// last Worker that loaded it ends, so nothing of the addon may run at those threads' exit.
const test = require('node:test');
const assert = require('node:assert');
const { runChild } = require('./helpers');

test('Workers that post tasks and end leave a process that never loaded the addon exiting cleanly', async () => {
  const { code, signal, stdout, stderr } = await runChild(`
    const { Worker } = require('node:worker_threads');
    // Each Worker posts from its own thread and from native threads, so both kinds hold task
    // blocks of their own when they end.
    const body = \`
      const { parentPort } = require('node:worker_threads');
      const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
      let ran = 0;
      for (let i = 0; i < 50; i++) hook.post(() => { ran++; }, i);
      hook.postFromThreads(2, 50, () => { ran++; });
      const check = () => (ran < 150 ? setTimeout(check, 5) : parentPort.postMessage(ran));
      check();
    \`;
    const runWorker = () => new Promise((resolve, reject) => {
      const w = new Worker(body, { eval: true });
      let ran;
      w.on('message', (n) => { ran = n; });
      w.on('error', reject);
      w.on('exit', (exitCode) => resolve([ran, exitCode]));
    });
    (async () => {
      // One after the other, so that each ends with the image unloaded, then two together.
      console.log(JSON.stringify(await runWorker()));
      console.log(JSON.stringify(await runWorker()));
      console.log(JSON.stringify(await Promise.all([runWorker(), runWorker()])));
      console.log('main ends');
    })();
  `);
  assert.strictEqual(signal, null, stderr);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['[150,0]', '[150,0]', '[[150,0],[150,0]]', 'main ends']);
});
