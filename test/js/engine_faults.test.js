'use strict';
// Engine faults through the scriptable test engine: every engine operation failing in turn for
// each family (its ERROR lines, what the caller gets, nothing left alive once the objects are
// collected), a device lost in the middle of a recording, and PCM that comes after Stop.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const {
  addonFolder, testEnginePath, hooksKey, settled, until, logBook, failureOf, collectUntil,
} = require('./helpers');
const { speechPcm, tempFolder, silkFrameCount, recordEvents } = require('./stream_fixtures');

const addon = require(addonFolder(testEnginePath).addon);
const hook = addon[hooksKey];
const te = hook.openTestEngine();
const E_FAIL = 0x80004005 | 0;
const FAILED = 'hr=0x80004005 (E_FAIL)';
const KINDS = [0, 1, 2];

// ERROR records of the three families' tags, in order, as "tag: message".
const book = logBook(addon, {
  keep: (level) => level === 3, format: (level, tag, message) => `${tag}: ${message}`, engine: te, level: 0,
});
const errors = book.lines;
const settle = () => book.settle();

// Collects garbage until the test engine has no object alive.
async function leftAlive() {
  await collectUntil(() => KINDS.every((k) => te.liveObjects(k) === 0), 'engine objects to be released');
}

// One folder for the whole file, with a fresh subfolder per recording.
const root = tempFolder();
const freshFolder = () => fs.mkdtempSync(path.join(root, 'rec-'));

const pushSpeech = (id, ms) => {
  const pcm = speechPcm(ms);
  for (let at = 0; at < pcm.length; at += 320) te.pushPcm(id, pcm.subarray(at, at + 320));
};

// Each family's whole use, returning what the caller saw. The engine answers with a wave buffer
// of two values, position 7 and duration 900 when nothing fails.
const families = {
  async AudioCapture() {
    const capture = new addon.NodeIAudioCapture();
    const init = capture.Init(1, 16000, 1, 'a.silk', 1);
    const start = capture.CaptureStart();
    const wave = await settled(capture.GetWaveBuffer());
    capture.CaptureStop();
    return { init, start, wave: wave.size };
  },
  async AudioRender() {
    const render = new addon.NodeIAudioRender();
    render.AddAudioRenderListener(new addon.NodeIAudioRenderListener({}));
    const init = render.Init('a.wav', 0);
    render.SetVolume(0.5);
    render.SetCurrentPosition(10);
    render.RenderStart();
    render.RenderPause();
    const position = (await settled(render.GetCurrentPosition())).currentPosition;
    const duration = (await settled(render.GetDuration())).duration;
    render.RenderStop();
    await settled(render.GetDuration());
    return { init, position, duration };
  },
  async StreamCapture() {
    const dir = freshFolder();
    const capture = new addon.NodeIStreamCapture();
    const rec = recordEvents(addon).attach(capture);
    const init = capture.Init(dir, 16000, 1);
    const start = capture.Start(1, path.join(dir, 'whole.wav'), 0);
    pushSpeech(te.latestObject(1), 300);
    await settle();
    capture.Stop();
    await settle();
    return { init, start, chunks: rec.chunks().length };
  },
};

const captureDown = ['AudioCapture: Init: capture_ 为空, 跳过', 'AudioCapture: CaptureStart: capture_ 为空',
  'AudioCapture: CaptureStop: capture_ 为空'];
const captureOk = { init: true, start: true, wave: 2 };
const renderOk = { init: true, position: 7, duration: 900 };
const renderNoEngine = { init: true, position: 0, duration: 0 };
const streamOk = { init: true, start: true, chunks: 2 };
const streamFailed = { init: true, start: false, chunks: 0 };
const streamInvalid = /^StreamCapture: Start: capture_=(\(nil\)|0+), sc_=\S+, 实例无效$/;

