'use strict';
// Child-process pieces of the teardown suites: each family's object set up and brought to a
// point where it is busy, as source text that a child runs, and the soak count.
const fs = require('node:fs');
const path = require('node:path');
const { writeTone } = require('./audio_render_fixtures');

// How often each teardown case runs: small in CI (once under Windows, where every child
// process is slow to start), large for `npm run soak`.
const soakCount = Math.max(1, Number(process.env.VOICE_SOAK_COUNT) || (process.platform === 'win32' ? 1 : 2));

// Shared by every child: the addon, its hooks, a bounded wait and a keep-alive timer (the addon
// never holds the event loop open by itself).
const prelude = `
  const { Worker, isMainThread, parentPort } = require('node:worker_threads');
  const a = require(process.env.ADDON);
  const hook = a[Symbol.for('voice-native-addon.testing')];
  a.NodeIAudioLog.SetLogLevel(3);
  const keepAlive = setInterval(() => {}, 1000);
  async function until(predicate, what) {
    for (let i = 0; i < 4000; i++) {
      if (await predicate()) return;
      await new Promise((r) => setTimeout(r, 5));
    }
    throw new Error('timed out waiting for ' + what);
  }
  let calls = 0;
  let onEvent = () => {};
`;

// Per family: `make` builds the object with a counting listener into `obj` and `listener`;
// `busy` (reference engine) resolves once it records or plays; `queue` (test engine) leaves
// events posted and not yet run; `kind` is the test engine's object kind behind it.
const families = {
  capture: {
    kind: 1,
    queued: 100,
    make: `
      let obj = new a.NodeIAudioCapture();
      let listener = new a.NodeIStreamDeviceEventListener({ OnDeviceEvent() { calls++; onEvent(); } });
      obj.SetDeviceEventListener(listener);
      obj.Init(1, 16000, 1, process.env.OUT_WAV, 0);`,
    start: 'obj.CaptureStart();',
    busy: 'await until(async () => (await obj.GetWaveBuffer()).size >= 10, "recording");',
    queue: `
      const te = hook.openTestEngine();
      for (let i = 0; i < 100; i++) te.pushDeviceEvent(te.latestObject(1), 1, 1);
      te.flush();`,
    destructor: '[Veltrane][INFO][AudioCapture] destructor: releasing resources',
  },
  render: {
    kind: 2,
    queued: 100,
    make: `
      let obj = new a.NodeIAudioRender();
      let listener = new a.NodeIAudioRenderListener({ OnPlayEnd() { calls++; onEvent(); } });
      obj.AddAudioRenderListener(listener);
      obj.Init(process.env.PLAY_WAV, 0);`,
    start: 'obj.RenderStart();',
    busy: 'await until(async () => (await obj.GetCurrentPosition()).currentPosition > 0, "playback");',
    queue: `
      const te = hook.openTestEngine();
      await obj.GetDuration();  // the loop thread has made the engine object
      for (let i = 0; i < 100; i++) te.pushPlayEnd(te.latestObject(2));
      te.flush();`,
    destructor: '[Veltrane][INFO][AudioRender] destructor: releasing resources',
  },
  stream: {
    kind: 1,
    queued: 10,
    make: `
      let obj = new a.NodeIStreamCapture();
      const chunks = [];
      let listener = new a.NodeIStreamChunkListener({ OnChunkReady(...args) { calls++; chunks.push(args); onEvent(); } });
      obj.SetChunkListener(listener);
      obj.Init(process.env.DIR, 16000, 1);`,
    start: 'obj.Start(1, "", 0);',
    busy: 'await until(() => calls >= 1, "a chunk");',
    queue: `
      const te = hook.openTestEngine();
      const pcm = Buffer.alloc(6400, 1);
      for (let i = 0; i < 10; i++) te.pushPcm(te.latestObject(1), pcm);
      te.flush();`,
    destructor: '[Veltrane][INFO][StreamCapture] destructor: releasing resources',
  },
};

// Files and folders one case needs, fresh per run: a recording's output, a chunk folder and a
// file to play (long for busy playback, short where it must end inside the Worker).
function caseFiles(dir, run) {
  const folder = path.join(dir, `run-${run}`);
  fs.mkdirSync(folder);
  const chunkDir = path.join(folder, 'chunks');
  fs.mkdirSync(chunkDir);
  const long = path.join(dir, 'long.wav');
  const short = path.join(dir, 'short.wav');
  if (!fs.existsSync(long)) writeTone(long, 20000);
  if (!fs.existsSync(short)) writeTone(short, 100);
  return { OUT_WAV: path.join(folder, 'out.wav'), DIR: chunkDir, LONG_WAV: long, SHORT_WAV: short };
}

module.exports = { soakCount, prelude, families, caseFiles };
