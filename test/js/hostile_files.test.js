'use strict';
// Hostile files and exhausted resources, from JavaScript: names in the output folder that are
// links or FIFOs, FIFOs and devices as the file to record to or to play, a WAV header that
// claims 4 GB, and engine threads that cannot be made. Each call returns at once with its usual
// result and failure line, nothing is written through a link, and the process goes on.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const {
  load, addonFolder, testEnginePath, hooksKey, settled, until, logBook, tempFolder, wavBytes, mustCall, failureOf,
} = require('./helpers');
const { speechPcm, recordEvents } = require('./stream_fixtures');

process.env.VELTRANE_CAPTURE_SOURCE = 'silence';
process.env.VELTRANE_PACE = 'fast';
process.env.VELTRANE_RENDER_SINK = 'null';

const posix = process.platform !== 'win32';
const noFifos = !posix && 'FIFOs and symbolic links are POSIX files';
const levels = ['DEBUG', 'INFO', 'WARN', 'ERROR'];

// The WARN and ERROR records of one copy of the addon as "LEVEL [tag] message".
const warnings = (addon, engine) => logBook(addon, {
  keep: (level) => level >= 2, format: (level, tag, message) => `${levels[level]} [${tag}] ${message}`, engine,
});

// The reference engine beside the test build, and the scriptable test engine beside a copy.
const ref = load();
const refLog = warnings(ref);
const scripted = require(addonFolder(testEnginePath).addon);
const te = scripted[hooksKey].openTestEngine();
const scriptedLog = warnings(scripted, te);

function mkfifo(file) {
  const result = spawnSync('mkfifo', [file]);
  assert.strictEqual(result.status, 0, String(result.stderr));
  return file;
}

// A file outside the folders under test that no write may reach.
function victimFile() {
  const file = path.join(tempFolder('voice-victim-'), 'victim.txt');
  fs.writeFileSync(file, 'keep me');
  return file;
}

// Plays `file` as `fileType`, expecting `ends` ends of playback (0: a failed Init); resolves
// with the duration once it has ended.
async function play(t, file, fileType, ends = 0) {
  const render = new ref.NodeIAudioRender();
  const ended = mustCall(t, () => {}, ends);
  render.AddAudioRenderListener(new ref.NodeIAudioRenderListener({ OnPlayEnd: ended }));
  assert.strictEqual(render.Init(file, fileType), true);
  const { duration } = await settled(render.GetDuration());
  render.RenderStart();
  if (ends) await until(() => ended.calls === ends, 'the end of playback');
  await settled(render.GetDuration());
  return duration;
}

test('a link or a FIFO planted as a chunk name: that chunk fails with its open line, nothing goes through, and the recording goes on',
  { skip: noFifos, timeout: 30000 }, async () => {
  const victim = victimFile();
  const cases = [
    ['a symbolic link to a file elsewhere', (name) => fs.symlinkSync(victim, name), 'errno=40(Too many levels of symbolic links)'],
    ['a FIFO', mkfifo, 'errno=6(No such device or address)'],
  ];
  for (const [what, plant, refusal] of cases) {
    const dir = tempFolder('voice-planted-');
    const chunk0 = path.join(dir, 'chunk_0000.silk');
    plant(chunk0);
    const capture = new scripted.NodeIStreamCapture();
    const rec = recordEvents(scripted).attach(capture);
    assert.strictEqual(capture.Init(dir, 16000, 1), true);
    assert.strictEqual(capture.Start(1, '', 0), true, what);
    const id = te.latestObject(1);
    const pcm = speechPcm(300);
    for (let at = 0; at < pcm.length; at += 320) te.pushPcm(id, pcm.subarray(at, at + 320));
    await scriptedLog.settle();
    capture.Stop();
    await until(() => rec.chunks().length === 1, 'the last chunk');
    const lines = await scriptedLog.take();
    // Every buffer tries the name again and is refused; so is Stop's placeholder.
    assert.deepStrictEqual([...new Set(lines)], [
      `ERROR [StreamCapture] OpenChunkFile: 打开文件失败, 路径=${chunk0}, ${refusal}`,
      `ERROR [StreamCapture] WritePlaceholderFile: 打开文件失败, 路径=${chunk0}, ${refusal}`,
    ], what);
    assert.strictEqual(lines.length, 31, what);
    assert.deepStrictEqual(rec.chunks().map((c) => c.slice(1)), [[0, 0, 0, 0, 300, 300, 1]], what);
    assert.strictEqual(fs.readFileSync(victim, 'utf8'), 'keep me', what);
    const planted = fs.lstatSync(chunk0);
    assert.ok(planted.isSymbolicLink() || planted.isFIFO(), what);

    // Once the name is free again, the same object records into it.
    fs.rmSync(chunk0);
    assert.strictEqual(capture.Start(1, '', 0), true, what);
    for (let at = 0; at < pcm.length; at += 320) te.pushPcm(te.latestObject(1), pcm.subarray(at, at + 320));
    await scriptedLog.settle();
    capture.Stop();
    await until(() => rec.chunks().length === 2, 'the second recording');
    assert.deepStrictEqual(await scriptedLog.take(), [], what);
    assert.strictEqual(rec.chunks()[1][3], fs.statSync(chunk0).size, what);
    assert.ok(fs.statSync(chunk0).size > 10, what);
  }
});

