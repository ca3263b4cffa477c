'use strict';
// record() and play() of the promise API through the reference engine: the files a recording
// leaves, playback to its end with its progress, the handles' controls, refusals and signals.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { load, until, wavBytes, folderMaker } = require('./helpers');
const { speechPcm, silkFrameCount } = require('./stream_fixtures');
const { writeTone } = require('./audio_render_fixtures');

// Playback at the pace of a device into nothing; the recordings below read their source and
// pace when their object is made, which record() does before it returns.
Object.assign(process.env, { VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'realtime', VELTRANE_BUFFER_MS: '10' });

const addon = load();
addon.NodeIAudioLog.SetLogLevel(4);
const { record, play } = require('../../lib/promises').createPromisesApi(addon);

const folder = folderMaker();
const listing = (dir) => fs.readdirSync(dir).sort();

// record() with the reference engine taking its samples from `pcm`, as fast as it can.
function recordFrom(pcm, file, options) {
  const source = path.join(folder(), 'source.wav');
  fs.writeFileSync(source, wavBytes(pcm));
  const { VELTRANE_PACE: pace } = process.env;
  Object.assign(process.env, { VELTRANE_CAPTURE_SOURCE: `file:${source}`, VELTRANE_PACE: 'fast' });
  try {
    return record(file, options);
  } finally {
    delete process.env.VELTRANE_CAPTURE_SOURCE;
    process.env.VELTRANE_PACE = pace;
  }
}

test('a recording writes its file, and stop() resolves with its path, size and wave once the file is complete', async () => {
  const pcm = speechPcm(500);
  // WAV holds the samples as they came; SILK the header and one frame per 20 ms.
  const wav = (bytes) => bytes.equals(wavBytes(pcm));
  const silk = (bytes) => bytes.subarray(0, 10).toString('latin1') === '\x02#!SILK_V3' && silkFrameCount(bytes) === 25;
  const cases = [
    { name: 'speech.wav', complete: wav },
    { name: 'speech.SILK', complete: silk },
    { name: 'speech.bin', options: { fileType: 'silk' }, complete: silk },
  ];
  for (const { name, options, complete } of cases) {
    const file = path.join(folder(), name);
    const recording = await recordFrom(pcm, file, options);
    assert.strictEqual(recording.path, file);
    // Until it is stopped, a WAV header carries the largest sizes.
    await until(() => fs.existsSync(file) && fs.statSync(file).size >= (complete === wav ? 44 + pcm.length : 0) &&
      (complete === wav || complete(fs.readFileSync(file))), `${name} written`);
    const result = await recording.stop();
    const bytes = fs.readFileSync(file);
    assert.ok(complete(bytes), name);
    assert.deepStrictEqual({ ...result, wave: result.wave.length }, { path: file, size: bytes.length, wave: 50 }, name);
    assert.ok(result.wave.some((v) => v > 0) && result.wave.every((v) => Number.isInteger(v) && v >= 0 && v <= 127), name);
    assert.strictEqual(recording.stop(), recording.stop(), 'every stop() gets the same promise');
  }
});

test('record() refuses what it can tell is wrong, with its message, and writes nothing', async () => {
  const dir = folder();
  const missing = path.join(dir, 'missing');
  const cases = [
    [path.join(missing, 'a.wav'), {}, `record: the folder ${missing} does not exist`],
    [path.join(dir, 'a.mp3'), {}, `record: cannot tell the file type of ${path.join(dir, 'a.mp3')}: name it .wav or .silk, or set options.fileType`],
    [path.join(dir, 'a.wav'), { fileType: 'mp3' }, "record: options.fileType must be 'wav' or 'silk', got mp3"],
    [path.join(dir, 'a.silk'), { sampleRate: 11025 }, 'record: the sample rate 11025 Hz is not supported for SILK (use 8000, 12000, 16000, 24000, 32000, 44100, 48000)'],
    [path.join(dir, 'a.silk'), { channels: 2 }, 'record: SILK records one channel, not 2'],
    [path.join(dir, 'a.wav'), { sampleRate: 16000.5 }, 'record: options.sampleRate must be a whole number from 1 to 2147483647, got 16000.5'],
    [dir + path.sep, {}, `record: cannot tell the file type of ${dir}: name it .wav or .silk, or set options.fileType`],
    ['', {}, 'record: file must be a non-empty string'],
    [path.join(dir, 'a.wav'), 'fast', 'record: options must be an object'],
  ];
  for (const [file, options, message] of cases) await assert.rejects(record(file, options), { message });
  await assert.rejects(record(dir, { fileType: 'wav' }), { message: `record: the file ${dir} cannot be opened: it is a folder` });
  assert.deepStrictEqual(listing(dir), []);
});

