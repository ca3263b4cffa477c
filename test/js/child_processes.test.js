'use strict';
// Files the addon and the engine write are not inherited by child processes: a child that
// the app starts during a recording does not keep the finished files open.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { runChild, tempFolder } = require('./helpers');

// Records to a WAV file, a SILK file and in stream mode at once, starts a long-lived child
// process while they record, stops them and renames every finished file while the child
// still runs; prints the outcome of each rename.
const recordWithChild = `
  const { spawn } = require('node:child_process');
  const fs = require('node:fs');
  const path = require('node:path');
  const a = require(process.env.ADDON);
  const dir = process.env.DIR;
  const { untilSettled: until } = require(process.env.TEST_HELPERS);
  (async () => {
    const captures = [['录音.wav', 0], ['录音.silk', 1]].map(([name, type]) => {
      const capture = new a.NodeIAudioCapture();
      capture.Init(1, 16000, 1, path.join(dir, name), type);
      capture.CaptureStart();
      return capture;
    });
    let chunks = 0;
    let last = false;
    const stream = new a.NodeIStreamCapture();
    stream.SetChunkListener(new a.NodeIStreamChunkListener({ OnChunkReady(...args) { chunks++; last = args[7] === 1; } }));
    stream.Init(path.join(dir, 'chunks'), 16000, 1);
    stream.Start(1, path.join(dir, '整段.silk'), 1);
    for (const capture of captures) await until(async () => (await capture.GetWaveBuffer()).size >= 10, 'some audio');
    await until(() => chunks >= 1, 'a chunk');

    const child = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 60000)'], { stdio: 'ignore' });
    await new Promise((resolve, reject) => child.once('spawn', resolve).once('error', reject));
    for (const capture of captures) capture.CaptureStop();
    stream.Stop();
    await until(() => last, 'the last chunk');

    const renamed = {};
    for (const name of ['录音.wav', '录音.silk', '整段.silk', path.join('chunks', 'chunk_0000.silk')]) {
      try {
        fs.renameSync(path.join(dir, name), path.join(dir, name + '.done'));
        renamed[name] = 'renamed';
      } catch (error) {
        renamed[name] = error.code;
      }
    }
    child.kill();
    console.log(JSON.stringify(renamed));
  })();
`;

test('a child process started during a recording does not keep the finished files from being renamed', async () => {
  const dir = tempFolder('voice-children-');
  fs.mkdirSync(path.join(dir, 'chunks'));
  const child = await runChild(recordWithChild, {
    env: { DIR: dir, VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'realtime' },
  });
  assert.strictEqual(child.code, 0, child.stderr);
  assert.deepStrictEqual(JSON.parse(child.stdout), {
    '录音.wav': 'renamed',
    '录音.silk': 'renamed',
    '整段.silk': 'renamed',
    [path.join('chunks', 'chunk_0000.silk')]: 'renamed',
  });
  for (const name of ['录音.wav', '录音.silk', '整段.silk']) {
    assert.ok(fs.statSync(path.join(dir, `${name}.done`)).size > 100, name);
  }
});
