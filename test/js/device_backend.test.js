'use strict';
// Recording and playback on the reference engine's device backend, with ALSA's null device as
// the default device (on Windows, under Wine, through its ALSA driver): files of the requested
// format and of the recorded length, playback to the end, stream capture, a new default device,
// and a recording on a machine without a capture device.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { load, runChild, logLines, buildDir, engineFile, failureOf, alsaConfig } = require('./helpers');
const { tempFolder, silkFrameCount } = require('./stream_fixtures');
const { writeTone, writeSilk } = require('./audio_render_fixtures');

const win32 = process.platform === 'win32';
// On Linux each child gets its ALSA configuration. Under Wine the ALSA driver reads the
// environment that Wine started with, which a child started from Windows code does not change:
// the Windows suites run this file a second time with ALSA_CONFIG_PATH set to the null device
// (scripts/wine-test.mjs), and without it the machine has no audio device at all.
const withDevice = { VELTRANE_CAPTURE_SOURCE: 'device', VELTRANE_RENDER_SINK: 'device', ...(win32 ? {} : { ALSA_CONFIG_PATH: alsaConfig('alsa_null.conf') }) };
const withoutCapture = { ...withDevice, ...(win32 ? {} : { ALSA_CONFIG_PATH: alsaConfig('alsa_null_playback.conf') }) };

// WASAPI on Windows; PortAudio on Linux where the engine was built with it.
const hasBackend = win32 || fs.readFileSync(path.join(buildDir, engineFile)).includes('libportaudio');
const skip = (!hasBackend && 'no device backend') || (win32 && !process.env.ALSA_CONFIG_PATH && 'Wine has no audio device here');
// A Windows machine with a capture device cannot show the failure.
const skipWithoutCapture = (!hasBackend && 'no device backend') ||
  (win32 && new (load().NodeIAudioCapture)().HasMicrophone() && 'a capture device is present');

test('recordings from the device are WAV and SILK files of the requested format and of the length recorded', { skip }, async () => {
  const dir = tempFolder('voice-device-');
  const files = [[path.join(dir, 'device.wav'), 0], [path.join(dir, 'device.silk'), 1]];
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    (async () => {
      const out = [];
      for (const [file, type] of JSON.parse(process.env.FILES)) {
        const c = new a.NodeIAudioCapture();
        const steps = [c.Init(1, 16000, 1, file, type), c.CaptureStart()];
        await new Promise((r) => setTimeout(r, 300));
        c.CaptureStop();
        // The wave holds one value per 10 ms buffer that the device delivered.
        out.push({ steps, recordedMs: (await c.GetWaveBuffer()).size * 10 });
      }
      console.log(JSON.stringify(out));
    })();
  `, { env: { ...withDevice, FILES: JSON.stringify(files) } });
  assert.strictEqual(code, 0, stderr);
  const [wav, silk] = JSON.parse(stdout);
  assert.deepStrictEqual([wav.steps, silk.steps], [[true, true], [true, true]]);
  assert.ok(wav.recordedMs >= 100 && silk.recordedMs >= 100, stdout);

  const bytes = fs.readFileSync(files[0][0]);
  assert.deepStrictEqual([bytes.toString('latin1', 0, 4), bytes.readUInt16LE(20), bytes.readUInt16LE(22),
    bytes.readUInt32LE(24), bytes.readUInt16LE(34)], ['RIFF', 1, 1, 16000, 16]);
  const wavMs = (bytes.length - 44) / 32;
  assert.ok(wavMs <= wav.recordedMs && wavMs > wav.recordedMs - 10, `${wavMs} ms of ${wav.recordedMs}`);

  const stream = fs.readFileSync(files[1][0]);
  assert.strictEqual(stream.toString('latin1', 0, 10), '\x02#!SILK_V3');
  const silkMs = silkFrameCount(stream) * 20;
  assert.ok(Math.abs(silkMs - silk.recordedMs) <= 20, `${silkMs} ms of ${silk.recordedMs}`);
});

test('a WAV and a SILK file play on the device to their end, with one OnPlayEnd and a position that advances', { skip }, async () => {
  const dir = tempFolder('voice-device-');
  const files = [[writeTone(path.join(dir, 'tone.wav'), 2000), 0], [writeSilk(path.join(dir, 'tone.silk'), 2000), 1]];
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const keepAlive = setInterval(() => {}, 1000);
    (async () => {
      const out = [];
      for (const [file, type] of JSON.parse(process.env.FILES)) {
        const r = new a.NodeIAudioRender();
        let ends = 0;
        const listener = new a.NodeIAudioRenderListener({ OnPlayEnd() { ends++; } });
        r.AddAudioRenderListener(listener);
        r.Init(file, type);
        const { duration } = await r.GetDuration();
        r.RenderStart();
        const positions = [];
        for (let i = 0; i < 3000 && ends === 0; i++) {
          positions.push((await r.GetCurrentPosition()).currentPosition);
          await new Promise((wake) => setTimeout(wake, 5));
        }
        const atEnd = (await r.GetCurrentPosition()).currentPosition;
        await r.GetDuration();  // a round trip through the playback thread after the end
        out.push({ duration, ends, atEnd, positions });
        r.RenderStop();
      }
      console.log(JSON.stringify(out));
      clearInterval(keepAlive);
    })();
  `, { env: { ...withDevice, FILES: JSON.stringify(files) } });
  assert.strictEqual(code, 0, stderr);
  for (const { duration, ends, atEnd, positions } of JSON.parse(stdout)) {
    assert.deepStrictEqual({ duration, ends, atEnd }, { duration: 2000, ends: 1, atEnd: 2000 });
    // Wine's driver takes the null device's samples a period at a time; PortAudio on Linux
    // hands them over all at once, so there the position goes straight to the end.
    const during = positions.filter((p) => p > 0 && p < 2000);
    if (win32) assert.ok(new Set(during).size >= 2, `positions ${positions}`);
    assert.ok(positions.every((p, i) => i === 0 || p >= positions[i - 1]), `positions ${positions}`);
  }
  assert.deepStrictEqual(logLines(stderr).filter((l) => l.includes('[ERROR]')), []);
});

