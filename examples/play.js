'use strict';
// Plays a WAV or SILK file and draws a progress bar until the end of playback.
//
//   node examples/play.js <file.wav|file.silk>
//
// The file type follows the extension. With the reference engine, VELTRANE_RENDER_SINK=null
// plays into nothing (for machines without sound).
const { NodeIAudioLog } = require('voice-native-addon');
const { play } = require('voice-native-addon/promises');

const file = process.argv[2];
if (!file) {
  console.error('usage: node examples/play.js <file.wav|file.silk>');
  process.exit(2);
}
NodeIAudioLog.SetLogLevel(2);  // warnings and errors only, so the bar stays readable

function bar(position, duration) {
  const width = 40;
  const share = duration > 0 ? Math.min(1, position / duration) : 0;
  const filled = Math.round(share * width);
  const seconds = (ms) => (ms / 1000).toFixed(1);
  return `[${'#'.repeat(filled)}${'.'.repeat(width - filled)}] ${seconds(position)} / ${seconds(duration)} s`;
}

async function main() {
  // The last report comes at the end, with the duration as the position.
  const playback = await play(file, {
    progressMs: 100,
    onProgress: (position, duration) => process.stdout.write(`\r${bar(position, duration)}`),
  });
  await playback.ended;
  process.stdout.write('\ndone\n');
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
