'use strict';
// The promise API against the scriptable test engine: device events reach the handles while
// an operation runs and not after it, and engine failures reject with the call's own text.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { addonFolder, testEnginePath, hooksKey, drained, mustCall, folderMaker } = require('./helpers');

const folder = addonFolder(testEnginePath);
const addon = require(folder.addon);
const hook = addon[hooksKey];
const te = hook.openTestEngine();
addon.NodeIAudioLog.SetLogLevel(4);
const { record, streamCapture } = require('../../lib/promises').createPromisesApi(addon);

const E_FAIL = 0x80004005 | 0;
const CAPTURE = 1;
const newFolder = folderMaker();

// Device events pushed on the engine's threads, then a wait until they have been delivered.
async function deviceEvents(id, ...events) {
  for (const [event, isInput] of events) te.pushDeviceEvent(id, event, isInput);
  te.flush();
  await drained(hook);
}

test('device events reach a recording and a stream capture while they run, and not after', async (t) => {
  te.reset();
  const file = path.join(newFolder(), 'take.wav');
  const recording = await record(file);
  const recordingDevice = mustCall(t, () => {}, 2);
  recording.on('device', recordingDevice);
  const recordId = te.latestObject(CAPTURE);
  await deviceEvents(recordId, [3, 1], [7, 0]);
  // The test engine writes no file, which stop() reports.
  await assert.rejects(recording.stop(), { message: `record: the recording stopped but ${file} was not written (the ERROR log line says why)` });
  await deviceEvents(recordId, [9, 1]);

  const capture = streamCapture(newFolder());
  const seen = [];
  capture.on('device', mustCall(t, (event) => seen.push(event), 1));
  const captureId = te.latestObject(CAPTURE);
  await deviceEvents(captureId, [3, 1]);
  await capture.stop();
  await deviceEvents(captureId, [9, 1]);
  assert.deepStrictEqual(seen, [{ event: 3, isInput: 1 }]);
});

test('an engine that refuses a step rejects the call with its text', async () => {
  const dir = newFolder();
  const file = path.join(dir, 'take.wav');
  const cases = [
    ['Capture.SetOutputFormat', () => record(file), `record: the engine refused to record ${file} at 16000 Hz with 1 channel(s) (the ERROR log line says why)`],
    ['Capture.Start', () => record(file), `record: the recording to ${file} could not start (the ERROR log line says why)`],
    ['Capture.Start', () => streamCapture(dir).stop(), `streamCapture: the recording into ${dir} could not start (the ERROR log line says why)`],
  ];
  for (const [op, call, message] of cases) {
    te.reset();
    te.setResult(op, E_FAIL);
    await assert.rejects(call(), { message }, op);
  }
  te.reset();
});
