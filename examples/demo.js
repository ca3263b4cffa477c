'use strict';
// The addon's main job in one run (`npm start`): a stream capture of a few seconds into a new
// folder, each chunk printed as it arrives with a level meter drawn from its wave values, then
// the whole recording played back with a progress bar, then a summary.
//
//   node examples/demo.js [seconds]
//
// Records from the microphone when there is one, else from the reference engine's built-in
// tone, and then plays into nothing (at the pace of a real device). VELTRANE_CAPTURE_SOURCE
// and VELTRANE_RENDER_SINK, when set, choose instead.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const addon = require('..');

const seconds = Math.min(Math.max(Number(process.argv[2]) || 3, 1), 30);
const tty = process.stdout.isTTY === true;

addon.NodeIAudioLog.SetLogLevel(2);  // warnings and errors only, so the demo's own lines stand out

// The reference engine reads its variables each time an engine object is made: decide before
// the recording and the playback objects exist.
const microphone = new addon.NodeIAudioCapture().HasMicrophone();
if (!microphone) {
  process.env.VELTRANE_CAPTURE_SOURCE ??= 'tone';
  process.env.VELTRANE_RENDER_SINK ??= 'null';
}
const source = process.env.VELTRANE_CAPTURE_SOURCE ?? 'device';
const sourceText = source === 'device' ? 'the microphone'
  : source.startsWith('tone') ? `the built-in tone${microphone ? '' : ' (no microphone found)'}`
  : `the engine's source ${source}`;
const silentPlayback = process.env.VELTRANE_RENDER_SINK === 'null';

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

// Resolves with the chunks once the last one has arrived (after Stop). The listeners are held
// weakly by the capture, so they stay referenced here until then.
function record(folder, wholeFile) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let pending = null;  // the newest chunk, printed when its wave batch arrives
    let lastTimer = null;
    let bound = null;
    const show = (chunk, values = []) => {
      const times = `${chunk.startMs}-${chunk.endMs} ms`.padEnd(13);
      console.log(`  ${path.basename(chunk.path)}  ${times} ${String(chunk.fileSize).padStart(6)} B  ${meter(values)}`);
    };
    const finish = (error) => {
      clearTimeout(lastTimer);
      clearTimeout(bound);
      if (pending) show(pending);
      pending = null;
      if (error) reject(error);
      else resolve({ chunks, listeners });
    };
    const chunkListener = new addon.NodeIStreamChunkListener({
      OnChunkReady(file, index, offset, fileSize, durationMs, startMs, endMs, isLast) {
        if (pending) show(pending);  // its wave did not come
        pending = { path: file, index, offset, fileSize, durationMs, startMs, endMs, isLast };
        chunks.push(pending);
        // A chunk without audio gets no wave batch; any other gets one right behind it.
        if (isLast && durationMs === 0) finish();
        else if (isLast) lastTimer = setTimeout(finish, 1000);
      },
    });
    const waveListener = new addon.NodeIStreamWaveListener({
      OnWaveReady(index, values) {
        if (pending?.index !== index) return;
        show(pending, values);
        const last = pending.isLast;
        pending = null;
        if (last) finish();
      },
    });
    const deviceListener = new addon.NodeIStreamDeviceEventListener({
      OnDeviceEvent(event, isInput) {
        console.log(`  device event ${event} on the ${isInput ? 'input' : 'output'} device: stopping`);
        capture.Stop();
      },
    });
    const listeners = [chunkListener, waveListener, deviceListener];

    const capture = new addon.NodeIStreamCapture();
    capture.SetChunkListener(chunkListener);
    capture.SetWaveListener(waveListener);
    capture.SetDeviceEventListener(deviceListener);
    if (!capture.Init(folder, 16000, 1)) return reject(new Error(`cannot write chunks into ${folder}`));
    if (!capture.Start(1, wholeFile, 1)) return reject(new Error('the recording did not start (see the log lines above)'));
    // The recording keeps the process alive until its last chunk; the first timer bounds the wait.
    bound = setTimeout(() => finish(new Error('the last chunk did not arrive (see the log lines above)')),
      (seconds + 10) * 1000);
    setTimeout(() => capture.Stop(), seconds * 1000);
  });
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

// Resolves with the file's duration once OnPlayEnd has come.
function play(file) {
  return new Promise((resolve, reject) => {
    const render = new addon.NodeIAudioRender();
    let ended = false;
    const listener = new addon.NodeIAudioRenderListener({ OnPlayEnd() { ended = true; } });
    render.AddAudioRenderListener(listener);
    // Init only queues the request: an engine failure shows as an ERROR line and no duration.
    if (!render.Init(file, 1)) return reject(new Error('playback is not available'));
    render.RenderStart();
    const draw = progress();
    const started = Date.now();
    let polling = false;
    const timer = setInterval(async () => {
      if (polling) return;
      polling = true;
      const [{ currentPosition }, { duration }] = await Promise.all([render.GetCurrentPosition(), render.GetDuration()]);
      polling = false;
      const elapsed = Date.now() - started;
      if (ended || (duration > 0 && elapsed > duration + 5000) || (duration === 0 && elapsed > 3000)) {
        clearInterval(timer);
        render.RenderStop();
        if (!ended) return reject(new Error('playback did not reach the end (see the log lines above)'));
        draw(duration, duration, true);
        resolve({ duration, listener });
        return;
      }
      draw(currentPosition, duration, false);
    }, 100);
  });
}

(async () => {
  const started = Date.now();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'voice-demo-'));
  const wholeFile = path.join(folder, 'recording.silk');
  console.log(`Recording ${seconds} s from ${sourceText}`);
  console.log(`  into ${folder}`);
  const { chunks } = await record(folder, wholeFile);
  console.log(`Playing ${path.basename(wholeFile)} back${silentPlayback ? ' (no output device: played into nothing)' : ''}`);
  const { duration } = await play(wholeFile);
  const bytes = chunks.reduce((sum, c) => sum + c.fileSize, 0);
  const audioMs = chunks.length ? chunks[chunks.length - 1].endMs : 0;
  console.log(`Done in ${secs(Date.now() - started)}: ${chunks.length} chunks, ${kib(bytes)} of SILK, ${secs(audioMs)} of audio`);
  console.log(`  whole recording ${path.basename(wholeFile)}: ${kib(fs.statSync(wholeFile).size)}, plays ${secs(duration)}`);
  console.log(`  files in ${folder}`);
})().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
