'use strict';
// Records a few seconds from the default input to a WAV or SILK file, chosen by the file's
// extension, then prints the file, its size and the recording's loudness as a sparkline.
//
//   node examples/record.js [file.wav|file.silk] [seconds]
//
// Without a microphone, set the reference engine's source: VELTRANE_CAPTURE_SOURCE=tone.
const fs = require('node:fs');
const path = require('node:path');
const { NodeIAudioCapture, NodeIStreamDeviceEventListener } = require('..');

const file = path.resolve(process.argv[2] || 'recording.wav');
const seconds = Number(process.argv[3] || 3);
const fileType = { '.wav': 0, '.silk': 1 }[path.extname(file).toLowerCase()];
if (fileType === undefined) {
  console.error(`unknown extension of ${file}: use .wav or .silk`);
  process.exit(2);
}
if (!(seconds > 0 && seconds <= 600)) {
  console.error('seconds must be above 0 and at most 600');
  process.exit(2);
}

// One bar per value of the wave buffer (0 to 127), squeezed to at most `width` bars.
function sparkline(values, width = 72) {
  const bars = '▁▂▃▄▅▆▇█';
  const step = Math.max(1, Math.ceil(values.length / width));
  let line = '';
  for (let i = 0; i < values.length; i += step) {
    const peak = Math.max(...values.slice(i, i + step));
    line += bars[Math.min(bars.length - 1, Math.floor((Math.max(0, peak) * bars.length) / 128))];
  }
  return line;
}

async function main() {
  const capture = new NodeIAudioCapture();
  console.log(`microphone present: ${capture.HasMicrophone()}`);
  // Kept in a variable: the capture object holds its listener weakly.
  const events = new NodeIStreamDeviceEventListener({
    OnDeviceEvent(event, isInput) { console.log(`device event ${event} (is_input=${isInput})`); },
  });
  capture.SetDeviceEventListener(events);

  if (!capture.Init(1, 16000, 1, file, fileType) || !capture.CaptureStart()) {
    console.error('recording could not start (see the log lines above)');
    process.exitCode = 1;
    return;
  }
  console.log(`recording ${seconds} s to ${file} ...`);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const { buffer, size } = await capture.GetWaveBuffer();
  capture.CaptureStop();

  console.log(`file: ${file}`);
  console.log(`size: ${fs.statSync(file).size} bytes`);
  console.log(`wave: ${size} values, one per 10 ms`);
  console.log(sparkline(buffer));
}

main();
