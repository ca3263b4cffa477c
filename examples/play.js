'use strict';
// Plays a WAV or SILK file and draws a progress bar until the end of playback.
//
//   node examples/play.js <file.wav|file.silk>
//
// The file type follows the extension: .silk is SILK, anything else WAV. With the reference
// engine, VELTRANE_RENDER_SINK=null plays into nothing (for machines without sound).
const path = require('node:path');
const { NodeIAudioRender, NodeIAudioRenderListener, NodeIAudioLog } = require('..');

const file = process.argv[2];
if (!file) {
  console.error('usage: node examples/play.js <file.wav|file.silk>');
  process.exit(2);
}
const fileType = path.extname(file).toLowerCase() === '.silk' ? 1 : 0;

NodeIAudioLog.SetLogLevel(2);  // warnings and errors only, so the bar stays readable
const render = new NodeIAudioRender();

// The playback keeps the process alive until its end; this timer draws the bar meanwhile.
let duration = 0;  // in milliseconds, known once the file is open
let ended = false;
const timer = setInterval(() => { if (duration > 0) draw(); }, 100);
function finish(message) {
  ended = true;
  clearInterval(timer);
  process.stdout.write(`\n${message}\n`);
}

render.AddAudioRenderListener(new NodeIAudioRenderListener({
  OnPlayEnd() {
    process.stdout.write(`\r${bar(duration)}`);
    finish('done');
  },
}));

function bar(position) {
  const width = 40;
  const share = duration > 0 ? Math.min(1, position / duration) : 0;
  const filled = Math.round(share * width);
  const seconds = (ms) => (ms / 1000).toFixed(1);
  return `[${'#'.repeat(filled)}${'.'.repeat(width - filled)}] ${seconds(position)} / ${seconds(duration)} s`;
}

async function draw() {
  const { currentPosition } = await render.GetCurrentPosition();
  if (ended) return;  // an answer that arrives after the end draws nothing
  process.stdout.write(`\r${bar(currentPosition)}`);
}

if (!render.Init(file, fileType)) {
  console.error('the engine library could not be loaded');
  process.exit(1);
}
render.GetDuration().then((answer) => {
  // A file the engine cannot open leaves no engine object: its duration answers 0.
  if (answer.duration === 0) {
    console.error(`cannot play ${file}`);
    process.exit(1);
  }
  duration = answer.duration;
  render.RenderStart();
});
