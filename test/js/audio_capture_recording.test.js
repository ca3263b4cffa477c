'use strict';
// Recordings made through the reference engine from a known source file, checked on disk.
// Each runs in a child process, since the engine reads its source from the environment.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { runChild, logLines, wavBytes, tempFolder } = require('./helpers');

const RATE = 16000;
const SECONDS = 1;

// A 16-bit mono WAV of `samples`.
function samplesWav(samples, rate) {
  const pcm = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => pcm.writeInt16LE(s, i * 2));
  return wavBytes(pcm, rate);
}

// The header sizes and the samples of a 16-bit PCM WAV with a 44-byte header.
function readWav(file) {
  const bytes = fs.readFileSync(file);
  assert.strictEqual(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.strictEqual(bytes.toString('latin1', 36, 40), 'data');
  const samples = [];
  for (let at = 44; at + 1 < bytes.length; at += 2) samples.push(bytes.readInt16LE(at));
  return { riff: bytes.readUInt32LE(4), data: bytes.readUInt32LE(40), length: bytes.length, samples };
}

// The 20 ms packets of a SILK file after its header, each a 2-byte little-endian length and
// its bytes; throws when the file does not end on a packet boundary.
function silkPackets(file) {
  const bytes = fs.readFileSync(file);
  assert.strictEqual(bytes.toString('latin1', 0, 10), '\x02#!SILK_V3');
  let packets = 0;
  let at = 10;
  while (at < bytes.length) {
    const size = bytes.readUInt16LE(at);
    assert.ok(size > 0 && at + 2 + size <= bytes.length, `packet ${packets} at ${at}`);
    at += 2 + size;
    packets++;
  }
  return packets;
}

const dir = tempFolder('voice-recording-');

// A sine with a little deterministic noise, so that every sample matters.
const source = Array.from({ length: RATE * SECONDS }, (_, i) =>
  Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / RATE)) + ((i * 7919) % 61) - 30);
const sourceFile = path.join(dir, 'source.wav');
fs.writeFileSync(sourceFile, samplesWav(source, RATE));

// Records the whole source to `out` (passed as hex, so that any name survives the
// environment) and prints what Init, CaptureStart and the final GetWaveBuffer gave. The
// engine's variables in AT_RUN_TIME are set by JavaScript before the capture is made.
const recordSource = `
  Object.assign(process.env, JSON.parse(process.env.AT_RUN_TIME || '{}'));
  const a = require(process.env.ADDON);
  const out = Buffer.from(process.env.OUT_HEX, 'hex').toString('utf8');
  const capture = new a.NodeIAudioCapture();
  const init = capture.Init(1, ${RATE}, 1, out, Number(process.env.FILE_TYPE));
  const start = capture.CaptureStart();
  (async () => {
    let wave = await capture.GetWaveBuffer();
    // The source ends after ${SECONDS * 100} values of 10 ms; the bound only ends a broken run.
    for (let i = 0; i < 3000 && wave.size < ${SECONDS * 100}; i++) {
      await new Promise((r) => setTimeout(r, 5));
      wave = await capture.GetWaveBuffer();
    }
    capture.CaptureStop();
    console.log(JSON.stringify({ init, start, wave }));
  })();
`;

async function record(name, fileType, { atRunTime = false } = {}) {
  const out = path.join(dir, name);
  const engineVars = { VELTRANE_CAPTURE_SOURCE: `file:${sourceFile}`, VELTRANE_PACE: 'fast' };
  const child = await runChild(recordSource, {
    env: {
      OUT_HEX: Buffer.from(out, 'utf8').toString('hex'),
      FILE_TYPE: String(fileType),
      ...(atRunTime ? { AT_RUN_TIME: JSON.stringify(engineVars) } : engineVars),
    },
  });
  assert.strictEqual(child.code, 0, child.stderr);
  return { out, child, result: JSON.parse(child.stdout) };
}

test('a WAV recording to a path that is not ASCII holds the source sample for sample', async () => {
  const { out, result, child } = await record('录音 ü.wav', 0);
  assert.strictEqual(result.init, true);
  assert.strictEqual(result.start, true);
  const wav = readWav(out);
  assert.strictEqual(wav.data, source.length * 2);
  assert.strictEqual(wav.riff, wav.length - 8);
  assert.deepStrictEqual(wav.samples, source);
  assert.ok(logLines(child.stderr).includes(`[Veltrane][INFO][AudioCapture] Init: is_input=1, sample=${RATE}, channel=1, fileType=0, filePath=${out}`),
    child.stderr);
});

