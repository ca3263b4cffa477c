'use strict';
// Recording, stream capture and playback in a folder whose file paths are about 300 UTF-16
// units long and not ASCII: past the 260 units (MAX_PATH) that Windows file calls take unless
// a path comes in its extended-length form.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { runChild, tempFolder, writeWav } = require('./helpers');
const { speechPcm, silkFrameCount } = require('./stream_fixtures');

const sep = path.sep;
const CHUNK_NAME = 'chunk_0000.silk';

// A folder in a fresh temporary one, made the way an app makes it (Node's fs takes long paths
// on Windows), so that the path of its first chunk is exactly `units` UTF-16 units long.
function longFolder(units) {
  let dir = tempFolder('voice-long-');
  const part = `语音录制-é-${'x'.repeat(42)}`;
  const room = () => units - (dir.length + 2 * sep.length + CHUNK_NAME.length);
  while (room() > part.length + 10) dir = path.join(dir, part);
  dir = path.join(dir, `尾${'y'.repeat(room() - 1)}`);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// Records 1010 ms of speech to a WAV file and in stream mode (chunks and a whole SILK file),
// then plays the WAV and the SILK file to their ends, all inside DIR.
const recordAndPlay = `
  const path = require('node:path');
  const a = require(process.env.ADDON);
  const dir = process.env.DIR;
  const keepAlive = setInterval(() => {}, 1000);
  const { untilSettled: until } = require(process.env.TEST_HELPERS);
  (async () => {
    const out = {};
    const capture = new a.NodeIAudioCapture();
    const wav = path.join(dir, '录音.wav');
    out.captureInit = capture.Init(1, 16000, 1, wav, 0);
    out.captureStart = capture.CaptureStart();
    await until(async () => (await capture.GetWaveBuffer()).size >= 101, 'the whole source');
    capture.CaptureStop();

    const chunks = [];
    const stream = new a.NodeIStreamCapture();
    stream.SetChunkListener(new a.NodeIStreamChunkListener({ OnChunkReady(...args) { chunks.push(args); } }));
    const silk = path.join(dir, '整段.silk');
    out.streamInit = stream.Init(dir, 16000, 1);
    out.streamStart = stream.Start(1, silk, 1);
    await until(() => chunks.length === 5, 'five chunks');
    stream.Stop();
    await until(() => chunks.some((c) => c[7] === 1), 'the last chunk');
    out.chunks = chunks.map(([file, index, , size, , , , last]) => [file, index, size, last]);

    out.played = [];
    for (const [file, type] of [[wav, 0], [silk, 1]]) {
      let ends = 0;
      const render = new a.NodeIAudioRender();
      render.AddAudioRenderListener(new a.NodeIAudioRenderListener({ OnPlayEnd() { ends++; } }));
      const init = render.Init(file, type);
      render.RenderStart();
      await until(() => ends === 1, 'the end of ' + file);
      out.played.push({ init, duration: (await render.GetDuration()).duration });
    }
    console.log(JSON.stringify(out));
    clearInterval(keepAlive);
  })();
`;

test('recording, stream capture and playback work in a folder whose paths are about 300 UTF-16 units', async () => {
  const dir = longFolder(300);
  assert.strictEqual(`${dir}${sep}${CHUNK_NAME}`.length, 300);
  const source = path.join(tempFolder(), 'speech.wav');
  writeWav(source, speechPcm(1010));
  const child = await runChild(recordAndPlay, {
    env: { DIR: dir, VELTRANE_CAPTURE_SOURCE: `file:${source}`, VELTRANE_PACE: 'fast', VELTRANE_RENDER_SINK: 'null' },
  });
  assert.strictEqual(child.code, 0, child.stderr);
  const out = JSON.parse(child.stdout);
  assert.deepStrictEqual(
    [out.captureInit, out.captureStart, out.streamInit, out.streamStart],
    [true, true, true, true], child.stderr);

  // The WAV holds the whole source after its 44-byte header.
  const wav = fs.readFileSync(path.join(dir, '录音.wav'));
  assert.strictEqual(wav.length, 44 + 16160 * 2);
  assert.ok(wav.subarray(44).equals(fs.readFileSync(source).subarray(44)));

  // Five full chunks and the last one, each on disk with the size reported.
  assert.deepStrictEqual(out.chunks.map(([file, index, , last]) => [file, index, last]),
    [0, 1, 2, 3, 4, 5].map((k) => [`${dir}${sep}chunk_000${k}.silk`, k, k === 5 ? 1 : 0]));
  for (const [file, , size] of out.chunks) assert.strictEqual(fs.statSync(file).size, size);
  assert.strictEqual(silkFrameCount(fs.readFileSync(path.join(dir, '整段.silk'))), 51);

  assert.deepStrictEqual(out.played, [{ init: true, duration: 1010 }, { init: true, duration: 1020 }]);
});
