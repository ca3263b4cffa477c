'use strict';
// An app that uses the installed package by name: it records a WAV file, plays it back and
// stream-captures into a folder, then prints one JSON line of what it saw. Run from the app's
// folder (scripts/package-test.mjs copies it there), on Linux and under Wine.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// Before any engine object is made: no sound hardware needed.
process.env.VELTRANE_CAPTURE_SOURCE = 'tone';
process.env.VELTRANE_RENDER_SINK = 'null';

const addon = require('voice-native-addon');
addon.NodeIAudioLog.SetLogLevel(2);
const packageDir = path.dirname(require.resolve('voice-native-addon/package.json'));
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'voice-app-'));
const keepAlive = setInterval(() => {}, 1000);  // holds the loop between the steps, when nothing of the addon is pending
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves once `done()` holds (it may return a promise), or rejects after `ms`.
async function until(done, what, ms = 10000) {
  for (const start = Date.now(); !(await done()); await sleep(20)) {
    if (Date.now() - start > ms) throw new Error(`${what} did not happen within ${ms} ms`);
  }
}

async function record(file) {
  const capture = new addon.NodeIAudioCapture();
  if (!capture.Init(1, 16000, 1, file, 0) || !capture.CaptureStart()) throw new Error('recording did not start');
  await sleep(500);
  const { size } = await capture.GetWaveBuffer();
  capture.CaptureStop();
  const bytes = fs.readFileSync(file);
  return { bytes: bytes.length, riff: bytes.toString('latin1', 0, 4), waveValues: size };
}

async function play(file) {
  const render = new addon.NodeIAudioRender();
  let ends = 0;
  const listener = new addon.NodeIAudioRenderListener({ OnPlayEnd() { ends++; } });
  render.AddAudioRenderListener(listener);
  if (!render.Init(file, 0)) throw new Error('playback Init returned false');
  render.RenderStart();
  let durationMs = 0;
  await until(async () => (durationMs = (await render.GetDuration()).duration) > 0, 'a duration');
  await until(() => ends > 0, 'the end of playback');
  render.RenderStop();
  return { durationMs, ends, listener };
}

async function stream(dir) {
  const chunks = [];
  const listener = new addon.NodeIStreamChunkListener({
    OnChunkReady(file, index, offset, fileSize, durationMs, startMs, endMs, isLast) {
      chunks.push({ file, fileSize, isLast });
    },
  });
  const capture = new addon.NodeIStreamCapture();
  capture.SetChunkListener(listener);
  if (!capture.Init(dir, 16000, 1) || !capture.Start(1, '', 0)) throw new Error('stream capture did not start');
  await sleep(700);
  capture.Stop();
  await until(() => chunks.some((c) => c.isLast), 'the last chunk');
  const onDisk = chunks.every((c) => fs.statSync(c.file).size === c.fileSize);
  return { chunks: chunks.length, bytes: chunks.reduce((sum, c) => sum + c.fileSize, 0), onDisk, listener };
}

(async () => {
  const loaded = Object.keys(require.cache).filter((file) => file.endsWith('.node'));
  const recorded = await record(path.join(folder, 'recording.wav'));
  const played = await play(path.join(folder, 'recording.wav'));
  const streamed = await stream(folder);
  console.log(JSON.stringify({
    addon: loaded.map((file) => path.relative(packageDir, file).split(path.sep).join('/')),
    recorded,
    played: { durationMs: played.durationMs, ends: played.ends },
    streamed: { chunks: streamed.chunks, bytes: streamed.bytes, onDisk: streamed.onDisk },
  }));
})().catch((error) => {
  console.error(error.stack);
  process.exitCode = 1;
}).finally(() => {
  clearInterval(keepAlive);
  try {
    fs.rmSync(folder, { recursive: true, force: true });
  } catch {}  // Windows may still hold a file of an object not yet collected

});
