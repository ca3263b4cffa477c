'use strict';
// Records a few seconds from the default input to a WAV or SILK file, chosen by the file's
// extension, then prints the file, its size and the recording's loudness as a sparkline.
//
//   node examples/record.js [file.wav|file.silk] [seconds]
//
// Without a microphone, set the reference engine's source: VELTRANE_CAPTURE_SOURCE=tone.
const { setTimeout: sleep } = require('node:timers/promises');
const { NodeIAudioCapture } = require('voice-native-addon');
const { record } = require('voice-native-addon/promises');

const file = process.argv[2] || 'recording.wav';
const seconds = Number(process.argv[3] || 3);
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
  console.log(`microphone present: ${new NodeIAudioCapture().HasMicrophone()}`);
  const recording = await record(file);
  recording.on('device', ({ event, isInput }) => console.log(`device event ${event} (is_input=${isInput})`));
  console.log(`recording ${seconds} s to ${recording.path} ...`);
  await sleep(seconds * 1000);
  const { path, size, wave } = await recording.stop();
  console.log(`file: ${path}`);
  console.log(`size: ${size} bytes`);
  console.log(`wave: ${wave.length} values, one per 10 ms`);
  console.log(sparkline(wave));
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
