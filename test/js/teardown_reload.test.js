'use strict';
// A host that reloads: Worker after Worker loads the addon (the main thread never does), records, stream-captures and plays,
// and is terminated while busy. Afterwards the process holds as many descriptors and threads as
// after the first round (which lets Node create its own lazy threads).
const test = require('node:test');
const assert = require('node:assert');
const { runChild } = require('./helpers');
const { tempFolder } = require('./stream_fixtures');
const { soakCount, prelude, caseFiles } = require('./teardown_fixtures');

const rounds = Math.max(50, soakCount);
const counted = process.platform === 'linux';

const worker = `${prelude}
  (async () => {
    const capture = new a.NodeIAudioCapture();
    capture.Init(1, 16000, 1, process.env.OUT_WAV, 0);
    capture.CaptureStart();
    const stream = new a.NodeIStreamCapture();
    const chunks = new a.NodeIStreamChunkListener({ OnChunkReady() { calls++; } });
    stream.SetChunkListener(chunks);
    stream.Init(process.env.DIR, 16000, 1);
    stream.Start(1, '', 0);
    let ended = false;
    const render = new a.NodeIAudioRender();
    const end = new a.NodeIAudioRenderListener({ OnPlayEnd() { ended = true; } });
    render.AddAudioRenderListener(end);
    render.Init(process.env.SHORT_WAV, 0);
    render.RenderStart();
    await until(async () => ended && calls >= 1 && (await capture.GetWaveBuffer()).size >= 10, 'every family at work');
    parentPort.postMessage('busy');
    setInterval(() => capture.GetWaveBuffer(), 1);  // busy with the objects when it ends
  })();
`;

// The main thread never loads the addon: only the Workers do, one after the other.
const main = `
  const { Worker } = require('node:worker_threads');
  const fs = require('node:fs');
  const keepAlive = setInterval(() => {}, 1000);
  const count = (dir) => (${counted} ? fs.readdirSync(dir).length : 0);
  const measure = () => ({ fds: count('/proc/self/fd'), threads: count('/proc/self/task') });
  async function round() {
    const w = new Worker(process.env.WORKER_SOURCE, { eval: true });
    await new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject); });
    await w.terminate();
  }
  (async () => {
    const start = measure();
    await round();
    const before = measure();
    for (let i = 1; i < ${rounds}; i++) await round();
    // Threads that Node and the engines end after the Worker is gone are given a moment.
    let after = measure();
    for (let i = 0; i < 200 && (after.fds > before.fds || after.threads > before.threads); i++) {
      await new Promise((r) => setTimeout(r, 10));
      after = measure();
    }
    console.log(JSON.stringify({ start, before, after }));
    clearInterval(keepAlive);
  })();
`;

test(`${rounds} Workers in a row load, record, play and are terminated; descriptors and threads return`, async () => {
  const files = caseFiles(tempFolder('voice-reload-'), 0);
  const child = await runChild(main, {
    env: { ...files, WORKER_SOURCE: worker, VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'fast',
      VELTRANE_RENDER_SINK: 'null' },
    timeoutMs: 300000,
  });
  assert.deepStrictEqual([child.code, child.signal], [0, null], child.stderr.slice(-2000));
  const { start, before, after } = JSON.parse(child.stdout.trim().split('\n').pop());
  console.log(`reload loop: ${rounds} rounds; descriptors ${start.fds} at start, ${before.fds} after the warm-up, ${after.fds} at the end; threads ${start.threads}, ${before.threads}, ${after.threads}`);
  assert.deepStrictEqual(after, before);
  for (const family of ['AudioCapture', 'StreamCapture', 'AudioRender']) {
    const destroyed = child.stderr.split(`[Veltrane][INFO][${family}] destructor: releasing resources\n`).length - 1;
    assert.strictEqual(destroyed, rounds, family);
  }
});