test('a FIFO, a device or a link as the file to record to or to play: each call returns at once with its failure',
  { skip: noFifos, timeout: 30000 }, async (t) => {
  const dir = tempFolder('voice-hostile-');
  const fifo = mkfifo(path.join(dir, 'fifo'));
  const victim = victimFile();
  const link = path.join(dir, 'link.wav');
  fs.symlinkSync(victim, link);
  const E_FAIL = 'hr=0x80004005 (E_FAIL)';
  const record = (file, fileType) => {
    const capture = new ref.NodeIAudioCapture();
    assert.strictEqual(capture.Init(1, 16000, 1, file, fileType), true);
    return capture.CaptureStart();
  };
  const stream = (file, fileType) => {
    const capture = new ref.NodeIStreamCapture();
    assert.strictEqual(capture.Init(tempFolder('voice-hostile-stream-'), 16000, 1), true);
    return capture.Start(1, file, fileType);
  };
  const cases = [
    // [what, call, its result, its failure line]
    ['a FIFO as the WAV recording', () => record(fifo, 0), false, `[AudioCapture] CaptureStart: capture_->Start 失败, ${E_FAIL}`],
    ['a FIFO as the SILK recording', () => record(fifo, 1), false, `[AudioCapture] CaptureStart: capture_->Start 失败, ${E_FAIL}`],
    ['a link as the WAV recording', () => record(link, 0), false, `[AudioCapture] CaptureStart: capture_->Start 失败, ${E_FAIL}`],
    ['a FIFO as the whole stream recording', () => stream(fifo, 0), false, `[StreamCapture] Start: 采集启动失败, ${E_FAIL}`],
    ['a link as the whole stream recording', () => stream(link, 1), false, `[StreamCapture] Start: 采集启动失败, ${E_FAIL}`],
    ['a FIFO played as WAV', () => play(t, fifo, 0), 0, `[AudioRender] HandleInit: InitFromFile 失败, ${E_FAIL}, fileType=0`],
    ['a FIFO played as SILK', () => play(t, fifo, 1), 0, `[AudioRender] HandleInit: InitFromFile 失败, ${E_FAIL}, fileType=1`],
    ['/dev/zero played as WAV', () => play(t, '/dev/zero', 0), 0, `[AudioRender] HandleInit: InitFromFile 失败, ${E_FAIL}, fileType=0`],
  ];
  await refLog.take();
  for (const [what, call, result, line] of cases) {
    assert.strictEqual(await call(), result, what);
    const lines = await refLog.take();
    assert.deepStrictEqual(lines.filter((l) => l.startsWith('ERROR')).map(failureOf), [failureOf(`ERROR ${line}`)], what);
  }
  assert.strictEqual(fs.readFileSync(victim, 'utf8'), 'keep me');
  assert.ok(fs.lstatSync(link).isSymbolicLink());
  assert.ok(fs.lstatSync(fifo).isFIFO());
});

test('a WAV header that claims 4 GB plays the samples that are there', { timeout: 30000 }, async (t) => {
  const pcm = speechPcm(250);
  const bytes = wavBytes(pcm);
  bytes.writeUInt32LE(0xFFFFFFFF, 4);
  bytes.writeUInt32LE(0xFFFFFFFF, 40);
  const file = path.join(tempFolder('voice-claims-'), 'claims.wav');
  fs.writeFileSync(file, bytes);
  assert.strictEqual(await play(t, file, 0, 1), 250);
  assert.deepStrictEqual(await refLog.take(), []);
});

test('engine threads that cannot be made: each family fails its call with its line, and the process goes on',
  { timeout: 30000 }, async (t) => {
  const wav = path.join(tempFolder('voice-threads-'), 'tone.wav');
  fs.writeFileSync(wav, wavBytes(speechPcm(100)));
  const E_OUTOFMEMORY = 'hr=0x8007000E (E_OUTOFMEMORY)';
  const dir = tempFolder('voice-threads-stream-');
  const capture = new ref.NodeIAudioCapture();
  assert.strictEqual(capture.Init(1, 16000, 1, path.join(dir, 'out.wav'), 0), true);
  const stream = new ref.NodeIStreamCapture();
  assert.strictEqual(stream.Init(dir, 16000, 1), true);
  const rec = recordEvents(ref).attach(stream);
  await refLog.take();

  process.env.VELTRANE_MAX_THREADS = '0';
  try {
    assert.strictEqual(await play(t, wav, 0), 0);
    assert.strictEqual(capture.CaptureStart(), false);
    assert.strictEqual(stream.Start(1, '', 0), false);
  } finally {
    delete process.env.VELTRANE_MAX_THREADS;
  }
  assert.deepStrictEqual((await refLog.take()).filter((l) => l.startsWith('ERROR')).map(failureOf), [
    `ERROR [AudioRender] HandleInit: CreateInstance 失败, ${E_OUTOFMEMORY}`,
    `ERROR [AudioCapture] CaptureStart: capture_->Start 失败, ${E_OUTOFMEMORY}`,
    `ERROR [StreamCapture] Start: 采集启动失败, ${E_OUTOFMEMORY}`,
  ].map(failureOf));

  // With threads to be had again, the same objects record and a new one plays.
  assert.strictEqual(await play(t, wav, 0, 1), 100);
  assert.strictEqual(capture.CaptureStart(), true);
  await until(() => fs.statSync(path.join(dir, 'out.wav')).size > 44, 'recorded samples');
  capture.CaptureStop();
  assert.strictEqual(stream.Start(1, '', 0), true);
  await until(() => fs.existsSync(path.join(dir, 'chunk_0001.silk')), 'a second chunk');
  stream.Stop();
  await until(() => rec.chunks().some((c) => c[7] === 1), 'the last chunk');
  assert.deepStrictEqual(await refLog.take(), []);
});