// On Windows the C runtime's getenv would see only the variables the process started with.
test('the engine reads the variables that JavaScript set after the process started', async () => {
  const { out } = await record('set at run time.wav', 0, { atRunTime: true });
  assert.deepStrictEqual(readWav(out).samples, source);
});

test('the wave buffer holds one value per 10 ms, as many as its size says', async () => {
  const { result } = await record('wave.wav', 0);
  const { buffer, size } = result.wave;
  assert.strictEqual(size, SECONDS * 100);
  assert.strictEqual(buffer.length, size);
  assert.ok(buffer.every((v) => Number.isInteger(v) && v >= 0 && v <= 127), String(buffer));
  assert.ok(buffer.some((v) => v > 0));
});

test('a SILK recording holds 20 ms packets for the whole source', async () => {
  const { out, result } = await record('录音.silk', 1);
  assert.strictEqual(result.init, true);
  assert.strictEqual(silkPackets(out) * 20, SECONDS * 1000);
});

test('a recording whose object is collected while it records leaves a finished file', async () => {
  const out = path.join(dir, 'collected.wav');
  const child = await runChild(`
    const a = require(process.env.ADDON);
    let gone = false;
    const registry = new FinalizationRegistry(() => { gone = true; });
    (async () => {
      let capture = new a.NodeIAudioCapture();
      capture.Init(1, ${RATE}, 1, process.env.OUT, 0);
      capture.CaptureStart();
      // Recording for real: wait for some audio, then let the object go mid-recording.
      for (let i = 0; i < 3000 && (await capture.GetWaveBuffer()).size < 10; i++) {
        await new Promise((r) => setTimeout(r, 5));
      }
      registry.register(capture, 'capture');
      capture = null;
      for (let i = 0; i < 3000 && !gone; i++) {
        globalThis.gc();
        await new Promise((r) => setTimeout(r, 5));
      }
      console.log(gone);
    })();
  `, { args: ['--expose-gc'], env: { OUT: out, VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'realtime' } });
  assert.strictEqual(child.code, 0, child.stderr);
  assert.strictEqual(child.signal, null);
  assert.strictEqual(child.stdout.trim(), 'true');
  assert.ok(child.stderr.includes('[Veltrane][INFO][AudioCapture] destructor: releasing resources\n'), child.stderr);
  const wav = readWav(out);
  assert.ok(wav.data >= 10 * RATE / 100 * 2, `data ${wav.data}`);
  assert.strictEqual(wav.data, wav.length - 44);
  assert.strictEqual(wav.riff, wav.length - 8);
});

test('a Worker terminated while it records leaves the process running and a finished file', async () => {
  const out = path.join(dir, 'worker.wav');
  const child = await runChild(`
    const { Worker } = require('node:worker_threads');
    require(process.env.ADDON);  // the main thread holds the addon too, as a host app does
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const a = require(process.env.ADDON);
      const capture = new a.NodeIAudioCapture();
      const events = new a.NodeIStreamDeviceEventListener({ OnDeviceEvent() {} });
      capture.SetDeviceEventListener(events);
      capture.Init(1, ${RATE}, 1, process.env.OUT, 0);
      capture.CaptureStart();
      (async () => {
        for (let i = 0; i < 3000 && (await capture.GetWaveBuffer()).size < 10; i++) {
          await new Promise((r) => setTimeout(r, 5));
        }
        parentPort.postMessage('recording');
        setInterval(() => capture.GetWaveBuffer(), 1);  // busy with the object when it ends
      })();
    \`, { eval: true });
    worker.once('message', () => worker.terminate().then(() => console.log('terminated')));
  `, { env: { OUT: out, VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'realtime' } });
  assert.strictEqual(child.code, 0, child.stderr);
  assert.strictEqual(child.signal, null);
  assert.strictEqual(child.stdout.trim(), 'terminated');
  assert.ok(child.stderr.includes('[Veltrane][INFO][AudioCapture] destructor: releasing resources\n'), child.stderr);
  const wav = readWav(out);
  assert.ok(wav.data > 0 && wav.data === wav.length - 44, `data ${wav.data} of ${wav.length}`);
  assert.strictEqual(wav.riff, wav.length - 8);
});
