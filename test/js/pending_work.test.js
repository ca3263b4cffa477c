'use strict';
// The process, or a Worker, stays alive exactly while work of ours is pending: an unsettled
// promise, a running recording or playback, a stopped stream capture whose last events are
// still coming. An idle addon keeps nothing alive. Each script runs in a child process whose
// only other work is the script itself (timers that could keep it alive are unreferenced).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { runChild, tempFolder, wavBytes } = require('./helpers');
const { writeTone } = require('./audio_render_fixtures');

const capture = { VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'realtime' };
const render = { VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'realtime' };

test('a script whose only pending work is ours ends once that work is delivered', async () => {
  const dir = tempFolder();
  const file = writeTone(path.join(dir, 'tone.wav'), 300);
  const cases = [
    ['awaiting GetDuration', render, `
      const r = new a.NodeIAudioRender();
      r.Init(process.env.FILE, 0);
      r.GetDuration().then((d) => console.log(JSON.stringify(d)));
    `, '{"duration":300}'],
    ['awaiting GetCurrentPosition', render, `
      const r = new a.NodeIAudioRender();
      r.Init(process.env.FILE, 0);
      r.GetCurrentPosition().then((p) => console.log(JSON.stringify(p)));
    `, '{"currentPosition":0}'],
    ['a render started with an OnPlayEnd listener', render, `
      const r = new a.NodeIAudioRender();
      r.AddAudioRenderListener(new a.NodeIAudioRenderListener({ OnPlayEnd() { console.log('played to the end'); } }));
      r.Init(process.env.FILE, 0);
      r.RenderStart();
    `, 'played to the end'],
    ['a render whose OnPlayEnd throws, caught by an uncaughtException handler', render, `
      process.on('uncaughtException', (error) => console.log('caught', error.message));
      const r = new a.NodeIAudioRender();
      r.AddAudioRenderListener(new a.NodeIAudioRenderListener({ OnPlayEnd() { throw new Error('boom'); } }));
      r.Init(process.env.FILE, 0);
      r.RenderStart();
    `, 'caught boom'],
    ['a recording stopped from an unreferenced timer', capture, `
      const c = new a.NodeIAudioCapture();
      const out = require('node:path').join(process.env.DIR, 'rec.wav');
      c.Init(1, 16000, 1, out, 0);
      c.CaptureStart();
      setTimeout(() => {
        c.CaptureStop();
        console.log('wav bytes', require('node:fs').statSync(out).size > 44);
      }, 200).unref();
    `, 'wav bytes true'],
    ['a stream capture stopped from an unreferenced timer', capture, `
      const s = new a.NodeIStreamCapture();
      const events = [];
      const chunks = new a.NodeIStreamChunkListener({ OnChunkReady(p, i, o, size, d, b, e, last) { events.push('chunk ' + i + ' last ' + last); } });
      const waves = new a.NodeIStreamWaveListener({ OnWaveReady(i) { events.push('wave ' + i); } });
      s.SetChunkListener(chunks);
      s.SetWaveListener(waves);
      s.Init(process.env.DIR, 16000, 1);
      s.Start(1, '', 0);
      setTimeout(() => s.Stop(), 300).unref();
      process.on('exit', () => console.log(JSON.stringify({ tail: events.slice(-2), count: events.length })));
    `, null],
  ];
  for (const [name, env, body, expected] of cases) {
    const { code, signal, stdout, stderr } = await runChild(`const a = require(process.env.ADDON);\n${body}`,
      { env: { ...env, FILE: file, DIR: dir } });
    assert.deepStrictEqual([code, signal], [0, null], `${name}: ${stderr}`);
    if (expected !== null) {
      assert.strictEqual(stdout.trim(), expected, name);
      continue;
    }
    // The last chunk and its wave came after Stop, and each chunk on disk was reported.
    const { tail, count } = JSON.parse(stdout);
    const chunkFiles = fs.readdirSync(dir).filter((f) => f.startsWith('chunk_'));
    assert.deepStrictEqual(tail, [`chunk ${chunkFiles.length - 1} last 1`, `wave ${chunkFiles.length - 1}`], name);
    assert.strictEqual(count, chunkFiles.length * 2, `${name}: ${stdout}`);
  }
});

test('an ES module awaiting GetDuration at its top level prints the answer', async () => {
  const file = writeTone(path.join(tempFolder(), 'tone.wav'), 200);
  const { code, stdout, stderr } = await runChild(`
    import { createRequire } from 'node:module';
    const a = createRequire(import.meta.url)(process.env.ADDON);
    const r = new a.NodeIAudioRender();
    r.Init(process.env.FILE, 0);
    console.log((await r.GetDuration()).duration);
  `, { args: ['--input-type=module'], env: { ...render, FILE: file } });
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), '200');
});