test('the signal of a recording: aborted before nothing is written; during the recording it stops it', async () => {
  const dir = folder();
  await assert.rejects(recordFrom(speechPcm(100), path.join(dir, 'a.wav'), { signal: AbortSignal.abort() }), { name: 'AbortError' });
  assert.deepStrictEqual(listing(dir), []);

  const pcm = speechPcm(300);
  const controller = new AbortController();
  const file = path.join(dir, 'b.wav');
  const recording = await recordFrom(pcm, file, { signal: controller.signal });
  await until(() => fs.statSync(file).size >= 44 + pcm.length, 'the source delivered');
  controller.abort();
  // The abort has stopped it: the file is complete before stop() is asked for the result.
  assert.deepStrictEqual(fs.readFileSync(file), wavBytes(pcm));
  assert.strictEqual((await recording.stop()).size, 44 + pcm.length);
});

test('play() resolves once the file plays, reports its progress up to the end, and ended resolves with "end"', async () => {
  const file = writeTone(path.join(folder(), 'tone.wav'), 500);
  const reports = [];
  const playback = await play(file, { progressMs: 50, onProgress: (position, duration) => reports.push([position, duration]) });
  assert.strictEqual(await playback.duration(), 500);
  assert.strictEqual(await playback.ended, 'end');
  assert.ok(reports.length >= 2, JSON.stringify(reports));
  assert.deepStrictEqual(reports.at(-1), [500, 500], 'the last report is the end');
  for (let k = 1; k < reports.length; k++) assert.ok(reports[k][0] >= reports[k - 1][0] && reports[k][1] === 500, JSON.stringify(reports));
  // Over, it holds no player: the position is the end and the controls say why they refuse.
  assert.strictEqual(await playback.position(), 500);
  for (const method of ['pause', 'resume']) {
    assert.throws(() => playback[method](), { message: `play(...).${method}: the playback of ${file} has ended` });
  }
  assert.throws(() => { playback.volume = 1; }, { message: `play(...).volume: the playback of ${file} has ended` });
  assert.strictEqual(await playback.stop(), 'end', 'a stop after the end changes nothing');
});

test('pause holds the position, seek moves it, resume plays on to the end; stop() ends it with "stop"', async () => {
  const file = writeTone(path.join(folder(), 'tone.wav'), 2000);
  const playback = await play(file, { volume: 0.5 });
  assert.strictEqual(playback.volume, 0.5);
  await until(async () => (await playback.position()) >= 100, 'playback to advance');
  playback.pause();
  playback.seek(1700);
  assert.strictEqual(await playback.position(), 1700);
  assert.throws(() => playback.seek(-1), { message: 'play(...).seek: the position must be a whole number of milliseconds, 0 or more, got -1' });
  assert.throws(() => { playback.volume = -0.5; }, { message: 'play(...).volume: the volume must be a finite gain of 0 or more, got -0.5' });
  playback.volume = 2;
  assert.strictEqual(playback.volume, 2);
  playback.resume();
  assert.strictEqual(await playback.ended, 'end');

  const stopped = await play(file);
  assert.strictEqual(await stopped.stop(), 'stop');
  assert.strictEqual(await stopped.ended, 'stop');
});

test('play() rejects a file it cannot play with its message', async () => {
  const dir = folder();
  const missing = path.join(dir, 'missing.wav');
  const noise = path.join(dir, 'noise.wav');
  fs.writeFileSync(noise, 'not a wave file');
  const cases = [
    [missing, {}, `play: the file ${missing} does not exist`],
    [dir, { fileType: 'wav' }, `play: ${dir} is not a file`],
    [noise, {}, `play: the file ${noise} cannot be played (the ERROR log line says why)`],
    [path.join(dir, 'a.ogg'), {}, `play: cannot tell the file type of ${path.join(dir, 'a.ogg')}: name it .wav or .silk, or set options.fileType`],
    [noise, { volume: Number.NaN }, 'play: the volume must be a finite gain of 0 or more, got NaN'],
    [noise, { onProgress: 'yes' }, 'play: options.onProgress must be a function'],
    [noise, { progressMs: 0 }, 'play: options.progressMs must be a whole number from 1 to 2147483647, got 0'],
    [noise, { signal: {} }, 'play: options.signal must be an AbortSignal'],
  ];
  for (const [file, options, message] of cases) await assert.rejects(play(file, options), { message });
});

test('the signal of a playback: aborted before or while the file opens play() rejects; while it plays ended resolves with "abort"', async () => {
  const file = writeTone(path.join(folder(), 'tone.wav'), 2000);
  await assert.rejects(play(file, { signal: AbortSignal.abort() }), { name: 'AbortError' });
  const opening = new AbortController();
  const pending = play(file, { signal: opening.signal });
  opening.abort();
  await assert.rejects(pending, { name: 'AbortError' });

  const controller = new AbortController();
  const playback = await play(file, { signal: controller.signal });
  await until(async () => (await playback.position()) >= 100, 'playback to advance');
  controller.abort();
  assert.strictEqual(await playback.ended, 'abort');
  assert.strictEqual(await playback.position(), 2000);
});
