'use strict';
// No native reference to a listener implementation keeps it alive, so an app object that
// holds our objects and wrappers, and whose implementations call back into it, is collected
// once the app drops it, with the native objects behind it: engine released, microphone
// closed, no more chunk files.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { runChild, tempFolder, logLines } = require('./helpers');
const { writeTone } = require('./audio_render_fixtures');

const destructor = (tag) => `[Veltrane][INFO][${tag}] destructor: releasing resources`;

test('a recorder whose listeners call back into it is collected while it records, and its chunks stop', async () => {
  const dir = tempFolder();
  const { code, stdout, stderr } = await runChild(`
    const { collectUntil, until } = require(process.env.TEST_HELPERS);
    const a = require(process.env.ADDON);
    const fs = require('node:fs');
    const path = require('node:path');
    const freed = [];
    const registry = new FinalizationRegistry((name) => freed.push(name));

    // The pattern of the README: wrappers in fields of the object that owns the recording,
    // with implementations that reach that object; the recorder is also its own listener.
    class Recorder {
      constructor(dir) {
        this.chunks = 0;
        this.capture = new a.NodeIStreamCapture();
        this.chunkListener = new a.NodeIStreamChunkListener({ OnChunkReady: (...args) => this.onChunk(...args) });
        this.waveListener = new a.NodeIStreamWaveListener(this);
        this.deviceListener = new a.NodeIStreamDeviceEventListener(this);
        this.capture.SetChunkListener(this.chunkListener);
        this.capture.SetWaveListener(this.waveListener);
        this.capture.SetDeviceEventListener(this.deviceListener);
        this.mic = new a.NodeIAudioCapture();
        this.mic.SetDeviceEventListener(this.deviceListener);
        this.mic.Init(1, 16000, 1, path.join(dir, 'whole.wav'), 0);
        this.capture.Init(path.join(dir, 'chunks'), 16000, 1);
        this.capture.Start(1, '', 0);
        this.mic.CaptureStart();
      }
      onChunk() { this.chunks++; }
      OnWaveReady() {}
      OnDeviceEvent() {}
    }
    fs.mkdirSync(path.join(process.env.DIR, 'chunks'));
    fs.mkdirSync(path.join(process.env.DIR, 'clock'));
    // Another recording in a folder of its own counts time by its chunks.
    const clock = { chunks: 0, OnChunkReady() { this.chunks++; } };
    const clockCapture = new a.NodeIStreamCapture();
    const clockListener = new a.NodeIStreamChunkListener(clock);
    clockCapture.SetChunkListener(clockListener);
    clockCapture.Init(path.join(process.env.DIR, 'clock'), 16000, 1);
    const files = () => fs.readdirSync(path.join(process.env.DIR, 'chunks')).length;
    const clockTicks = (n) => { const goal = clock.chunks + n; return until(() => clock.chunks >= goal, 'the clock'); };

    let recorder = new Recorder(process.env.DIR);
    registry.register(recorder, 'recorder');
    registry.register(recorder.capture, 'capture');
    registry.register(recorder.mic, 'mic');
    clockCapture.Start(1, '', 0);
    (async () => {
      await until(() => recorder.chunks >= 2, 'two chunks');
      recorder = null;
      await collectUntil(() => freed.length === 3);
      // The native objects go with their JavaScript objects; after that nothing is written.
      await clockTicks(2);
      const after = files();
      await clockTicks(3);
      console.log(JSON.stringify({ freed: freed.sort(), grew: files() - after }));
      console.error('checked');
      clockCapture.Stop();
    })();
  `, { args: ['--expose-gc'], env: { DIR: dir, VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'realtime' } });
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(JSON.parse(stdout), { freed: ['capture', 'mic', 'recorder'], grew: 0 });
  // Their destructors ran before the check; the clock's goes at the exit.
  const lines = stderr.split('\n');
  const checked = lines.indexOf('checked');
  const before = (tag) => lines.slice(0, checked).filter((l) => l === destructor(tag)).length;
  assert.deepStrictEqual([before('StreamCapture'), before('AudioCapture')], [1, 1], stderr);
  assert.ok(fs.statSync(path.join(dir, 'whole.wav')).size > 44);
});

test('players that are their own render listeners are collected while they play, also after RemoveAudioRenderListener', async () => {
  const file = writeTone(path.join(tempFolder(), 'long.wav'), 5000);
  const { code, stdout, stderr } = await runChild(`
    const { collectUntil } = require(process.env.TEST_HELPERS);
    const a = require(process.env.ADDON);
    let freed = 0;
    const registry = new FinalizationRegistry(() => freed++);
    class Player {
      constructor(file, remove) {
        this.ends = 0;
        this.render = new a.NodeIAudioRender();
        this.listener = new a.NodeIAudioRenderListener(this);
        this.render.AddAudioRenderListener(this.listener);
        if (remove) this.render.RemoveAudioRenderListener(this.listener);
        this.render.Init(file, 0);
        this.render.RenderStart();
      }
      OnPlayEnd() { this.ends++; }
    }
    (() => {
      for (let i = 0; i < 20; i++) registry.register(new Player(process.env.FILE, i % 2 === 1), i);
    })();
    (async () => {
      await collectUntil(() => freed === 20);
      console.log('freed', freed);
    })();
  `, { args: ['--expose-gc'], env: { FILE: file, VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'realtime' } });
  // Collected while they played: each destructor ran and gave back its playback's hold.
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), 'freed 20');
  assert.strictEqual(logLines(stderr).filter((l) => l === destructor('AudioRender')).length, 20, stderr);
});
