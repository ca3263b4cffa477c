'use strict';
// streamCapture() of the promise API through the reference engine: the chunks its iterator
// and events deliver against the files on disk, its refusals, its signal, and its objects'
// lives under forced garbage collection.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { once } = require('node:events');
const path = require('node:path');
const { load, until, runChild, mustCall, folderMaker, writeWav } = require('./helpers');
const { speechPcm, tempFolder } = require('./stream_fixtures');

// Speech from a WAV file in 10 ms buffers, as fast as the engine takes them; every engine
// object made in this file reads these.
const speech = path.join(tempFolder(), 'speech.wav');
writeWav(speech, speechPcm(1010));
Object.assign(process.env, { VELTRANE_CAPTURE_SOURCE: `file:${speech}`, VELTRANE_PACE: 'fast', VELTRANE_BUFFER_MS: '10' });

const addon = load();
addon.NodeIAudioLog.SetLogLevel(3);
const { streamCapture } = require('../../lib/promises').createPromisesApi(addon);

const folder = folderMaker();

const chunkName = (k) => `chunk_${String(k).padStart(4, '0')}.silk`;
const listing = (dir) => fs.readdirSync(dir).sort();

// Stops `capture` once the whole speech file has reached the chunk engine: the buffer after
// the last full chunk opens the next chunk file.
async function stopAtEnd(capture, dir, fullChunks) {
  await until(() => capture.chunks.length === fullChunks && fs.existsSync(path.join(dir, chunkName(fullChunks))), 'the file delivered');
  return capture.stop();
}

test('the iterator yields each chunk once with its wave, equal to the files, and stop() resolves after the last', async (t) => {
  const dir = folder();
  const whole = path.join(folder(), 'whole.silk');
  const capture = streamCapture(dir, { file: whole });
  const order = [];
  capture.on('chunk', mustCall(t, (chunk) => order.push(`chunk ${chunk.index}`), 6));
  capture.on('wave', mustCall(t, () => {}, 6));
  capture.on('end', mustCall(t, (chunks) => order.push(`end ${chunks.length}`)));
  const stopped = stopAtEnd(capture, dir, 5).then((chunks) => {
    order.push('stopped');
    return chunks;
  });

  const seen = [];
  for await (const chunk of capture) seen.push(chunk);

  let offset = 0;
  seen.forEach((chunk, k) => {
    const { wave, ...fields } = chunk;
    assert.deepStrictEqual(fields, {
      path: path.join(dir, chunkName(k)), index: k, offset, size: fs.statSync(chunk.path).size,
      durationMs: k < 5 ? 200 : 10, startMs: 200 * k, endMs: k < 5 ? 200 * (k + 1) : 1010, isLast: k === 5,
    });
    assert.strictEqual(wave.length, k < 5 ? 20 : 1);
    assert.ok(wave.every((v) => Number.isInteger(v) && v >= 0 && v <= 255));
    offset += chunk.size;
  });
  assert.deepStrictEqual(await stopped, seen);
  assert.deepStrictEqual(order, ['chunk 0', 'chunk 1', 'chunk 2', 'chunk 3', 'chunk 4', 'chunk 5', 'end 6', 'stopped']);
  assert.deepStrictEqual(listing(dir), [0, 1, 2, 3, 4, 5].map(chunkName));
  assert.ok(fs.statSync(whole).size > 0);
  // A second iterator starts from the first chunk; a later stop() resolves alike.
  const again = [];
  for await (const chunk of capture) again.push(chunk);
  assert.deepStrictEqual(again, seen);
  assert.deepStrictEqual(await capture.stop(), seen);
});

test('with a wave interval the chunks carry no wave and the batches come as wave events', async () => {
  const dir = folder();
  const capture = streamCapture(dir, { chunkMs: 500, waveMs: 100 });
  const batches = [];
  capture.on('wave', (batch) => batches.push(batch));
  const chunks = await stopAtEnd(capture, dir, 2);
  assert.deepStrictEqual(chunks.map(({ index, durationMs, isLast, wave }) => ({ index, durationMs, isLast, wave })), [
    { index: 0, durationMs: 500, isLast: false, wave: null },
    { index: 1, durationMs: 500, isLast: false, wave: null },
    { index: 2, durationMs: 10, isLast: true, wave: null },
  ]);
  // Batches do not follow the chunks; the last 10 ms come as one more batch at the stop.
  assert.deepStrictEqual(batches.map((b) => [b.index, b.values.length]),
    [...Array.from({ length: 10 }, (_, k) => [k, 10]), [10, 1]]);
});

