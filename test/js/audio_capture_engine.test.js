'use strict';
// NodeIAudioCapture against the scriptable test engine: a copy of the test build lies beside
// it, so the objects made here drive the engine that the control functions script.
const test = require('node:test');
const assert = require('node:assert');
const { addonFolder, testEnginePath, hooksKey, logBook, drained: drainedOn, collectUntil: collect } = require('./helpers');

const folder = addonFolder(testEnginePath);
const addon = require(folder.addon);
const hook = addon[hooksKey];
const te = hook.openTestEngine();
const { NodeIAudioCapture, NodeIStreamDeviceEventListener } = addon;

const E_FAIL = 0x80004005 | 0;
const CAPTURE = 1;

// Every record of the tag AudioCapture, as "LEVEL message".
const records = logBook(addon, { keep: (level, tag) => tag === 'AudioCapture', level: 0 }).lines;

const drained = () => drainedOn(hook);

// The journal without reference counting.
function calls() {
  return te.journal().split('\n').filter((l) => l && !/\.(AddRef|Release)\(/.test(l));
}

// A fresh engine state, a capture object with its construction out of the journal and log.
// Earlier objects go first: the engine's numbering restarts, and a leftover object of the same
// number would take the new one's place in the engine's registry when it goes.
async function fresh() {
  await collect(() => te.liveObjects(CAPTURE) === 0, 'earlier capture objects to be released');
  te.reset();
  const capture = new NodeIAudioCapture();
  await drained();
  te.clearJournal();
  records.length = 0;
  return capture;
}

test('Init hands the mapped file type to the engine and attaches the receiver last', async () => {
  const capture = await fresh();
  assert.strictEqual(capture.Init(1, 24000, 1, '/tmp/语音 ü.silk', 1), true);
  assert.strictEqual(capture.Init(0, 16000, 2, 'b.wav', 0), true);
  assert.deepStrictEqual(calls(), [
    'Capture#1.Init(1)', 'Capture#1.SetOutputFormat(24000, 1)', 'Capture#1.SetOutPutFile("/tmp/语音 ü.silk", 2)',
    'Capture#1.SetCallBack(receiver)',
    'Capture#1.Init(0)', 'Capture#1.SetOutputFormat(16000, 2)', 'Capture#1.SetOutPutFile("b.wav", 1)',
    'Capture#1.SetCallBack(receiver)',
  ]);
});

test('a failing engine step makes Init and CaptureStart false with its ERROR line', async () => {
  const capture = await fresh();
  te.setResult('Capture.SetOutputFormat', E_FAIL);
  te.setResult('Capture.Start', E_FAIL);
  assert.strictEqual(capture.Init(1, 16000, 1, 'a.wav', 0), false);
  assert.strictEqual(capture.CaptureStart(), false);
  assert.strictEqual(capture.CaptureStop(), undefined);
  await drained();
  assert.deepStrictEqual(records.filter((r) => r.startsWith('ERROR')), [
    'ERROR Init: SetOutputFormat 失败, hr=0x80004005 (E_FAIL), sample=16000, channel=1',
    'ERROR CaptureStart: capture_->Start 失败, hr=0x80004005 (E_FAIL)',
  ]);
  assert.ok(!calls().some((c) => c.includes('SetCallBack')), 'no receiver attached');
});

test('fileType 2 stops after the engine\'s Init and SetOutputFormat, with no receiver attached', async () => {
  const capture = await fresh();
  assert.strictEqual(capture.Init(1, 16000, 1, 'a.wav', 2), false);
  assert.deepStrictEqual(calls(), ['Capture#1.Init(1)', 'Capture#1.SetOutputFormat(16000, 1)']);
  await drained();
  assert.strictEqual(records.at(-1), 'ERROR Init: 不支持的 fileType=2, 仅支持 0(wav) 和 1(silk)');
});

test('a path with a NUL character is refused before the engine sees it', async () => {
  const capture = await fresh();
  assert.strictEqual(capture.Init(1, 16000, 1, 'a.wav\0.exe', 0), false);
  assert.deepStrictEqual(calls(), []);
  await drained();
  assert.strictEqual(records.at(-1), 'ERROR Init: filePath 含有 NUL 字符, 拒绝');
});

test('GetWaveBuffer\'s promise is resolved when the method returns, with signed values', async () => {
  const cases = [
    [Uint8Array.of(0x01, 0xFF), { buffer: [1, -1], size: 2 }],
    [Uint8Array.of(0x00, 0x7F, 0x80, 0x81), { buffer: [0, 127, -128, -127], size: 4 }],
    [null, { buffer: [], size: 0 }],  // a null pointer with a length
    [new Uint8Array(0), { buffer: [], size: 0 }],
  ];
  const capture = await fresh();
  for (const [bytes, expected] of cases) {
    te.setWaveBuffer(bytes, 3);
    let result;
    capture.GetWaveBuffer().then((r) => { result = r; });
    // Only microtasks in between: no turn of the event loop, so nothing posted could have run.
    await null;
    await null;
    assert.deepStrictEqual(result, expected);
  }
  await drained();
  assert.deepStrictEqual(records, Array(2).fill('INFO GetWaveBuffer: buffer 为空或 length 为 0, 返回空数据'));
});

// A device event listener that counts its calls.
function eventListener() {
  const impl = { events: [], OnDeviceEvent(event, isInput) { this.events.push([this === impl, event, isInput]); } };
  return { impl, wrapper: new NodeIStreamDeviceEventListener(impl) };
}

test('device events reach the listener\'s OnDeviceEvent on the JavaScript thread, in order', async () => {
  const capture = await fresh();
  assert.strictEqual(capture.Init(1, 16000, 1, 'a.wav', 0), true);
  const { impl, wrapper } = eventListener();
  capture.SetDeviceEventListener(wrapper);
  const id = te.latestObject(CAPTURE);
  assert.strictEqual(te.pushDeviceEvent(id, 3, 1), 0);
  assert.strictEqual(te.pushDeviceEvent(id, -2, 0), 0);
  te.flush();
  assert.deepStrictEqual(impl.events, []);  // posted, not yet run
  await drained();
  assert.deepStrictEqual(impl.events, [[true, 3, 1], [true, -2, 0]]);
  assert.deepStrictEqual(records.filter((r) => r.startsWith('ERROR')), [
    'ERROR AudioDeviceEvent: event=3, is_input=1', 'ERROR AudioDeviceEvent: event=-2, is_input=0',
  ]);
});

test('a device event with no listener, or after the listener was collected, reaches nobody', async () => {
  const capture = await fresh();
  assert.strictEqual(capture.Init(1, 16000, 1, 'a.wav', 0), true);
  const id = te.latestObject(CAPTURE);
  te.pushDeviceEvent(id, 1, 1);
  te.flush();
  await drained();

  // The capture object holds its listener weakly: once the wrapper is collected, events stop.
  const events = [];
  let gone = false;
  const registry = new FinalizationRegistry(() => { gone = true; });
  let wrapper = (() => {
    const impl = { OnDeviceEvent(event, isInput) { events.push([event, isInput]); } };
    registry.register(impl, 'impl');  // reachable only through the wrapper's native reference
    return new NodeIStreamDeviceEventListener(impl);
  })();
  capture.SetDeviceEventListener(wrapper);
  te.pushDeviceEvent(id, 2, 1);
  te.flush();
  await drained();
  assert.deepStrictEqual(events, [[2, 1]]);
  wrapper = null;
  await collect(() => gone, 'the listener to be collected');
  te.pushDeviceEvent(id, 3, 1);
  te.flush();
  await drained();
  assert.deepStrictEqual(events, [[2, 1]]);
  assert.deepStrictEqual(records.filter((r) => r.startsWith('ERROR AudioDeviceEvent')), [1, 2, 3].map((e) => `ERROR AudioDeviceEvent: event=${e}, is_input=1`));
});

test('a collected capture object detaches from and releases its engine object', async () => {
  await collect(() => te.liveObjects(CAPTURE) === 0, 'earlier capture objects to be released');
  te.reset();
  let gone = false;
  const registry = new FinalizationRegistry(() => { gone = true; });
  (() => {
    const capture = new NodeIAudioCapture();
    capture.Init(1, 16000, 1, 'a.wav', 0);
    capture.SetDeviceEventListener(eventListener().wrapper);
    registry.register(capture, 'capture');
  })();
  const id = te.latestObject(CAPTURE);
  await collect(() => gone && te.liveObjects(CAPTURE) === 0, 'the capture object to be released');
  const tail = te.journal().trim().split('\n').slice(-3);
  assert.deepStrictEqual(tail, ['Capture#1.SetCallBack(null)', 'Capture#1.Release() -> 0', 'Factory#1.Release() -> 0']);
  assert.strictEqual(te.pushDeviceEvent(id, 1, 1), -1);
});
