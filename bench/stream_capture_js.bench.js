'use strict';
// Stream capture through the whole addon, from JavaScript:
// 1. the time from the PCM buffer that closes a chunk to its OnChunkReady call (test engine,
//    the buffers pushed onto the engine's own thread), against the frame path: in the same
//    chunk, a buffer that completes a SILK frame and a 20 ms wave batch without closing the
//    chunk, to its OnWaveReady call; both go through one encode and the same wake-ups, so the
//    difference is what closing the chunk adds;
// 2. the CPU (user and system) of a 60 s recording through the addon (reference engine, file
//    source, fast pace, 10 ms buffers) against a bare SILK encode loop of the same PCM.
// Headlines are medians of per-round paired ratios (see paired.js).
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { buildDir, addonFolder, testEnginePath, hooksKey } = require('../test/js/helpers');
const { speechPcm, writeWav, tempFolder } = require('../test/js/stream_fixtures');
const { median, percentile, spread, pairedRatio, machine } = require('./paired');

const rounds = Number(process.env.VOICE_BENCH_ROUNDS || 7);

// Microseconds, chunk by chunk, from pushing each chunk's closing buffer to its OnChunkReady,
// and from pushing a buffer in the middle of the chunk that completes a frame to its
// OnWaveReady.
async function chunkLatency(chunks) {
  const addon = require(addonFolder(testEnginePath).addon);
  const hook = addon[hooksKey];
  const te = hook.openTestEngine();
  const capture = new addon.NodeIStreamCapture();
  let chunkArrived = () => {};
  let waveArrived = () => {};
  let waves = 0;
  const listener = new addon.NodeIStreamChunkListener({ OnChunkReady() { chunkArrived(process.hrtime.bigint()); } });
  const wave = new addon.NodeIStreamWaveListener({ OnWaveReady() { waves += 1; waveArrived(process.hrtime.bigint()); } });
  capture.SetChunkListener(listener);
  capture.SetWaveListener(wave);
  capture.SetWaveInterval(20);
  capture.Init(tempFolder(), 16000, 1);
  capture.Start(1, '', 0);
  const id = te.latestObject(1);
  const pcm = speechPcm(200);
  const buffers = [];
  for (let at = 0; at < pcm.length; at += 320) buffers.push(pcm.subarray(at, at + 320));
  // Lets the events of the buffers pushed so far run, so that none of them is taken for the
  // event of the next timed buffer.
  const settle = async (expectedWaves) => {
    for (let i = 0; i < 10000 && waves < expectedWaves; i++) await new Promise((resolve) => setImmediate(resolve));
    if (waves !== expectedWaves) throw new Error(`${waves} wave batches arrived, ${expectedWaves} expected`);
  };
  // Pushes buffer `k` of the chunk and resolves with the microseconds to the event it awaits.
  const timed = async (k, onEvent) => {
    const done = new Promise((resolve) => onEvent(resolve));
    const pushed = process.hrtime.bigint();
    te.pushPcm(id, buffers[k]);
    const micros = Number((await done) - pushed) / 1000;
    onEvent(() => {});
    return micros;
  };
  const frameAt = buffers.length / 2 - 1;  // completes the fifth frame and wave batch
  const batches = buffers.length / 2;       // 20 ms wave batches a chunk
  const chunk = [];
  const frame = [];
  for (let c = 0; c < chunks; c++) {
    for (let k = 0; k < frameAt; k++) te.pushPcm(id, buffers[k]);
    te.flush();
    await settle(c * batches + Math.floor(frameAt / 2));
    frame.push(await timed(frameAt, (f) => { waveArrived = f; }));
    for (let k = frameAt + 1; k < buffers.length - 1; k++) te.pushPcm(id, buffers[k]);
    te.flush();
    await settle(c * batches + batches - 1);
    chunk.push(await timed(buffers.length - 1, (f) => { chunkArrived = f; }));
  }
  capture.Stop();
  return { chunk, frame, keep: [listener, wave] };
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
  const keepAlive = setInterval(() => {}, 1000);  // holds the loop between rounds, when no capture is pending
  console.log(`# stream_capture_js: ${machine()}`);

  const perRound = 100;
  const { chunk, frame } = await chunkLatency(rounds * perRound);
  // A round is `perRound` consecutive chunks, each timing both paths.
  const split = (xs) => Array.from({ length: rounds }, (_, r) => xs.slice(r * perRound, (r + 1) * perRound));
  const chunkRounds = split(chunk);
  const frameRounds = split(frame);
  const all = (xs) => xs.flat();
  const chunkMedians = chunkRounds.map(median);
  const frameMedians = frameRounds.map(median);
  const remaining = chunkMedians.map((x, r) => x - frameMedians[r]);
  console.log(`closing buffer to OnChunkReady/frame-completing buffer to OnWaveReady, round medians: ` +
    `${pairedRatio(chunkMedians, frameMedians)}; closing buffer median ${median(all(chunkRounds)).toFixed(1)} us, ` +
    `p99 ${percentile(all(chunkRounds), 0.99).toFixed(1)} us; frame path median ${median(all(frameRounds)).toFixed(1)} us, ` +
    `p99 ${percentile(all(frameRounds), 0.99).toFixed(1)} us (${perRound} chunks a round); what the chunk adds, ` +
    `finishing and closing its file and reporting it: ${spread(remaining, 'us', 1)}`);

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
  // Anchor and addon back to back in each round, in alternating order.
  const cpu = (x) => x.user + x.system;
  const bare = [];
  const through = [];
  const runBare = () => bare.push(JSON.parse(execFileSync(loop, [raw, '1'], { encoding: 'utf8' })));
  const runAddon = async () => through.push(await addonCpu(addon, wav, (seconds * 1000) / 200));
  runBare();
  await addonCpu(addon, wav, (seconds * 1000) / 200);
  bare.length = 0;
  for (let r = 0; r < rounds; r++) {
    if (r % 2 === 0) {
      runBare();
      await runAddon();
    } else {
      await runAddon();
      runBare();
    }
  }
  console.log(`${seconds} s stream capture through the addon/bare SILK encode loop, CPU time: ` +
    `${pairedRatio(through.map(cpu), bare.map(cpu), 3)}; user time ${pairedRatio(through.map((x) => x.user), bare.map((x) => x.user), 3)}; ` +
    `addon user ${spread(through.map((x) => x.user), 's', 3)}, system ${spread(through.map((x) => x.system), 's', 3)}; ` +
    `loop user ${spread(bare.map((x) => x.user), 's', 3)}, system ${spread(bare.map((x) => x.system), 's', 3)} ` +
    '(the addon also reads the WAV source and writes the chunk files, which the loop does not: ' +
    'stream_capture_bench measures the engine against a loop writing the same files)');
  const encodeMicros = (median(bare.map(cpu)) / ((seconds * 1000) / 20)) * 1e6;
  const frameMicros = median(frameRounds.flat());
  console.log(`of the frame path's median ${frameMicros.toFixed(1)} us, one 20 ms frame's encode takes ` +
    `${encodeMicros.toFixed(1)} us (the bare loop's CPU time per frame); the rest, ${(frameMicros - encodeMicros).toFixed(1)} us, ` +
    'is the wake-up of the engine\'s thread and the dispatcher\'s wake-up of the JavaScript thread');
  clearInterval(keepAlive);
})();
