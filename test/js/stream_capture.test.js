'use strict';
// Stream capture from JavaScript through the reference engine: the chunk and wave events of a
// recording, the chunk files behind them, the class's errors and the life of its listeners.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { load, runChild, logLines, buildDir, engineFile, writeWav, alsaConfig } = require('./helpers');
const { speechPcm, tempFolder, silkFrameCount } = require('./stream_fixtures');

const addon = load();
const { NodeIStreamCapture, NodeIStreamChunkListener, NodeIStreamWaveListener } = addon;
const sep = process.platform === 'win32' ? '\\' : '/';
// Deno's Node-API differs from Node's in two ways these tests see: a class called without `new`
// counts as a construct call, and number arguments of another type are converted instead of
// failing with napi_number_expected. Those rows do not run there.
const nodeApiChecks = !process.versions.deno;

// Records `ms` of speech from a WAV file, fast, in 10 ms buffers, with a whole-recording SILK
// file beside the chunks, in a child process: the reference engine reads its variables from
// the native environment when an engine object is made, and not every host passes a change of
// process.env there (Bun does not), so they go through the child's environment. The child
// stops once every buffer has reached the chunk engine and prints what its listeners received.
async function recordFile(ms, dir) {
  const wav = path.join(tempFolder(), 'speech.wav');
  writeWav(wav, speechPcm(ms));
  const whole = path.join(tempFolder(), 'whole.silk');
  const { code, stdout, stderr } = await runChild(`
    const fs = require('node:fs');
    const path = require('node:path');
    const { until } = require(process.env.TEST_HELPERS);
    const { recordEvents } = require(path.join(path.dirname(process.env.TEST_HELPERS), 'stream_fixtures.js'));
    const a = require(process.env.ADDON);
    (async () => {
      const capture = new a.NodeIStreamCapture();
      const rec = recordEvents(a).attach(capture);
      const started = [capture.Init(process.env.DIR, 16000, 1), capture.Start(1, process.env.WHOLE, 1)];
      // The buffer after the last full chunk opens the next chunk file.
      const ms = Number(process.env.MS);
      const full = Math.floor(ms / 200);
      const next = path.join(process.env.DIR, 'chunk_' + String(full).padStart(4, '0') + '.silk');
      await until(() => rec.chunks().length === full && (ms % 200 === 0 || fs.existsSync(next)), 'the file delivered');
      const before = rec.events.length;
      capture.Stop();
      const afterStop = rec.events.length;
      await until(() => rec.chunks().some((c) => c[7] === 1), 'the last chunk');
      console.log(JSON.stringify({ started, events: rec.events, before, afterStop }));
    })();
  `, { env: { DIR: dir, WHOLE: whole, MS: String(ms), VELTRANE_CAPTURE_SOURCE: `file:${wav}`, VELTRANE_PACE: 'fast', VELTRANE_BUFFER_MS: '10' } });
  assert.strictEqual(code, 0, stderr);
  const { started, events, before, afterStop } = JSON.parse(stdout);
  assert.deepStrictEqual(started, [true, true], 'Init and Start');
  const rec = {
    events,
    chunks: () => events.filter((e) => e[0] === 'chunk').map((e) => e.slice(1)),
    waves: () => events.filter((e) => e[0] === 'wave').map((e) => e.slice(1)),
  };
  return { rec, whole, before, afterStop };
}

test('a recording reports each chunk with its wave, and the last one after Stop returned', async () => {
  const dir = tempFolder();
  const { rec, whole, before, afterStop } = await recordFile(1010, dir);
  assert.strictEqual(afterStop, before, 'Stop calls no listener itself');

  const chunks = rec.chunks();
  assert.strictEqual(chunks.length, 6);
  let offset = 0;
  chunks.forEach(([file, index, off, size, duration, start, end, last], k) => {
    assert.strictEqual(file, `${dir}${sep}chunk_${String(k).padStart(4, '0')}.silk`);
    assert.deepStrictEqual([index, off, duration, start, end, last],
      k < 5 ? [k, offset, 200, 200 * k, 200 * (k + 1), 0] : [5, offset, 10, 1000, 1010, 1]);
    assert.strictEqual(size, fs.statSync(file).size);
    offset += size;
  });
  // Each chunk is followed by its wave batch: one unsigned byte per 10 ms, as plain numbers.
  assert.deepStrictEqual(rec.events.map((e) => e[0]),
    Array(6).fill(['chunk', 'wave']).flat());
  rec.waves().forEach(([index, values], k) => {
    assert.strictEqual(index, k);
    assert.ok(Array.isArray(values));
    assert.strictEqual(values.length, k < 5 ? 20 : 1);
    for (const v of values) assert.ok(Number.isInteger(v) && v >= 0 && v <= 255, String(v));
  });
  assert.ok(rec.waves().some(([, values]) => values.some((v) => v > 0)), 'speech shows in the wave');

  // The chunks form one SILK stream: byte for byte the engine's own continuous encode of the
  // same PCM, 51 frames of 20 ms for 1010 ms.
  const joined = Buffer.concat(chunks.map((c) => fs.readFileSync(c[0])));
  assert.strictEqual(joined.subarray(0, 10).toString('latin1'), '\x02#!SILK_V3');
  assert.ok(joined.equals(fs.readFileSync(whole)), 'the concatenation equals the continuous encode');
  assert.strictEqual(silkFrameCount(joined), 51);
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), chunks.map((c) => path.basename(c[0])));
});