test('a stream capture from the device gives chunks that decode to the length of the recording', { skip }, async () => {
  const dir = tempFolder('voice-device-');
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const events = [];
    const capture = new a.NodeIStreamCapture();
    const keepAlive = setInterval(() => {}, 1000);
    // The null device may deliver faster than real time: stop from the third chunk on.
    const listener = new a.NodeIStreamChunkListener({ OnChunkReady(...args) {
      events.push(args);
      if (args[7] === 1) { console.log(JSON.stringify(events)); clearInterval(keepAlive); }
      else if (events.length === 3) capture.Stop();
    } });
    capture.SetChunkListener(listener);
    if (!capture.Init(process.env.DIR, 16000, 1) || !capture.Start(1, '', 0)) process.exit(2);
  `, { env: { ...withDevice, DIR: dir } });
  assert.strictEqual(code, 0, stderr);
  const events = JSON.parse(stdout);
  assert.ok(events.length >= 4, stdout);
  const joined = Buffer.concat(events.map(([file]) => fs.readFileSync(file)));
  const lastEnd = events.at(-1)[6];
  assert.ok(Math.abs(silkFrameCount(joined) * 20 - lastEnd) <= 20, `${silkFrameCount(joined)} frames for ${lastEnd} ms`);
  events.forEach(([, index, , size, , start, end, last], k) => {
    assert.deepStrictEqual([index, last], [k, k === events.length - 1 ? 1 : 0]);
    if (k < events.length - 1) assert.deepStrictEqual([start, end, size > 0], [200 * k, 200 * (k + 1), true]);
  });
});

// Wine's ALSA driver takes its default devices from its registry key and tells the clients
// when a value there changes; the recording goes on from the device it opened.
test('a new default input device reaches the device event listener once, and the recording goes on', { skip: (!win32 && 'changes Wine\'s default device') || skip }, async () => {
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const { spawnSync } = require('node:child_process');
    const key = 'HKCU\\\\Software\\\\Wine\\\\Drivers\\\\winealsa.drv';
    const events = [];
    let chunks = 0;
    const capture = new a.NodeIStreamCapture();
    const keepAlive = setInterval(() => {}, 1000);
    const device = new a.NodeIStreamDeviceEventListener({ OnDeviceEvent(...args) { events.push(args); } });
    const chunk = new a.NodeIStreamChunkListener({ OnChunkReady(...args) {
      chunks++;
      if (args[7] === 1) {
        spawnSync('reg', ['delete', key, '/v', 'DefaultInput', '/f'], { stdio: 'ignore' });
        console.log(JSON.stringify({ events, chunks }));
        clearInterval(keepAlive);
      } else if (chunks === 1) {
        spawnSync('reg', ['add', key, '/v', 'DefaultInput', '/d', 'voice-test-input', '/f'], { stdio: 'ignore' });
      } else if (events.length > 0 && chunks >= 4) capture.Stop();
    } });
    capture.SetChunkListener(chunk);
    capture.SetDeviceEventListener(device);
    if (!capture.Init(process.env.DIR, 16000, 1) || !capture.Start(1, '', 0)) process.exit(2);
  `, { env: { ...withDevice, DIR: tempFolder('voice-device-') } });
  assert.strictEqual(code, 0, stderr);
  const { events, chunks } = JSON.parse(stdout);
  assert.deepStrictEqual(events, [[2, 1]]);
  assert.ok(chunks >= 5, stdout);
});

test('without a capture device a recording does not start, logs why and leaves no file', { skip: skipWithoutCapture }, async () => {
  const dir = tempFolder('voice-device-');
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const c = new a.NodeIAudioCapture();
    const s = new a.NodeIStreamCapture();
    console.log(JSON.stringify([c.HasMicrophone(), c.Init(1, 16000, 1, process.env.FILE, 0), c.CaptureStart(),
      s.Init(process.env.DIR, 16000, 1), s.Start(1, '', 0)]));
  `, { env: { ...withoutCapture, FILE: path.join(dir, 'none.wav'), DIR: dir } });
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(JSON.parse(stdout), [false, true, false, true, false]);
  // Windows names the missing endpoint (element not found); PortAudio fails without a reason.
  const hr = win32 ? '0x80070490 (UNKNOWN)' : '0x80004005 (E_FAIL)';
  const errors = logLines(stderr).filter((l) => l.includes('[ERROR]')).map(failureOf);
  assert.deepStrictEqual(errors, [
    `[Veltrane][ERROR][AudioCapture] CaptureStart: capture_->Start 失败, hr=${hr}`,
    `[Veltrane][ERROR][StreamCapture] Start: 采集启动失败, hr=${hr}`,
  ].map(failureOf));
  assert.deepStrictEqual(fs.readdirSync(dir), []);
});
