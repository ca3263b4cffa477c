'use strict';
// Stream capture from JavaScript against the scriptable test engine: the intervals and their
// rebuilds, Reset and Stop, device events. The Start sequence and the inputs Init refuses are
// the C++ unit's (test/native/native/stream_capture_object_test.cc).
const test = require('node:test');
const assert = require('node:assert');
const { addonFolder, testEnginePath, hooksKey, until, logBook } = require('./helpers');
const { speechPcm, tempFolder, recordEvents } = require('./stream_fixtures');

const folder = addonFolder(testEnginePath);
const addon = require(folder.addon);
const hook = addon[hooksKey];
const te = hook.openTestEngine();
const { NodeIStreamCapture } = addon;

const CAPTURE = 1;

// Every StreamCapture record as "LEVEL message".
const book = logBook(addon, { keep: (level, tag) => tag === 'StreamCapture', engine: te, level: 0 });
const log = book.lines;
const settle = () => book.settle();
const lines = (level) => log.filter((l) => l.startsWith(`${level} `)).map((l) => l.slice(level.length + 1));

// Objects of earlier tests may still be alive, so the engine's numbering is never restarted:
// the newest capture object is the one just made, and its calls read "Capture.<Operation>".
te.reset();
let current = 0;
const calls = () => te.journal().split('\n')
  .filter((l) => l.startsWith(`Capture#${current}.`) && !/\.(AddRef|Release)\(/.test(l))
  .map((l) => l.replace(`Capture#${current}.`, 'Capture.'));

// A new object with recording listeners; the journal and the log start after it. Each object
// stays referenced until the file ends: one collected during a later test would log its
// destruction (Destroy, Stop, ...) into that test's lines.
const opened = [];
// A recording keeps the process alive until it is stopped: the ones still running go last.
test.after(() => {
  for (const capture of opened) capture.Stop();
});
async function open() {
  const capture = new NodeIStreamCapture();
  opened.push(capture);
  const rec = recordEvents(addon).attach(capture);
  current = te.latestObject(CAPTURE);
  await settle();
  te.clearJournal();
  log.length = 0;
  return { capture, rec, id: current };
}

// Pushes `ms` of speech in 10 ms buffers from the capture object's own thread.
async function push(id, ms, seed = 1) {
  const pcm = speechPcm(ms, 16000, seed);
  for (let at = 0; at < pcm.length; at += 320) te.pushPcm(id, pcm.subarray(at, at + 320));
  await settle();
}

test('the chunk interval set before Init is only stored; after Init it rebuilds and renumbers from 0', async () => {
  const { capture, rec, id } = await open();
  capture.SetChunkInterval(100);
  await settle();
  assert.deepStrictEqual([lines('INFO'), lines('WARN')], [['SetChunkInterval: intervalMs=100'], []]);
  assert.strictEqual(capture.Init(tempFolder(), 16000, 1), true);
  assert.strictEqual(capture.Start(1, '', 0), true);
  await push(id, 200);
  assert.deepStrictEqual(rec.chunks().map((c) => c.slice(1, 2).concat(c.slice(4))), [[0, 100, 0, 100, 0], [1, 100, 100, 200, 0]]);

  log.length = 0;
  capture.SetChunkInterval(200);
  await settle();
  assert.deepStrictEqual(lines('WARN'), ['SetChunkInterval: 重建 StreamCapture 实例以应用新配置']);
  // The rebuild ended the recording (its last chunk reported) and stopped the capture object.
  assert.deepStrictEqual(rec.chunks()[2].slice(1, 2).concat(rec.chunks()[2][7]), [2, 1]);
  assert.ok(calls().includes('Capture.Stop()'));
  assert.strictEqual(capture.Start(1, '', 0), true);
  await push(id, 200, 3);
  assert.deepStrictEqual(rec.chunks()[3].slice(1, 2).concat(rec.chunks()[3].slice(4)), [0, 200, 0, 200, 0]);
});

test('an own wave interval gives batches of its length, and listeners outlive Init and rebuilds', async () => {
  const { capture, rec, id } = await open();
  const dir = tempFolder();
  assert.strictEqual(capture.Init(dir, 16000, 1), true);
  capture.SetWaveInterval(50);
  assert.strictEqual(capture.Init(dir, 16000, 1), true);
  assert.strictEqual(capture.Start(1, '', 0), true);
  await push(id, 200);
  assert.deepStrictEqual(rec.events.map((e) => e[0] === 'wave' ? `wave#${e[1]}:${e[2].length}` : `chunk#${e[2]}`),
    ['wave#0:5', 'wave#1:5', 'wave#2:5', 'wave#3:5', 'chunk#0']);
});

test('an interval too long for 32 bits of bytes saturates: a shorter recording is one chunk or one wave batch', async () => {
  // 16000 Hz mono takes 32 bytes a millisecond: 2^27 ms is the first span beyond 32 bits.
  const cases = [[2 ** 27 - 1, 2 ** 32 - 32], [2 ** 27, 2 ** 32 - 1], [2 ** 27 + 1, 2 ** 32 - 1],
    [2 ** 27 + 10, 2 ** 32 - 1], [1e9, 2 ** 32 - 1], [2 ** 31 - 1, 2 ** 32 - 1]];
  for (const [ms, bytes] of cases) {
    for (const setter of ['SetChunkInterval', 'SetWaveInterval']) {
      const what = `${setter}(${ms})`;
      const { capture, rec, id } = await open();
      capture[setter](ms);
      assert.strictEqual(capture.Init(tempFolder(), 16000, 1), true);
      assert.strictEqual(capture.Start(1, '', 0), true);
      await push(id, 550);
      capture.Stop();
      await settle();
      const chunks = rec.chunks().map((c) => [c[1], c[4], c[7]]);
      const waves = rec.waves().map(([index, values]) => [index, values.length]);
      if (setter === 'SetChunkInterval') {
        assert.ok(lines('INFO').includes(`Start: 分片已启用, interval=${ms}ms, interval_bytes=${bytes}`), what);
        assert.deepStrictEqual([chunks, waves], [[[0, 550, 1]], [[0, 55]]], what);
      } else {
        assert.ok(lines('INFO').includes(`Start: 声纹独立间隔已启用, wave_interval=${ms}ms, wave_interval_bytes=${bytes}`), what);
        assert.deepStrictEqual([chunks, waves], [[[0, 200, 0], [1, 200, 0], [2, 150, 1]], [[0, 55]]], what);
      }
    }
  }
});

test('Reset and Stop log their lines, and Reset also stops the capture object', async () => {
  const { capture, rec, id } = await open();
  assert.strictEqual(capture.Init(tempFolder(), 16000, 1), true);
  assert.strictEqual(capture.Start(1, '', 0), true);
  await push(id, 100);
  te.clearJournal();
  log.length = 0;
  capture.Reset();
  await settle();
  assert.deepStrictEqual(calls(), ['Capture.Stop()']);
  assert.deepStrictEqual([lines('INFO')[0], lines('INFO').slice(-1)[0]], ['Reset: 重置状态', 'Reset: 完成']);
  assert.deepStrictEqual(rec.chunks().map((c) => [c[1], c[4], c[7]]), [[0, 100, 1]]);

  assert.strictEqual(capture.Start(1, '', 0), true);
  log.length = 0;
  capture.Stop();
  await settle();
  // An object of an earlier test that the collector ends now logs its chunk engine's Stop lines
  // under the same tag, so only this object's own first and last lines are looked for.
  const stops = lines('INFO').filter((l) => l.startsWith('Stop: '));
  assert.strictEqual(stops[0], 'Stop: 停止采集和分片处理');
  assert.ok(stops.indexOf('Stop: 完成') > 0, stops.join('\n'));
  assert.deepStrictEqual(lines('DEBUG').filter((l) => l.startsWith('Stop: ')), ['Stop: StreamCapture 已停止', 'Stop: AudioCapture 已停止']);
  assert.deepStrictEqual(rec.chunks().map((c) => [c[1], c[7]]), [[0, 1], [0, 1]]);
});

test('each device event gives two ERROR lines and one OnDeviceEvent, also after Stop', async () => {
  const { capture, rec, id } = await open();
  assert.strictEqual(capture.Init(tempFolder(), 16000, 1), true);
  assert.strictEqual(capture.Start(1, '', 0), true);
  te.pushDeviceEvent(id, 3, 1);
  await settle();
  capture.Stop();
  te.pushDeviceEvent(id, 7, 0);
  await settle();
  assert.deepStrictEqual(rec.events.filter((e) => e[0] === 'device'), [['device', 3, 1], ['device', 7, 0]]);
  assert.deepStrictEqual(lines('ERROR'), [
    'AudioDeviceEvent: event=3, is_input=1', 'OnDeviceEvent: event=3, is_input=1',
    'AudioDeviceEvent: event=7, is_input=0', 'OnDeviceEvent: event=7, is_input=0']);
});
