'use strict';
// Teardown of the three object families, each case in a child process whose exit status,
// signal and output are checked: process.exit() with events queued and while busy, a Worker
// terminated while busy or ending inside a listener, objects collected with events in flight
// and while busy. VOICE_SOAK_COUNT repeats every case.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { runChild, addonFolder, testEnginePath, addonPath } = require('./helpers');
const { tempFolder } = require('./stream_fixtures');
const { soakCount, prelude, families, caseFiles } = require('./teardown_fixtures');

const testEngineAddon = addonFolder(testEnginePath).addon;

// Runs `body` in a Worker, with the main thread holding the addon too, as a host app does.
// The Worker tells the main thread when it is busy; `main` is what the main thread does then.
function inWorker(body, main) {
  return `${prelude}
    if (isMainThread) {
      const w = new Worker(process.env.WORKER_SOURCE, { eval: true });
      w.on('message', () => { ${main} });
      w.on('exit', (code) => { console.log('worker exit ' + code); clearInterval(keepAlive); });
    } else {
      (async () => { ${body} })();
    }`;
}

// Collects garbage until the FinalizationRegistry saw `obj` and `listener` go.
const dropAndCollect = `
  let gone = 0;
  const registry = new FinalizationRegistry(() => { gone++; });
  registry.register(obj, 'obj');
  registry.register(listener, 'listener');
  obj = null;
  listener = null;
  await until(() => { gc(); return gone === 2; }, 'collection');`;

// The scenarios: which engine they need, the child's source for a family, and what the child
// must show. `chunks` lists the chunk events a stream child printed, checked against the disk.
const scenarios = [
  {
    name: 'process.exit() with events queued',
    engine: () => 'test',
    source: (f) => `${prelude} (async () => { ${f.make} ${f.start} ${f.queue}
      console.log('exit ' + calls); process.exit(3); })();`,
    expect: { code: 3, stdout: ['exit 0'] },
  },
  {
    name: 'process.exit() while the engine delivers',
    engine: () => 'reference',
    source: (f) => `${prelude} (async () => { ${f.make} ${f.start} ${f.busy}
      if (typeof chunks !== 'undefined') console.log(JSON.stringify(chunks));
      console.log('exit'); process.exit(4); })();`,
    expect: { code: 4, stdout: ['exit'], unclosedWav: true },
  },
  {
    name: 'worker.terminate() while busy',
    engine: () => 'reference',
    source: (f) => inWorker(`${f.make} ${f.start} ${f.busy} parentPort.postMessage('busy');`, 'w.terminate();'),
    expect: { code: 0, stdout: ['worker exit 1'], destructor: true },
  },
  {
    name: 'a Worker that calls process.exit() inside a listener',
    engine: (family) => (family === 'capture' ? 'test' : 'reference'),
    source: (f, family) => inWorker(`onEvent = () => process.exit(5); ${f.make} ${f.start}
      globalThis.held = [obj, listener];  // reachable until the listener runs
      ${family === 'capture' ? f.queue : ''}`, ''),
    expect: { code: 0, stdout: ['worker exit 5'], destructor: true },
  },
  {
    name: 'objects and listeners collected with their events in flight',
    engine: () => 'test',
    source: (f) => `${prelude} (async () => { ${f.make} ${f.start} ${f.queue}
      const queued = calls; ${dropAndCollect}
      await until(() => te.liveObjects(${f.kind}) === 0, 'the engine object to be released');
      // Queued events run at most once each, and none after the listener is gone.
      const collected = calls;
      await new Promise((r) => hook.post(() => r(), 0));  // runs after everything posted before it
      console.log('before ' + queued + ', at most once ' + (collected <= ${f.queued}) + ', after ' + (calls - collected));
      clearInterval(keepAlive); })();`,
    args: ['--expose-gc'],
    expect: { code: 0, stdout: ['before 0, at most once true, after 0'], destructor: true },
  },
  {
    name: 'objects and listeners collected while busy',
    engine: () => 'reference',
    source: (f) => `${prelude} (async () => { ${f.make} ${f.start} ${f.busy} ${dropAndCollect}
      console.log('collected'); clearInterval(keepAlive); })();`,
    args: ['--expose-gc'],
    expect: { code: 0, stdout: ['collected'], destructor: true },
  },
];

// The reference engine's settings for a busy object: a tone recorded at full speed, a long file
// played in real time into nothing; a Worker ending in a listener plays a short file at once.
function engineEnv(scenario, family, files) {
  const listenerEnds = scenario.name.includes('inside a listener');
  return {
    ...files,
    PLAY_WAV: listenerEnds ? files.SHORT_WAV : files.LONG_WAV,
    VELTRANE_CAPTURE_SOURCE: 'tone',
    VELTRANE_PACE: family === 'render' && !listenerEnds ? 'realtime' : 'fast',
    VELTRANE_RENDER_SINK: 'null',
  };
}

for (const scenario of scenarios) {
  for (const [family, f] of Object.entries(families)) {
    test(`${family}: ${scenario.name} (${soakCount}x)`, async () => {
      const dir = tempFolder('voice-teardown-');
      const engine = scenario.engine(family);
      for (let run = 0; run < soakCount; run++) {
        const files = caseFiles(dir, run);
        // A Worker runs the same source as the main thread; isMainThread tells them apart.
        const source = scenario.source(f, family);
        const child = await runChild(source, {
          args: scenario.args,
          env: {
            ...engineEnv(scenario, family, files),
            WORKER_SOURCE: source,
            ADDON: engine === 'test' ? testEngineAddon : addonPath,
          },
        });
        const what = `${family}, run ${run}: ${child.stderr.slice(-2000)}`;
        assert.deepStrictEqual([child.code, child.signal], [scenario.expect.code, null], what);
        const lines = child.stdout.trim().split('\n');
        assert.deepStrictEqual(lines.slice(-scenario.expect.stdout.length), scenario.expect.stdout, what);
        if (scenario.expect.destructor) assert.ok(child.stderr.includes(`${f.destructor}\n`), what);
        if (family === 'capture' && scenario.expect.unclosedWav) {
          // No finalizer runs at a process.exit() on the main thread: the recording is never
          // closed, and its header sends readers to the end of what reached the disk.
          const wav = fs.readFileSync(files.OUT_WAV);
          assert.deepStrictEqual([wav.toString('latin1', 0, 4), wav.readUInt32LE(4), wav.readUInt32LE(40)],
            ['RIFF', 0xFFFFFFFF, 0xFFFFFFFF - 36], what);
          assert.ok(wav.length - 44 >= 10 * 320, `${wav.length} bytes`);
        }
        if (family === 'stream' && lines.length > 1) {
          // Every chunk reported before the exit is on disk at the size it was reported with.
          const chunks = JSON.parse(lines[0]);
          assert.ok(chunks.length >= 1, what);
          for (const [file, , , size] of chunks) assert.strictEqual(fs.statSync(file).size, size, file);
        }
      }
    });
  }
}
