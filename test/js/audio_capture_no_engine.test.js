'use strict';
// NodeIAudioCapture in a folder without an engine library: it is made all the same, reports
// the failed load, refuses to record and still answers what needs no engine.
const test = require('node:test');
const assert = require('node:assert');
const { addonFolder, settled, logBook } = require('./helpers');

const folder = addonFolder(null);
const addon = require(folder.addon);
const { NodeIAudioCapture } = addon;

const records = logBook(addon, { keep: (level, tag) => tag === 'AudioCapture', level: 0 }).lines;

test('without an engine the object is made, logs the failed load and refuses to record', async () => {
  const capture = new NodeIAudioCapture();
  assert.strictEqual(capture.isNull(), false);
  assert.strictEqual(capture.Init(1, 16000, 1, 'a.wav', 0), false);
  assert.strictEqual(capture.CaptureStart(), false);
  assert.strictEqual(capture.CaptureStop(), undefined);
  assert.strictEqual(typeof capture.HasMicrophone(), 'boolean');
  // Nothing answers the callback: the promise resolves empty on a later turn.
  const result = await settled(capture.GetWaveBuffer());
  assert.deepStrictEqual(result, { buffer: [], size: 0 });

  assert.strictEqual(records[0], 'DEBUG 构造函数: 开始加载 Veltrane 动态库');
  assert.ok(records[1].startsWith(`ERROR 加载动态库失败, path=${folder.engine}, reason: GetLastError()=126 (0x0000007E)`),
    records[1]);
  assert.deepStrictEqual(records.slice(2, 8), [
    'INFO Init: is_input=1, sample=16000, channel=1, fileType=0, filePath=a.wav',
    'ERROR Init: capture_ 为空, 跳过',
    'INFO CaptureStart: 开始录制',
    'ERROR CaptureStart: capture_ 为空',
    'INFO CaptureStop: 停止录制',
    'ERROR CaptureStop: capture_ 为空',
  ]);
  assert.strictEqual(records[8], 'INFO HasMicrophone: checking for available microphone');
  assert.ok(/^INFO HasMicrophone: found \d+ active capture device\(s\), result=(true|false)$|^ERROR HasMicrophone: /.test(records[9]),
    records[9]);
  assert.strictEqual(records.length, 10);  // GetWaveBuffer logs nothing without an engine object
});