test('a recording in a folder named with a trailing separator and non-ASCII text', async () => {
  const dir = path.join(tempFolder(), '录音 分片');
  fs.mkdirSync(dir);
  const { rec } = await recordFile(400, dir + sep);
  const chunks = rec.chunks();
  assert.deepStrictEqual(chunks.map((c) => c[0]),
    [0, 1, 2].map((k) => `${dir}${sep}chunk_000${k}.silk`));
  for (const [file, , , size] of chunks) assert.strictEqual(fs.statSync(file).size, size);
});

const hasDevice = process.platform !== 'win32' &&
  fs.readFileSync(path.join(buildDir, engineFile)).includes('libportaudio');

test('a recording from the device backend against the ALSA null device', { skip: !hasDevice && 'no device backend' }, async () => {
  const dir = tempFolder();
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const events = [];
    const capture = new a.NodeIStreamCapture();
    const keepAlive = setInterval(() => {}, 1000);  // the addon holds no loop open itself
    // The null device may deliver faster than real time: stop from the second chunk on.
    const listener = new a.NodeIStreamChunkListener({ OnChunkReady(...args) {
      events.push(args);
      if (args[7] === 1) { console.log(JSON.stringify(events)); clearInterval(keepAlive); }
      else if (events.length === 2) capture.Stop();
    } });
    capture.SetChunkListener(listener);
    if (!capture.Init(process.env.DIR, 16000, 1) || !capture.Start(1, '', 0)) process.exit(2);
  `, { env: { DIR: dir, VELTRANE_CAPTURE_SOURCE: 'device', ALSA_CONFIG_PATH: alsaConfig('alsa_null.conf') } });
  assert.strictEqual(code, 0, stderr);
  const events = JSON.parse(stdout);
  assert.ok(events.length >= 3, stdout);
  events.forEach(([file, index, , size, , start, end, last], k) => {
    assert.deepStrictEqual([index, last], [k, k === events.length - 1 ? 1 : 0]);
    assert.strictEqual(fs.statSync(file).size, size);
    if (k < events.length - 1) assert.deepStrictEqual([start, end], [200 * k, 200 * (k + 1)]);
  });
});

test('the listener setters check their argument, arguments convert first, and isNull tells our objects apart', () => {
  const capture = new NodeIStreamCapture();
  const chunk = new NodeIStreamChunkListener({});
  const wave = new NodeIStreamWaveListener({});
  const C = 'NodeIStreamCapture';
  const p = NodeIStreamCapture.prototype;
  // Counts and the object a method is called on: method_checks.test.js.
  const errors = [];
  const right = { SetChunkListener: chunk, SetWaveListener: wave,
    SetDeviceEventListener: new addon.NodeIStreamDeviceEventListener({}) };
  for (const name of Object.keys(right)) {
    const wrong = name === 'SetChunkListener' ? wave : chunk;
    errors.push([() => capture[name](5), `${C}::${name} argument must be an object`],
      [() => capture[name](null), `${C}::${name} argument must be an object`],
      [() => capture[name](wrong), `${C}::${name} : listener is not valid`],
      [() => capture[name]({ OnChunkReady() {} }), `${C}::${name} : listener is not valid`]);
  }
  for (const [call, message] of errors) {
    assert.throws(call, (err) => err.constructor === Error && err.message === message, message);
  }
  // Conversions come first and fail with Node-API's TypeError, also on a foreign `this`.
  const numbers = [() => capture.Init('x', '16000', 1), () => capture.SetChunkInterval('200'), () => p.Start.call({}, '1', '', 0)];
  for (const call of [() => capture.Init(1, 16000, 1), () => capture.Start(1, 2, 0), ...(nodeApiChecks ? numbers : [])]) {
    assert.throws(call, TypeError);
  }
  assert.deepStrictEqual([capture.isNull(), p.isNull.call({}), p.isNull.call(chunk, 1, 2)], [false, true, true]);
  assert.strictEqual(capture.SetChunkInterval(0), undefined);
});

test('a listener without its method, or one that was collected, receives nothing and nothing throws', async () => {
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const capture = new a.NodeIStreamCapture();
    let waves = 0, chunks = 0, devices = 0;
    const wave = new a.NodeIStreamWaveListener({ OnWaveReady() { waves++; } });
    capture.SetWaveListener(wave);
    capture.SetDeviceEventListener(new a.NodeIStreamDeviceEventListener({}));
    (() => { capture.SetChunkListener(new a.NodeIStreamChunkListener({ OnChunkReady() { chunks++; } })); })();
    global.gc();
    setImmediate(() => {
      global.gc();
      capture.Init(process.env.DIR, 16000, 1);
      capture.Start(1, '', 0);
      const wait = setInterval(() => {
        if (waves < 3) return;
        capture.Stop();
        clearInterval(wait);
        require(process.env.TEST_HELPERS).afterDelivered(a, () => console.log(waves >= 3, chunks));
      }, 5);
    });
  `, { args: ['--expose-gc'], env: { DIR: tempFolder(), VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'fast' } });
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), 'true 0');
});

