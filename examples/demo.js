'use strict';
// The addon's main job in one run (`npm start`): a stream capture of a few seconds into a new
// folder, each chunk printed as it arrives with a level meter drawn from its wave values, then
// the whole recording played back with a progress bar, then a summary.
//
//   node examples/demo.js [seconds]
//
// Records from the default microphone and plays to the default output device when there is a
// microphone, else records the reference engine's built-in tone and plays into nothing (at the
// pace of a real device). VELTRANE_CAPTURE_SOURCE and VELTRANE_RENDER_SINK, when set, choose
// instead.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const addon = require('voice-native-addon');
const { play, streamCapture } = require('voice-native-addon/promises');

const seconds = Math.min(Math.max(Number(process.argv[2]) || 3, 1), 30);
const tty = process.stdout.isTTY === true;

addon.NodeIAudioLog.SetLogLevel(2);  // warnings and errors only, so the demo's own lines stand out

// The reference engine reads its variables each time an engine object is made: decide before
// the recording and the playback objects exist. The devices are chosen by name, as the engine's
// defaults differ by platform (on Windows they are the tone and the null sink).
const microphone = new addon.NodeIAudioCapture().HasMicrophone();
process.env.VELTRANE_CAPTURE_SOURCE ??= microphone ? 'device' : 'tone';
process.env.VELTRANE_RENDER_SINK ??= microphone ? 'device' : 'null';
const source = process.env.VELTRANE_CAPTURE_SOURCE;
const sourceText = source === 'device' ? 'the default microphone'
  : source.startsWith('tone') ? `the built-in tone${microphone ? '' : ' (no microphone found)'}`
  : `the engine's source ${source}`;
const silentPlayback = process.env.VELTRANE_RENDER_SINK === 'null';
const sinkText = silentPlayback ? ' (no output device: played into nothing)' : ' on the default output device';

// The wave holds one value per 10 ms, 0 to 255: the bar shows the chunk's peak, the sparkline
// its values in time.
const sparks = '▁▂▃▄▅▆▇█';
function meter(values) {
  if (values.length === 0) return '';
  const peak = Math.max(...values);
  const cells = Math.round((peak / 255) * 20);
  const spark = values.map((v) => sparks[Math.min(7, Math.floor((v / 256) * 8))]).join('');
  return `${'█'.repeat(cells)}${'░'.repeat(20 - cells)} ${String(peak).padStart(3)}  ${spark}`;
}
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
const secs = (ms) => `${(ms / 1000).toFixed(1)} s`;

// Prints each chunk with its wave as it arrives and resolves with every chunk once the last
// one is in. The signal stops the recording after `seconds`.
async function record(folder, wholeFile) {
  const capture = streamCapture(folder, { file: wholeFile, signal: AbortSignal.timeout(seconds * 1000) });
  capture.on('device', ({ event, isInput }) => {
    console.log(`  device event ${event} on the ${isInput ? 'input' : 'output'} device: stopping`);
    capture.stop();
  });
  for await (const chunk of capture) {
    const times = `${chunk.startMs}-${chunk.endMs} ms`.padEnd(13);
    console.log(`  ${path.basename(chunk.path)}  ${times} ${String(chunk.size).padStart(6)} B  ${meter(chunk.wave)}`);
  }
  return capture.stop();
}

// A bar that redraws in place on a terminal and prints a line a second otherwise.
function progress(width = 30) {
  let second = -1;
  let printed = '';
  return (positionMs, durationMs, done) => {
    const part = done ? 1 : Math.min(positionMs / Math.max(durationMs, 1), 1);
    const cells = Math.round(part * width);
    const line = `  [${'#'.repeat(cells)}${'-'.repeat(width - cells)}] ${secs(done ? durationMs : positionMs)} / ${secs(durationMs)}`;
    if (tty) {
      process.stdout.write(`\r${line}${done ? '\n' : ''}`);
    } else if (line !== printed && (done || Math.floor(positionMs / 1000) > second)) {
      second = Math.floor(positionMs / 1000);
      printed = line;
      console.log(line);
    }
  };
}

// Plays the file with a progress bar; resolves with its duration once it has ended.
async function playBack(file) {
  const draw = progress();
  const playback = await play(file, { progressMs: 100, onProgress: (positionMs, durationMs) => draw(positionMs, durationMs, false) });
  await playback.ended;
  const duration = await playback.duration();
  draw(duration, duration, true);
  return duration;
}

(async () => {
  const started = Date.now();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'voice-demo-'));
  const wholeFile = path.join(folder, 'recording.silk');
  console.log(`Recording ${seconds} s from ${sourceText}`);
  console.log(`  into ${folder}`);
  const chunks = await record(folder, wholeFile);
  console.log(`Playing ${path.basename(wholeFile)} back${sinkText}`);
  const duration = await playBack(wholeFile);
  const bytes = chunks.reduce((sum, c) => sum + c.size, 0);
  const audioMs = chunks.length ? chunks[chunks.length - 1].endMs : 0;
  console.log(`Done in ${secs(Date.now() - started)}: ${chunks.length} chunks, ${kib(bytes)} of SILK, ${secs(audioMs)} of audio`);
  console.log(`  whole recording ${path.basename(wholeFile)}: ${kib(fs.statSync(wholeFile).size)}, plays ${secs(duration)}`);
  console.log(`  files in ${folder}`);
})().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