test('refusals reject stop() and the iterator with their messages, emit one error and leave the disk as it was', async (t) => {
  const dir = folder();
  const earlier = path.join(dir, 'chunk_0000.silk');
  fs.writeFileSync(earlier, 'earlier recording');
  const file = path.join(dir, 'not-a-folder.txt');
  fs.writeFileSync(file, 'text');
  const missing = path.join(dir, 'missing');
  const cases = [
    [missing, {}, `streamCapture: the folder ${missing} does not exist`],
    [file, {}, `streamCapture: ${file} is not a folder`],
    [folder(), { sampleRate: 44100 }, 'streamCapture: the sample rate 44100 Hz is not supported (use 8000, 12000, 16000, 24000)'],
    [folder(), { chunkMs: -1 }, 'streamCapture: options.chunkMs must be a whole number from 0 to 2147483647, got -1'],
    [folder(), { file: path.join(missing, 'whole.silk') }, `streamCapture: the folder ${missing} does not exist`],
    [dir, {}, `streamCapture: the folder ${dir} already holds chunk files (chunk_0000.silk); pass replace: true to replace them`],
  ];
  for (const [folder, options, message] of cases) {
    const before = listing(path.dirname(folder));
    const capture = streamCapture(folder, options);
    capture.on('error', mustCall(t, (error) => assert.strictEqual(error.message, message)));
    const emitted = once(capture, 'error');
    await assert.rejects(capture.stop(), { message });
    await assert.rejects(capture[Symbol.asyncIterator]().next(), { message });
    assert.strictEqual((await emitted)[0].message, message);
    assert.deepStrictEqual(listing(path.dirname(folder)), before, message);
  }
  assert.strictEqual(fs.readFileSync(earlier, 'utf8'), 'earlier recording');
  // Without an error listener a refusal reaches only those who ask for it.
  await assert.rejects(streamCapture(missing).stop(), { message: `streamCapture: the folder ${missing} does not exist` });
});

test('replace: true removes every earlier chunk file, so a shorter recording leaves no mix', async () => {
  const dir = folder();
  for (let k = 0; k < 9; k++) fs.writeFileSync(path.join(dir, chunkName(k)), 'earlier');
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'kept');
  const capture = streamCapture(dir, { replace: true, chunkMs: 500 });
  const chunks = await stopAtEnd(capture, dir, 2);
  assert.deepStrictEqual(chunks.map((c) => c.durationMs), [500, 500, 10]);
  assert.deepStrictEqual(listing(dir), [chunkName(0), chunkName(1), chunkName(2), 'notes.txt']);
  for (const c of chunks) assert.notStrictEqual(fs.readFileSync(c.path, 'latin1'), 'earlier');
});

test('the signal: aborted before nothing is recorded; during the recording it stops it; after the end it does nothing', async () => {
  const before = folder();
  const reason = new Error('not now');
  const refused = streamCapture(before, { signal: AbortSignal.abort(reason) });
  await assert.rejects(refused.stop(), (error) => error === reason);
  assert.deepStrictEqual(listing(before), []);
  await assert.rejects(streamCapture(before, { signal: AbortSignal.abort() }).stop(), { name: 'AbortError' });

  const dir = folder();
  const controller = new AbortController();
  const capture = streamCapture(dir, { signal: controller.signal });
  const seen = [];
  for await (const chunk of capture) {
    seen.push(chunk);
    if (seen.length === 2) controller.abort();
  }
  assert.ok(seen.at(-1).isLast);
  assert.deepStrictEqual(seen.map((c) => c.index), seen.map((_, k) => k));
  assert.deepStrictEqual(await capture.stop(), seen);
  assert.deepStrictEqual(listing(dir), seen.map((c) => chunkName(c.index)));
  controller.abort();
});

test('leaving the loop early stops the recording and waits for its last chunk', async () => {
  const dir = folder();
  const capture = streamCapture(dir);
  for await (const chunk of capture) {
    if (chunk.index === 1) break;
  }
  const chunks = capture.chunks;
  assert.ok(chunks.at(-1).isLast, 'the last chunk is in when the loop has ended');
  assert.deepStrictEqual(await capture.stop(), chunks);
});

test('a capture that nothing else references delivers every chunk while the app allocates and collects', async () => {
  const { code, stdout, stderr } = await runChild(`
    const fs = require('node:fs');
    const addon = require(process.env.ADDON);
    addon.NodeIAudioLog.SetLogLevel(3);
    const { streamCapture } = require(process.env.API).createPromisesApi(addon);
    let garbage = [];
    const churn = () => {
      for (let i = 0; i < 20000; i++) garbage.push({ i, text: 'x'.repeat(i % 64) });
      if (garbage.length > 200000) garbage = [];
      global.gc();
    };
    const seen = { iterated: [], heard: [] };
    // Only the event listeners know this one.
    streamCapture(process.env.HEARD, { signal: AbortSignal.timeout(1500) })
      .on('chunk', (chunk) => { seen.heard.push(chunk.index); churn(); })
      .on('end', () => seen.heardEnd = true);
    churn();
    (async () => {
      for await (const chunk of streamCapture(process.env.ITERATED, { signal: AbortSignal.timeout(1500) })) {
        seen.iterated.push(chunk.isLast ? chunk.index + '!' : chunk.index);
        churn();
      }
      churn();
      const files = (dir) => fs.readdirSync(dir).filter((n) => n.endsWith('.silk')).length;
      console.log(JSON.stringify({ ...seen, files: [files(process.env.ITERATED), files(process.env.HEARD)] }));
    })();
  `, {
    args: ['--expose-gc'],
    env: {
      API: require.resolve('../../lib/promises'), ITERATED: folder(), HEARD: folder(),
      VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'realtime',
    },
  });
  assert.strictEqual(code, 0, stderr);
  const seen = JSON.parse(stdout);
  const n = seen.iterated.length;
  assert.ok(n >= 5, stdout);
  assert.deepStrictEqual(seen.iterated, [...Array.from({ length: n - 1 }, (_, k) => k), `${n - 1}!`]);
  assert.deepStrictEqual(seen.heard, Array.from({ length: seen.heard.length }, (_, k) => k));
  assert.ok(seen.heard.length >= 5 && seen.heardEnd, stdout);
  assert.deepStrictEqual(seen.files, [n, seen.heard.length]);
});