// Objects of every class, set up and never started, and starts that cannot run: nothing is
// pending, so a script that returns ends (the test would time out otherwise).
const idleScript = `
  const a = require(process.env.ADDON);
  const c = new a.NodeIAudioCapture();
  c.SetDeviceEventListener(new a.NodeIStreamDeviceEventListener({}));
  c.Init(1, 16000, 1, require('node:path').join(process.env.DIR, 'never.wav'), 0);
  c.GetWaveBuffer();
  const r = new a.NodeIAudioRender();
  r.AddAudioRenderListener(new a.NodeIAudioRenderListener({ OnPlayEnd() {} }));
  r.RenderStart();  // nothing to play
  r.Init(process.env.FILE, 0);
  const s = new a.NodeIStreamCapture();
  s.SetChunkListener(new a.NodeIStreamChunkListener({}));
  s.Init(process.env.DIR, 16000, 1);
  s.Start(1, 'a\\0b.wav', 0);  // refused
  a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({}));
  a.NodeIAudioLog.SetLogListener(null);
`;

test('a script that creates objects, never starts them and returns ends, in the main thread and in a Worker', async () => {
  const dir = tempFolder();
  const env = { ...capture, ...render, DIR: dir, FILE: writeTone(path.join(dir, 'tone.wav'), 200) };
  const main = await runChild(`${idleScript}\nprocess.on('exit', () => console.log('ended'));`, { env });
  assert.deepStrictEqual([main.code, main.stdout.trim()], [0, 'ended'], main.stderr);
  // The Worker ends by itself; then the main thread has nothing left either.
  const worker = await runChild(`
    const { Worker } = require('node:worker_threads');
    const w = new Worker(${JSON.stringify(idleScript)}, { eval: true });
    w.on('exit', (code) => console.log('worker ended', code));
  `, { env });
  assert.deepStrictEqual([worker.code, worker.stdout.trim()], [0, 'worker ended 0'], worker.stderr);
});

test('a Worker whose only pending work is ours ends once the answer and the last chunk are delivered', async () => {
  const dir = tempFolder();
  const env = { ...capture, ...render, DIR: dir, FILE: writeTone(path.join(dir, 'tone.wav'), 250) };
  const { code, stdout, stderr } = await runChild(`
    const { Worker } = require('node:worker_threads');
    const w = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const a = require(process.env.ADDON);
      const r = new a.NodeIAudioRender();
      r.Init(process.env.FILE, 0);
      r.GetDuration().then((d) => parentPort.postMessage('duration ' + d.duration));
      const s = new a.NodeIStreamCapture();
      const chunks = new a.NodeIStreamChunkListener({ OnChunkReady(p, i, o, size, d, b, e, last) { if (last) parentPort.postMessage('last chunk ' + i); } });
      s.SetChunkListener(chunks);
      s.Init(process.env.DIR, 16000, 1);
      s.Start(1, '', 0);
      setTimeout(() => s.Stop(), 250).unref();
    \`, { eval: true });
    const seen = [];
    w.on('message', (m) => seen.push(m.split(' ').slice(0, -1).join(' ')));
    w.on('exit', (code) => console.log(seen.sort().join(', '), 'exit', code));
  `, { env });
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), 'duration, last chunk exit 0');
});

test('an empty WAV plays as nothing with one OnPlayEnd, and records as nothing', async () => {
  const dir = tempFolder();
  const empty = path.join(dir, 'empty.wav');
  fs.writeFileSync(empty, wavBytes(Buffer.alloc(0)));
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const path = require('node:path');
    let ends = 0;
    const r = new a.NodeIAudioRender();
    r.AddAudioRenderListener(new a.NodeIAudioRenderListener({ OnPlayEnd() { ends++; } }));
    r.Init(process.env.FILE, 0);
    r.RenderStart();
    const out = path.join(process.env.DIR, 'copy.wav');
    const c = new a.NodeIAudioCapture();
    c.Init(1, 16000, 1, out, 0);
    c.CaptureStart();
    setTimeout(() => c.CaptureStop(), 100).unref();
    process.on('exit', () => console.log('ends', ends, 'bytes', require('node:fs').statSync(out).size));
  `, { env: { ...render, VELTRANE_CAPTURE_SOURCE: `file:${empty}`, FILE: empty, DIR: dir } });
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), 'ends 1 bytes 44');
});