// [family, failing operation, ERROR lines (a RegExp matches one whole line), what the caller saw].
const cases = [
  ['AudioCapture', 'DllGetClassObject', [`AudioCapture: DllGetClassObject 失败, ${FAILED}`, ...captureDown],
    { init: false, start: false, wave: 0 }],
  ['AudioCapture', 'Factory.CreateInstance', [`AudioCapture: CreateInstance 失败, ${FAILED}`, ...captureDown],
    { init: false, start: false, wave: 0 }],
  ['AudioCapture', 'Capture.Init', [`AudioCapture: Init: capture_->Init 失败, ${FAILED}, is_input=1`],
    { ...captureOk, init: false }],
  ['AudioCapture', 'Capture.SetOutputFormat',
    [`AudioCapture: Init: SetOutputFormat 失败, ${FAILED}, sample=16000, channel=1`], { ...captureOk, init: false }],
  ['AudioCapture', 'Capture.SetOutPutFile',
    [`AudioCapture: Init: SetOutPutFile(silk) 失败, ${FAILED}, filePath=a.silk`], { ...captureOk, init: false }],
  ['AudioCapture', 'Capture.SetCallBack', [], captureOk],
  ['AudioCapture', 'Capture.Start', [`AudioCapture: CaptureStart: capture_->Start 失败, ${FAILED}`],
    { ...captureOk, start: false }],
  ['AudioCapture', 'Capture.Stop', [], captureOk],
  ['AudioCapture', 'Capture.GetWaveBuffer', [], { ...captureOk, wave: 0 }],

  ['AudioRender', 'DllGetClassObject', [`AudioRender: DllGetClassObject 失败, ${FAILED}`, 'AudioRender: Init: loop_ 为空'],
    { ...renderNoEngine, init: false }],
  ['AudioRender', 'Factory.CreateInstance', [`AudioRender: HandleInit: CreateInstance 失败, ${FAILED}`], renderNoEngine],
  ['AudioRender', 'Render.InitFromFile', [`AudioRender: HandleInit: InitFromFile 失败, ${FAILED}, fileType=0`],
    renderNoEngine],
  ...['SetCallBack', 'SetVolume', 'SetCurrentPosition', 'Start', 'Pause', 'Stop'].map((op) =>
    ['AudioRender', `Render.${op}`, [], renderOk]),
  ['AudioRender', 'Render.GetCurrentPosition', [], { ...renderOk, position: 0 }],
  ['AudioRender', 'Render.GetDuration', [], { ...renderOk, duration: 0 }],

  ['StreamCapture', 'DllGetClassObject', [`StreamCapture: DllGetClassObject 失败, ${FAILED}`, streamInvalid],
    streamFailed],
  ['StreamCapture', 'Factory.CreateInstance', [`StreamCapture: CreateInstance 失败, ${FAILED}`, streamInvalid],
    streamFailed],
  ['StreamCapture', 'Capture.Init', [`StreamCapture: Start: AudioCapture Init 失败, ${FAILED}, isInput=1`],
    streamFailed],
  ['StreamCapture', 'Capture.SetOutputFormat',
    [`StreamCapture: Start: SetOutputFormat 失败, ${FAILED}, sample_rate=16000, channel=1`], streamFailed],
  ['StreamCapture', 'Capture.SetOutPutFile',
    [/^StreamCapture: Start: …, hr=0x80004005 \(E_FAIL\), filePath=.*whole\.wav, fileType=0$/],
    streamFailed],
  ['StreamCapture', 'Capture.AttachCallBack', [`StreamCapture: Start: StreamCapture_Bindcapture 失败, ${FAILED}`],
    streamFailed],
  ['StreamCapture', 'Capture.Start', [`StreamCapture: Start: 采集启动失败, ${FAILED}`], streamFailed],
  ['StreamCapture', 'Capture.Stop', [], streamOk],
  ['StreamCapture', 'Capture.SetCallBack', [], streamOk],
];

test('every engine operation failing in turn gives its ERROR lines and result, and leaves nothing alive', async () => {
  for (const [family, op, lines, result] of cases) {
    const name = `${family} with ${op} failing`;
    await leftAlive();
    te.reset();
    te.setWaveBuffer(Uint8Array.of(3, 4));
    te.setPosition(7);
    te.setDuration(900);
    await settle();
    errors.length = 0;
    te.setResult(op, E_FAIL);
    assert.deepStrictEqual(await families[family](), result, name);
    te.clearResult(op);
    await settle();
    assert.strictEqual(errors.length, lines.length, `${name}:\n${errors.join('\n')}`);
    lines.forEach((line, i) => {
      if (line instanceof RegExp) assert.match(failureOf(errors[i]), line, name);
      else assert.strictEqual(failureOf(errors[i]), failureOf(line), name);
    });
    await leftAlive();
  }
});

