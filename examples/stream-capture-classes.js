'use strict';
// Records a few seconds into a new folder and prints each chunk as it arrives, with a one-line
// level meter drawn from its wave values: the addon's classes by themselves, without the
// promise API (examples/stream-capture.js does the same with it).
//
//   node examples/stream-capture-classes.js [seconds]
//
// It records from the default input device, or from the reference engine's configured source
// (VELTRANE_CAPTURE_SOURCE=tone, for example, on a machine without a microphone).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  NodeIStreamCapture, NodeIStreamChunkListener, NodeIStreamWaveListener, NodeIStreamDeviceEventListener, NodeIAudioLog,
} = require('..');

const seconds = Number(process.argv[2]) || 3;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stream-capture-'));
NodeIAudioLog.SetLogLevel(2);  // warnings and errors only

// A bar of up to 40 cells for the loudest value of a batch (0 to 255).
function meter(values) {
  const peak = values.reduce((a, b) => Math.max(a, b), 0);
  const cells = Math.round((peak / 255) * 40);
  return `[${'#'.repeat(cells)}${' '.repeat(40 - cells)}] ${String(peak).padStart(3)}`;
}

// The listener objects must stay referenced for as long as their events are wanted.
const chunks = new NodeIStreamChunkListener({
  OnChunkReady(file, index, offset, size, durationMs, startMs, endMs, isLast) {
    console.log(`chunk ${index}: ${path.basename(file)} ${size} bytes at offset ${offset}, ` +
      `${startMs}-${endMs} ms${isLast ? ' (last)' : ''}`);
    // The last chunk's wave batch comes right behind it, in the same turn of the loop.
    if (isLast) clearTimeout(deadline);
  },
});
const waves = new NodeIStreamWaveListener({
  OnWaveReady(index, values) { console.log(`  level ${meter(values)}`); },
});
const devices = new NodeIStreamDeviceEventListener({
  OnDeviceEvent(event, isInput) { console.log(`device event ${event} (input: ${isInput})`); },
});

const capture = new NodeIStreamCapture();
capture.SetChunkListener(chunks);
capture.SetWaveListener(waves);
capture.SetDeviceEventListener(devices);
if (!capture.Init(dir, 16000, 1) || !capture.Start(1, '', 0)) {
  console.error('the recording could not start; see the log lines above');
  process.exit(1);
}
console.log(`recording ${seconds} s into ${dir}`);
// The recording keeps the process alive until its last chunk; this timer bounds the wait.
const deadline = setTimeout(() => process.exit(1), (seconds + 10) * 1000);
setTimeout(() => capture.Stop(), seconds * 1000);
process.on('exit', () => console.log(`${fs.readdirSync(dir).length} chunk files in ${dir}`));
