'use strict';
// An hour of stream capture through the whole addon: the reference engine's tone source at
// fast pace, 16000 Hz mono, 200 ms chunks with the wave following them, stopped once a chunk
// ends at or after 3600 s of stream time. Prints the resident set after warm-up and at the
// end, the open descriptors, the chunk and wave batch counts (every index present, every
// offset the sum of the sizes before it, every size the file's), and the length of the
// joined chunk files as the reference engine's playback decodes it.
// Goals: RSS growth under 1 MB, descriptors constant, no chunk or wave batch missing.
const fs = require('node:fs');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { buildDir } = require('../test/js/helpers');
const { tempFolder } = require('../test/js/stream_fixtures');
const { machine } = require('./paired');

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

const HOUR_MS = 3600 * 1000;
// 12 minutes of stream time: the V8 heap, the JIT and the dispatcher's task block pools settle first.
const WARM_UP_CHUNKS = 3600;
const rssKb = () => {
  gc();
  return Math.round(process.memoryUsage().rss / 1024);
};
const openDescriptors = () => (process.platform === 'linux' ? fs.readdirSync('/proc/self/fd').length : NaN);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The descriptors once the engine's threads have let go of theirs: the count, after at most
// a second of waiting for it to come back to `expected`.
async function settledDescriptors(expected) {
  for (let i = 0; i < 100 && openDescriptors() !== expected; i++) await sleep(10);
  return openDescriptors();
}

function withEngineEnv(env, make) {
  const saved = { ...process.env };
  Object.assign(process.env, env);
  try {
    return make();
  } finally {
    process.env = saved;
  }
}

async function recordHour(addon, dir) {
  const capture = withEngineEnv({ VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'fast' },
    () => new addon.NodeIStreamCapture());
  const faults = [];
  const stats = { chunks: 0, waves: 0, waveValues: 0, bytes: 0, endMs: 0, warmEndMs: 0, last: 0 };
  let warmRss = 0;
  let warmFds = 0;
  let reachedHour = null;
  const hour = new Promise((resolve) => { reachedHour = resolve; });
  let lastChunk = null;
  const ended = new Promise((resolve) => { lastChunk = resolve; });

  const chunk = new addon.NodeIStreamChunkListener({
    OnChunkReady(file, index, offset, size, duration, start, end, isLast) {
      if (index !== stats.chunks) faults.push(`chunk ${index} arrived as number ${stats.chunks}`);
      if (offset !== stats.bytes) faults.push(`chunk ${index}: offset ${offset}, sizes before it ${stats.bytes}`);
      if (start !== stats.endMs) faults.push(`chunk ${index} starts at ${start}, the last ended at ${stats.endMs}`);
      const onDisk = fs.statSync(file).size;
      if (onDisk !== size) faults.push(`chunk ${index}: size ${size}, file ${onDisk}`);
      stats.chunks += 1;
      stats.bytes += size;
      stats.endMs = end;
      if (stats.chunks === WARM_UP_CHUNKS) {
        warmRss = rssKb();
        warmFds = openDescriptors();
        stats.warmEndMs = end;
      }
      if (end >= HOUR_MS) reachedHour();
      if (isLast) {
        stats.last += 1;
        lastChunk();
      }
    },
  });
  const wave = new addon.NodeIStreamWaveListener({
    OnWaveReady(index, values) {
      if (index !== stats.waves) faults.push(`wave batch ${index} arrived as number ${stats.waves}`);
      stats.waves += 1;
      stats.waveValues += values.length;
    },
  });
  capture.SetChunkListener(chunk);
  capture.SetWaveListener(wave);
  if (!capture.Init(dir, 16000, 1)) throw new Error('Init failed');
  const fdsBefore = openDescriptors();
  const begin = process.hrtime.bigint();
  if (!capture.Start(1, '', 0)) throw new Error('Start failed');
  await hour;
  capture.Stop();
  await ended;
  const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
  const endFds = await settledDescriptors(fdsBefore);
  const endRss = rssKb();
  return { stats, faults, warmRss, endRss, fdsBefore, warmFds, endFds, seconds, keep: [chunk, wave, capture] };
}

// The chunk files joined in index order, as one file.
function joinChunks(dir, count) {
  const parts = [];
  for (let i = 0; i < count; i++) parts.push(fs.readFileSync(path.join(dir, `chunk_${String(i).padStart(4, '0')}.silk`)));
  const joined = path.join(dir, 'joined.silk');
  fs.writeFileSync(joined, Buffer.concat(parts));
  return joined;
}

async function decodedMs(addon, file) {
  const render = withEngineEnv({ VELTRANE_RENDER_SINK: 'null' }, () => new addon.NodeIAudioRender());
  render.Init(file, 1);
  const { duration } = await render.GetDuration();
  render.RenderStop();
  return duration;
}

(async () => {
  const keepAlive = setInterval(() => {}, 1000);  // holds the loop between rounds, when no capture is pending
  console.log(`# stream_hour: ${machine()}`);
  const addon = require(path.join(buildDir, 'voice_addon.node'));
  // The per-chunk INFO lines would only measure standard error.
  addon.NodeIAudioLog.SetLogLevel(2);
  const dir = tempFolder();
  const r = await recordHour(addon, dir);
  const { stats } = r;
  const joined = joinChunks(dir, stats.chunks);
  const decoded = await decodedMs(addon, joined);

  const growthKb = r.endRss - r.warmRss;
  console.log(`one hour of stream capture (${(stats.endMs / 1000).toFixed(1)} s of stream time) in ${r.seconds.toFixed(1)} s`);
  console.log(`RSS after ${WARM_UP_CHUNKS} chunks ${r.warmRss} kB, at the end ${r.endRss} kB: growth ${growthKb} kB (goal under 1024 kB)`);
  // The reference engine keeps the whole recording's wave for GetWaveBuffer, one byte per
  // 10 ms: that part of the growth is the engine's by design, not the addon's.
  const engineWaveKb = Math.round((stats.endMs - stats.warmEndMs) / 10 / 1024);
  console.log(`of which the reference engine's wave buffer for GetWaveBuffer: ${engineWaveKb} kB ` +
    `(one byte per 10 ms); the rest ${growthKb - engineWaveKb} kB`);
  console.log(`open descriptors: before Start ${r.fdsBefore}, after warm-up ${r.warmFds}, at the end ${r.endFds}`);
  console.log(`chunks ${stats.chunks} (last ${stats.last}), wave batches ${stats.waves} (${stats.waveValues} values), ` +
    `${stats.bytes} bytes of chunk files`);
  console.log(`joined chunk files decode to ${decoded} ms; the last chunk ends at ${stats.endMs} ms`);
  for (const fault of r.faults.slice(0, 20)) console.log(`fault: ${fault}`);
  const missing = stats.waves !== stats.chunks;
  const ok = r.faults.length === 0 && !missing && growthKb - engineWaveKb < 1024 && r.endFds === r.fdsBefore &&
    Math.abs(decoded - stats.endMs) <= 20;
  console.log(ok ? 'goals met' : 'GOALS MISSED');
  fs.rmSync(dir, { recursive: true, force: true });
  clearInterval(keepAlive);
  process.exitCode = ok ? 0 : 1;
})();