test('a device lost in the middle of a stream capture: the event arrives and the chunks decode whole', async () => {
  await leftAlive();
  te.reset();
  const dir = freshFolder();
  const capture = new addon.NodeIStreamCapture();
  const rec = recordEvents(addon);
  // The app stops the recording when the device goes, as one would.
  const device = new addon.NodeIStreamDeviceEventListener({
    OnDeviceEvent(event, isInput) { rec.events.push(['device', event, isInput]); capture.Stop(); },
  });
  capture.SetChunkListener(rec.chunk);
  capture.SetWaveListener(rec.wave);
  capture.SetDeviceEventListener(device);
  assert.strictEqual(capture.Init(dir, 16000, 1), true);
  assert.strictEqual(capture.Start(1, '', 0), true);
  const id = te.latestObject(1);
  pushSpeech(id, 330);
  te.pushDeviceEvent(id, 1, 1);
  await settle();
  await until(() => rec.chunks().some((c) => c[7] === 1), 'the last chunk');
  assert.deepStrictEqual(rec.events.map((e) => (e[0] === 'chunk' ? `chunk#${e[2]}:${e[8]}` : e[0])),
    ['chunk#0:0', 'wave', 'device', 'chunk#1:1', 'wave']);
  const chunks = rec.chunks();
  for (const [file, , , size] of chunks) assert.strictEqual(fs.statSync(file).size, size, file);
  assert.deepStrictEqual(chunks.map((c) => [c[4], c[5], c[6]]), [[200, 0, 200], [130, 200, 330]]);
  // 330 ms make 17 frames of 20 ms, the last one padded.
  assert.strictEqual(silkFrameCount(Buffer.concat(chunks.map((c) => fs.readFileSync(c[0])))), 17);
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['chunk_0000.silk', 'chunk_0001.silk']);
});

test('a device lost in the middle of a recording reaches the listener once and the recording stops', async () => {
  await leftAlive();
  te.reset();
  const capture = new addon.NodeIAudioCapture();
  let calls = 0;
  const device = new addon.NodeIStreamDeviceEventListener({
    OnDeviceEvent(event, isInput) { calls++; assert.deepStrictEqual([event, isInput], [1, 1]); capture.CaptureStop(); },
  });
  capture.SetDeviceEventListener(device);
  assert.strictEqual(capture.Init(1, 16000, 1, 'a.wav', 0), true);
  assert.strictEqual(capture.CaptureStart(), true);
  const id = te.latestObject(1);
  pushSpeech(id, 100);
  te.pushDeviceEvent(id, 1, 1);
  await settle();
  assert.strictEqual(calls, 1);
  const journal = te.journal().split('\n');
  assert.ok(journal.indexOf('Capture#1.Stop()') > journal.indexOf('Capture#1.Start()'), journal.join('\n'));
});

test('PCM delivered after Stop is ignored: no chunk, no wave, no file, and the next Start begins at chunk 0', async () => {
  await leftAlive();
  te.reset();
  const dir = freshFolder();
  const capture = new addon.NodeIStreamCapture();
  const rec = recordEvents(addon).attach(capture);
  assert.strictEqual(capture.Init(dir, 16000, 1), true);
  assert.strictEqual(capture.Start(1, '', 0), true);
  const id = te.latestObject(1);
  pushSpeech(id, 250);
  await settle();
  capture.Stop();
  await settle();
  const before = { events: rec.events.length, files: fs.readdirSync(dir).sort() };
  assert.deepStrictEqual(before.files, ['chunk_0000.silk', 'chunk_0001.silk']);
  pushSpeech(id, 500);
  await settle();
  assert.deepStrictEqual({ events: rec.events.length, files: fs.readdirSync(dir).sort() }, before);
  // The recording object, with the same PCM after a new Start, begins afresh.
  assert.strictEqual(capture.Start(1, '', 0), true);
  pushSpeech(id, 200);
  await settle();
  assert.deepStrictEqual(rec.chunks().slice(before.events / 2).map((c) => [c[1], c[2], c[7]]), [[0, 0, 0]]);
  capture.Stop();
  await settle();
});
