'use strict';
// Stream capture through the whole addon, from JavaScript:
// 1. the time from the PCM buffer that closes a chunk to its OnChunkReady call (test engine,
//    the buffer pushed onto the engine's own thread), against the dispatcher's own idle
//    post-to-run latency;
// 2. the CPU (user and system) of a 60 s recording through the addon (reference engine, file
//    source, fast pace, 10 ms buffers) against a bare SILK encode loop of the same PCM.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { buildDir, addonFolder, testEnginePath, hooksKey } = require('../test/js/helpers');
const { speechPcm, writeWav, tempFolder } = require('../test/js/stream_fixtures');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// Microseconds from pushing each chunk's closing buffer to its OnChunkReady.
async function chunkLatency(chunks) {
  const addon = require(addonFolder(testEnginePath).addon);
  const hook = addon[hooksKey];
  const te = hook.openTestEngine();
  const capture = new addon.NodeIStreamCapture();
  let arrived = null;
  const listener = new addon.NodeIStreamChunkListener({ OnChunkReady() { arrived(process.hrtime.bigint()); } });
  capture.SetChunkListener(listener);
  capture.Init(tempFolder(), 16000, 1);
  capture.Start(1, '', 0);
  const id = te.latestObject(1);
  const pcm = speechPcm(200);
  const micros = [];
  for (let k = 0; k < chunks; k++) {
    for (let at = 0; at < pcm.length - 320; at += 320) te.pushPcm(id, pcm.subarray(at, at + 320));
    te.flush();
    const done = new Promise((resolve) => { arrived = resolve; });
    const pushed = process.hrtime.bigint();
    te.pushPcm(id, pcm.subarray(pcm.length - 320));
    micros.push(Number((await done) - pushed) / 1000);
  }
  capture.Stop();
  return { micros, dispatcher: await hook.latency(chunks) };
}

// User and system CPU seconds of one recording of `wav` through the addon.
async function addonCpu(addon, wav, chunks) {
  const saved = { ...process.env };
  Object.assign(process.env, { VELTRANE_CAPTURE_SOURCE: `file:${wav}`, VELTRANE_PACE: 'fast', VELTRANE_BUFFER_MS: '10' });
  const capture = new addon.NodeIStreamCapture();
  process.env = saved;
  let last = null;
  const done = new Promise((resolve) => { last = resolve; });
  let count = 0;
  let waves = 0;
  const chunk = new addon.NodeIStreamChunkListener({ OnChunkReady(file, index, o, s, d, b, e, isLast) { if (++count === chunks || isLast) last(); } });
  const wave = new addon.NodeIStreamWaveListener({ OnWaveReady(index, values) { waves += values.length; } });
  capture.SetChunkListener(chunk);
  capture.SetWaveListener(wave);
  capture.Init(tempFolder(), 16000, 1);
  const begin = process.cpuUsage();
  capture.Start(1, '', 0);
  await done;
  capture.Stop();
  const used = process.cpuUsage(begin);
  return { user: used.user / 1e6, system: used.system / 1e6, waves };
}

(async () => {
  const keepAlive = setInterval(() => {}, 1000);  // the addon keeps no loop alive by itself

  const { micros, dispatcher } = await chunkLatency(500);
  console.log(`closing buffer to OnChunkReady: median ${median(micros).toFixed(1)} us, ` +
    `p99 ${percentile(micros, 0.99).toFixed(1)} us; dispatcher idle post-to-run: median ` +
    `${median(dispatcher).toFixed(1)} us; ratio ${(median(micros) / median(dispatcher)).toFixed(2)}x`);

  const seconds = 60;
  const dir = tempFolder();
  const pcm = speechPcm(seconds * 1000);
  const wav = path.join(dir, 'speech.wav');
  const raw = path.join(dir, 'speech.pcm');
  writeWav(wav, pcm);
  fs.writeFileSync(raw, pcm);
  const addon = require(path.join(buildDir, 'voice_addon.node'));
  // As in the engine's own benchmark: the per-chunk INFO lines would only measure stderr.
  addon.NodeIAudioLog.SetLogLevel(2);
  const loop = path.join(buildDir, 'bench', process.platform === 'win32' ? 'silk_encode_loop.exe' : 'silk_encode_loop');
  // Anchor and addon alternate, so that a noisy machine slows both alike; best of each.
  const runs = 7;
  const better = (a, b) => (a === null || b.user + b.system < a.user + a.system ? b : a);
  let best = null;
  let bare = null;
  for (let i = 0; i < runs; i++) {
    bare = better(bare, JSON.parse(execFileSync(loop, [raw, '1'], { encoding: 'utf8' })));
    best = better(best, await addonCpu(addon, wav, (seconds * 1000) / 200));
  }
  const ratio = (best.user + best.system) / (bare.user + bare.system);
  console.log(`${seconds} s stream capture through the addon, best of ${runs}: user ${best.user.toFixed(3)} s, ` +
    `system ${best.system.toFixed(3)} s; bare SILK encode loop: user ${bare.user.toFixed(3)} s, ` +
    `system ${bare.system.toFixed(3)} s; ratio ${ratio.toFixed(3)}x ` +
    `(user ${(best.user / bare.user).toFixed(3)}x; the addon also reads the WAV source and writes the chunk files, ` +
    'which the loop does not: stream_capture_bench measures the engine against a loop writing the same files)');
  clearInterval(keepAlive);
})();
