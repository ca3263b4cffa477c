'use strict';
// NodeIAudioCapture's surface: the errors of its listener argument, conversions, isNull and the
// wave buffer's promise (every method's count and object checks are in method_checks.test.js).
const test = require('node:test');
const assert = require('node:assert');
const { load, hooks, settled, drained, turns, mustNotCall } = require('./helpers');

const addon = load();
const { NodeIAudioCapture, NodeIStreamDeviceEventListener, NodeIStreamWaveListener } = addon;
const proto = NodeIAudioCapture.prototype;

// Asserts that `call` throws a plain Error (never a TypeError) with exactly `message`.
function throwsError(call, message, what = message) {
  assert.throws(call, (err) => err.constructor === Error && err.message === message, what);
}

test('the constructor ignores its arguments and attaches a native object', () => {
  const capture = new NodeIAudioCapture(1, 'two', {});
  assert.ok(capture instanceof NodeIAudioCapture);
  assert.strictEqual(capture.isNull(), false);
  assert.strictEqual(capture.isNull(1, 2, 3), false);  // isNull checks no count
});

const setListener = 'NodeIAudioCapture::SetDeviceEventListener';
const device = new NodeIStreamDeviceEventListener({});

// The errors of the listener argument: [what, call, message].
const errors = [
  // Counts and the object a method is called on: method_checks.test.js.
  ['SetDeviceEventListener(null)', (c) => c.SetDeviceEventListener(null), `${setListener} argument must be an object`],
  ['SetDeviceEventListener(undefined)', (c) => c.SetDeviceEventListener(undefined), `${setListener} argument must be an object`],
  ['SetDeviceEventListener(7)', (c) => c.SetDeviceEventListener(7), `${setListener} argument must be an object`],
  ['SetDeviceEventListener(plain object)', (c) => c.SetDeviceEventListener({ OnDeviceEvent() {} }), `${setListener} : listener is not valid`],
  ['SetDeviceEventListener(function)', (c) => c.SetDeviceEventListener(() => {}), `${setListener} : listener is not valid`],
  ['SetDeviceEventListener(wave listener)', (c) => c.SetDeviceEventListener(new NodeIStreamWaveListener({})), `${setListener} : listener is not valid`],
  ['SetDeviceEventListener(capture object)', (c) => c.SetDeviceEventListener(c), `${setListener} : listener is not valid`],
  // The listener is checked before the object it is set on.
  ['SetDeviceEventListener(plain object) on another object', () => proto.SetDeviceEventListener.call({}, {}), `${setListener} : listener is not valid`],
];

test('every error of the listener argument has its exact text', () => {
  const capture = new NodeIAudioCapture();
  for (const [what, call, message] of errors) {
    throwsError(() => call(capture), message, what);
  }
});

test('arguments are converted before the native object is looked up', () => {
  const capture = new NodeIAudioCapture();
  const typeErrors = [
    ['a string for is_input', (self) => proto.Init.call(self, '1', 16000, 1, 'a.wav', 0)],
    ['a string for sample', (self) => proto.Init.call(self, 1, '16000', 1, 'a.wav', 0)],
    ['null for channel', (self) => proto.Init.call(self, 1, 16000, null, 'a.wav', 0)],
    ['a number for filePath', (self) => proto.Init.call(self, 1, 16000, 1, 5, 0)],
    ['an object for fileType', (self) => proto.Init.call(self, 1, 16000, 1, 'a.wav', {})],
  ];
  for (const [what, call] of typeErrors) {
    // The same TypeError on a real object and on one that would fail the look-up.
    for (const self of [capture, {}]) assert.throws(() => call(self), TypeError, what);
  }
});

test('isNull is true for anything but a NodeIAudioCapture', () => {
  for (const self of [{}, device, new NodeIStreamWaveListener({}), 5, undefined]) {
    assert.strictEqual(proto.isNull.call(self), true);
  }
});

test('GetWaveBuffer that throws leaves no promise behind to settle later', async (t) => {
  const rejected = mustNotCall(t);
  process.on('unhandledRejection', rejected);
  t.after(() => process.off('unhandledRejection', rejected));
  throwsError(() => new NodeIAudioCapture().GetWaveBuffer(1), 'NodeIAudioCapture::GetWaveBuffer needs 0 arguments');
  // The look-up of the object fails after the promise's result was made: it is dropped.
  throwsError(() => proto.GetWaveBuffer.call({}),
    'NodeIAudioCapture::GetWaveBuffer : implementation of IAudioAddonCapture is not valid');
  // A dropped result settles on a later turn; by this marker behind it, a rejection would have
  // been reported.
  await drained(hooks(addon));
  await turns();
});

test('a NodeIStreamDeviceEventListener is accepted, also one implemented by a function', () => {
  const capture = new NodeIAudioCapture();
  assert.strictEqual(capture.SetDeviceEventListener(device), undefined);
  assert.strictEqual(capture.SetDeviceEventListener(new NodeIStreamDeviceEventListener(() => {})), undefined);
});

test('a recording that was never started has an empty wave buffer', async () => {
  const capture = new NodeIAudioCapture();
  const promise = capture.GetWaveBuffer();
  assert.ok(promise instanceof Promise);
  const result = await settled(promise);
  assert.deepStrictEqual(Object.keys(result), ['buffer', 'size']);
  assert.deepStrictEqual(result, { buffer: [], size: 0 });
});
