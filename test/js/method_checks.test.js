'use strict';
// What every method of the three object classes checks before it does anything: its argument
// count and the object it is called on, each failure with its own text. One table lists every
// method with arguments it accepts; each class's own tests cover what its arguments must be.
const test = require('node:test');
const assert = require('node:assert');
const { load } = require('./helpers');

const addon = load();
// Deno's Node-API counts a class called without `new` as a construct call: that row does not
// run there.
const nodeApiChecks = !process.versions.deno;

const chunk = new addon.NodeIStreamChunkListener({});
const wave = new addon.NodeIStreamWaveListener({});
const device = new addon.NodeIStreamDeviceEventListener({});

// [class, its native interface, [method, arguments it accepts, its count text]]. The render
// texts say "needs 1 arguments" word for word: callers match on them.
const classes = [
  ['NodeIAudioCapture', 'IAudioAddonCapture', [
    ['Init', [1, 16000, 1, 'a.wav', 0], 'needs 5 arguments'],
    ['CaptureStart', [], 'needs 0 arguments'],
    ['CaptureStop', [], 'needs 0 arguments'],
    ['GetWaveBuffer', [], 'needs 0 arguments'],
    ['HasMicrophone', [], 'needs 0 arguments'],
    ['SetDeviceEventListener', [device], 'needs 1 argument'],
  ]],
  ['NodeIAudioRender', 'IAudioAddonRender', [
    ['AddAudioRenderListener', [null], 'needs 1 arguments'],
    ['RemoveAudioRenderListener', [null], 'needs 1 arguments'],
    ['Init', ['a.wav', 0], 'needs 2 arguments'],
    ['RenderStart', [], 'needs 0 arguments'],
    ['RenderPause', [], 'needs 0 arguments'],
    ['RenderStop', [], 'needs 0 arguments'],
    ['SetVolume', [0.5], 'needs 1 arguments'],
    ['SetCurrentPosition', [0], 'needs 1 arguments'],
    ['GetCurrentPosition', [], 'needs 0 arguments'],
    ['GetDuration', [], 'needs 0 arguments'],
  ]],
  ['NodeIStreamCapture', 'IAudioAddonStreamCapture', [
    ['Init', ['x', 16000, 1], 'needs 3 arguments'],
    ['SetChunkListener', [chunk], 'needs 1 argument'],
    ['SetWaveListener', [wave], 'needs 1 argument'],
    ['SetDeviceEventListener', [device], 'needs 1 argument'],
    ['SetChunkInterval', [200], 'needs 1 argument'],
    ['SetWaveInterval', [100], 'needs 1 argument'],
    ['Start', [1, '', 0], 'needs 3 arguments'],
    ['Stop', [], 'needs 0 arguments'],
    ['Reset', [], 'needs 0 arguments'],
  ]],
];

// Objects that are not of the class: a plain one, a number, and wrappers of other classes.
const strangers = [{}, 42, chunk, new addon.NodeIAudioRenderListener({})];

function throwsError(call, message) {
  assert.throws(call, (err) => err.constructor === Error && err.message === message, message);
}

for (const [name, iface, methods] of classes) {
  test(`${name}: each method checks its count and its object, with its own text`, () => {
    const Class = addon[name];
    const object = new Class();
    if (nodeApiChecks) throwsError(() => Class(), `${name} function can only be called as constructor (use New)`);
    // The table lists every method, in the prototype's order, each named after itself.
    const own = Object.getOwnPropertyNames(Class.prototype).filter((n) => n !== 'constructor');
    assert.deepStrictEqual(own, [...methods.map(([method]) => method), 'isNull']);
    for (const method of own) assert.strictEqual(Class.prototype[method].name, method);
    for (const [method, args, count] of methods) {
      const countText = `${name}::${method} ${count}`;
      throwsError(() => object[method](...args, undefined), countText);  // an undefined counts too
      if (args.length > 0) throwsError(() => object[method](...args.slice(1)), countText);
      const notValid = `${name}::${method} : implementation of ${iface} is not valid`;
      for (const self of strangers) throwsError(() => Class.prototype[method].call(self, ...args), notValid);
    }
  });
}