test('destroying a recording object writes its line and its last chunk, and delivers nothing more', async () => {
  const dir = tempFolder();
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const events = [];
    const impl = { OnChunkReady(...args) { events.push(args); } };
    const listener = new a.NodeIStreamChunkListener(impl);
    let destroyed = false;
    a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({
      OnLog(level, tag, traceId, message) { if (message.startsWith('Destroy:')) destroyed = true; },
    }));
    let capture = new a.NodeIStreamCapture();
    capture.SetChunkListener(listener);
    capture.Init(process.env.DIR, 16000, 1);
    capture.Start(1, '', 0);
    const wait = setInterval(() => {
      if (events.length < 2) return;
      clearInterval(wait);
      capture = null;
      const gone = setInterval(() => {
        global.gc();
        if (!destroyed) return;
        clearInterval(gone);
        require(process.env.TEST_HELPERS).afterDelivered(a, () => console.log(JSON.stringify(events)));
      }, 5);
    }, 5);
  `, { args: ['--expose-gc'], env: { DIR: dir, VELTRANE_CAPTURE_SOURCE: 'tone' } });
  assert.strictEqual(code, 0, stderr);
  assert.ok(stderr.includes('[Veltrane][INFO][StreamCapture] destructor: releasing resources'), stderr);
  const events = JSON.parse(stdout);
  assert.ok(events.every((e) => e[7] === 0), 'the last chunk of a destroyed object is not reported');
  // Its file is on disk all the same, right after the reported ones.
  const files = fs.readdirSync(dir).sort();
  assert.strictEqual(files.length, events.length + 1);
  assert.ok(fs.statSync(path.join(dir, files[files.length - 1])).size > 0);
  assert.ok(logLines(stderr).some((l) => l.includes('Destroy: 释放 StreamCapture 实例')), stderr);
});

// A Worker that records and ends, by terminate() from outside or by process.exit() inside one
// of our chunk events; the process goes on and the recording object goes with the Worker.
for (const [name, onChunk, onMessage] of [
  ['terminated while it records', "if (++n === 3) parentPort.postMessage('recording');", 'w.terminate();'],
  ['calling process.exit() inside OnChunkReady', 'if (++n === 3) process.exit(5);', ''],
]) {
  test(`a Worker ${name} takes its recording down without harm`, async () => {
    // The main thread loads the addon too, so that it stays loaded when the Worker ends.
    const { code, stdout, stderr } = await runChild(`
      require(process.env.ADDON);
      const { Worker } = require('node:worker_threads');
      const w = new Worker(\`
        const a = require(process.env.ADDON);
        const { parentPort } = require('node:worker_threads');
        let n = 0;
        const listener = new a.NodeIStreamChunkListener({ OnChunkReady() { ${onChunk} } });
        const capture = new a.NodeIStreamCapture();
        capture.SetChunkListener(listener);
        capture.Init(process.env.DIR, 16000, 1);
        capture.Start(1, '', 0);
        // Held by the global object: Bun collects what only the script's own constants hold.
        globalThis.recording = { listener, capture };
        setInterval(() => {}, 1000);
      \`, { eval: true });
      w.on('message', () => { ${onMessage} });
      w.on('exit', () => console.log('worker ended'));
    `, { env: { DIR: tempFolder(), VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'fast' } });
    assert.deepStrictEqual([code, stdout.trim()], [0, 'worker ended'], stderr);
    // Deno keeps the native objects of a Worker that ended until the process exits.
    if (!process.versions.deno) {
      assert.ok(stderr.includes('[Veltrane][INFO][StreamCapture] destructor: releasing resources'), stderr);
    }
  });
}
