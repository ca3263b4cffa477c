'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const { load, hooksKey, buildDir } = require('./helpers');

const expected = [
  'NodeIAudioCapture', 'NodeIAudioRender', 'NodeIAudioRenderListener',
  'NodeIStreamCapture', 'NodeIStreamChunkListener', 'NodeIStreamWaveListener', 'NodeIStreamDeviceEventListener',
  'NodeIAudioLogListener', 'NodeIAudioLog',
];

test('the module publishes its exports in order and nothing else', () => {
  const addon = load();
  assert.deepStrictEqual(Object.getOwnPropertyNames(addon), expected);
  for (const name of expected.slice(0, -1)) {
    assert.strictEqual(typeof addon[name], 'function', name);
    assert.strictEqual(addon[name].name, name);
  }
  assert.strictEqual(typeof addon.NodeIAudioLog, 'object');
});

test('NodeIAudioLog has its four functions in order, each named after its property', () => {
  const { NodeIAudioLog } = load();
  const names = ['SetLogLevel', 'GetLogLevel', 'SetTraceId', 'SetLogListener'];
  assert.deepStrictEqual(Object.keys(NodeIAudioLog), names);
  for (const name of names) assert.strictEqual(NodeIAudioLog[name].name, name);
});

test('only the test build carries the hidden hooks', () => {
  // VOICE_ADDON_SHIPPED=1: the build under test is a shipped one (a prebuild).
  if (process.env.VOICE_ADDON_SHIPPED === '1') {
    assert.strictEqual(load()[hooksKey], undefined);
    return;
  }
  assert.strictEqual(typeof load()[hooksKey], 'object');
  const shipped = path.join(buildDir, '..', 'build', 'voice_addon.node');
  if (process.platform === 'win32' || !fs.existsSync(shipped)) return;  // the shipped build is the host's
  assert.strictEqual(require(shipped)[hooksKey], undefined);
});
