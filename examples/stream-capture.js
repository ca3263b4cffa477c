'use strict';
// Records a few seconds into a new folder and prints each chunk as it arrives, with a one-line
// level meter drawn from its wave values.
//
//   node examples/stream-capture.js [seconds]
//
// It records from the default input device, or from the reference engine's configured source
// (VELTRANE_CAPTURE_SOURCE=tone, for example, on a machine without a microphone).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { NodeIAudioLog } = require('voice-native-addon');
const { streamCapture } = require('voice-native-addon/promises');

const seconds = Number(process.argv[2]) || 3;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stream-capture-'));
NodeIAudioLog.SetLogLevel(2);  // warnings and errors only

// A bar of up to 40 cells for the loudest value of a batch (0 to 255).
function meter(values) {
  const peak = values.reduce((a, b) => Math.max(a, b), 0);
  const cells = Math.round((peak / 255) * 40);
  return `[${'#'.repeat(cells)}${' '.repeat(40 - cells)}] ${String(peak).padStart(3)}`;
}

async function main() {
  console.log(`recording ${seconds} s into ${dir}`);
  const capture = streamCapture(dir, { signal: AbortSignal.timeout(seconds * 1000) });
  capture.on('device', ({ event, isInput }) => console.log(`device event ${event} (input: ${isInput})`));
  for await (const chunk of capture) {
    console.log(`chunk ${chunk.index}: ${path.basename(chunk.path)} ${chunk.size} bytes at offset ${chunk.offset}, ` +
      `${chunk.startMs}-${chunk.endMs} ms${chunk.isLast ? ' (last)' : ''}`);
    if (chunk.wave.length > 0) console.log(`  level ${meter(chunk.wave)}`);
  }
  console.log(`${fs.readdirSync(dir).length} chunk files in ${dir}`);
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
