'use strict';
// Several Node environments in one process: each Worker that loads the addon gets events on
// its own thread, can go away at any moment, and leaves the others working.
const test = require('node:test');
const assert = require('node:assert');
const { runChild } = require('./helpers');

// Shared by the children below: a Worker that logs and posts through the addon.
const prelude = `
  const { drained } = require(process.env.TEST_HELPERS);
  const { Worker } = require('node:worker_threads');
  const a = require(process.env.ADDON);
  const hook = a[Symbol.for('voice-native-addon.testing')];
  function startWorker(body) {
    return new Worker(\`
      const { parentPort, threadId } = require('node:worker_threads');
      const a = require(process.env.ADDON);
      const hook = a[Symbol.for('voice-native-addon.testing')];
      \${body}
    \`, { eval: true });
  }
  const message = (w) => new Promise((resolve) => w.once('message', resolve));
  // Listen before awaiting a message: a Worker that ends right after posting has its last
  // messages and its exit emitted in one turn, before an await after the message resumes.
  const exit = (w) => new Promise((resolve) => w.once('exit', resolve));
`;

test('a Worker receives its own events on its own thread', async () => {
  const { code, stdout, stderr } = await runChild(`${prelude}
    (async () => {
      const w = startWorker(\`
        const records = [];
        const threads = new Set();
        a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({
          OnLog(l, t, id, m) { records.push(m); threads.add(threadId); },
        }));
        const tasks = [];
        hook.postFromThreads(2, 50, (t, i) => { tasks.push(i); threads.add(threadId); });
        hook.logFromThreads(2, 50, 1, 'W');
        const check = () => {
          if (records.length < 100 || tasks.length < 100) return setTimeout(check, 5);
          parentPort.postMessage({ records: records.length, tasks: tasks.length, threads: [...threads], threadId,
                                   envs: hook.envCount() });
        };
        check();
      \`);
      const exited = exit(w);  // a Worker that ends emits its last messages and 'exit' at once
      const got = await message(w);
      console.log(JSON.stringify(got.threads) === JSON.stringify([got.threadId]), got.records, got.tasks, got.envs);
      await exited;
      console.log('envs after exit', hook.envCount());
    })();
  `);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['true 100 100 2', 'envs after exit 1']);
});

test('Workers terminated while records and tasks are in flight leave the process and later Workers working', async () => {
  const { code, signal, stdout, stderr } = await runChild(`${prelude}
    const busy = \`
      a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({ OnLog() {} }));
      parentPort.postMessage('ready');
      const spin = () => {
        hook.logFromThreads(2, 200, 1, 'W');
        hook.postFromThreads(2, 200, () => {});
        setImmediate(spin);
      };
      spin();
    \`;
    (async () => {
      for (let i = 0; i < 6; i++) {
        const w = startWorker(busy);
        await message(w);
        await new Promise((r) => setTimeout(r, 5 + 7 * i));
        await w.terminate();
      }
      // The main environment still delivers, and a new Worker gets its own events.
      const seen = [];
      a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({ OnLog(l, t, id, m) { seen.push(m); } }));
      hook.log(1, 'M', 'main after workers');
      const w = startWorker(\`
        a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({
          OnLog(l, t, id, m) { parentPort.postMessage(m); },
        }));
        hook.log(1, 'W', 'late worker');
      \`);
      console.log('worker got', await message(w));
      await w.terminate();
      await drained(hook);
      console.log('main got', seen.join(','));
      console.log('envs', hook.envCount());
    })();
  `, { timeoutMs: 120000 });
  assert.deepStrictEqual([code, signal], [0, null], stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['worker got late worker', 'main got main after workers', 'envs 1']);
});

test('a listener goes with its environment; the other environment\'s listener stays', async () => {
  const { code, stdout, stderr } = await runChild(`${prelude}
    (async () => {
      const seen = [];
      a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({ OnLog(l, t, id, m) { seen.push(m); } }));
      // A Worker that only loads the addon and ends does not touch the main listener.
      const quiet = startWorker('parentPort.postMessage(hook.envCount());');
      const quietExited = exit(quiet);
      console.log('envs in worker', await message(quiet));
      await quietExited;
      hook.log(1, 'M', 'one');
      await drained(hook);
      // A Worker that installs its own listener replaces ours; when it ends, its listener goes too.
      const owner = startWorker(\`
        a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({ OnLog() {} }));
        parentPort.postMessage('installed');
      \`);
      await message(owner);
      await owner.terminate();
      hook.log(1, 'M', 'two (no listener)');
      await drained(hook);  // had it been forwarded here, it would have arrived before this
      console.log('main got', seen.join(','));
    })();
  `);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['envs in worker 2', 'main got one']);
});
