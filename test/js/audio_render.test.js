'use strict';
// Playback through the reference engine: files played to their end, positions and durations
// in milliseconds, pause, seek, and playing again after the end.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runChild, logLines, alsaConfig } = require('./helpers');
const { tempFolder, writeTone, writeSilk } = require('./audio_render_fixtures');

// Shared by the children: a player whose ends of playback can be awaited, and a poll with a bound.
const prelude = `
  const a = require(process.env.ADDON);
  const keepAlive = setInterval(() => {}, 1000);
  function player() {
    const r = new a.NodeIAudioRender();
    const p = { r, ends: 0, waiters: [] };
    r.AddAudioRenderListener(new a.NodeIAudioRenderListener({
      OnPlayEnd() { p.ends++; for (const wake of p.waiters.splice(0)) wake(); },
    }));
    p.ended = async (n) => { while (p.ends < n) await new Promise((wake) => p.waiters.push(wake)); };
    p.position = async () => (await r.GetCurrentPosition()).currentPosition;
    p.duration = async () => (await r.GetDuration()).duration;
    return p;
  }
  async function until(check, what) {
    for (let i = 0; i < 2000; i++) {
      if (await check()) return;
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error('timed out waiting for ' + what);
  }
  function done(result) { console.log(JSON.stringify(result)); clearInterval(keepAlive); }
`;

// Plays each file to its end twice (RenderStart again after the end) and reports what it saw.
const playTwice = `${prelude}
  (async () => {
    const out = [];
    for (const [file, type] of JSON.parse(process.env.FILES)) {
      const p = player();
      const init = p.r.Init(file, type);
      const duration = await p.duration();
      p.r.RenderStart();
      await p.ended(1);
      const atEnd = await p.position();
      const afterFirst = p.ends;
      p.r.RenderStart();
      await p.ended(2);
      await p.duration();
      out.push({ init, duration, atEnd, afterFirst, ends: p.ends });
    }
    done(out);
  })();
`;

function expectPlayedTwice(result, files, durations) {
  assert.strictEqual(result.code, 0, result.stderr);
  assert.deepStrictEqual(JSON.parse(result.stdout), durations.map((ms) => (
    { init: true, duration: ms, atEnd: ms, afterFirst: 1, ends: 2 })));
  const lines = logLines(result.stderr);
  for (const [file, type] of files) {
    assert.ok(lines.includes(`[Veltrane][INFO][AudioRender] HandleInit: 初始化文件=${file}, fileType=${type}`), result.stderr);
  }
  assert.strictEqual(lines.filter((l) => l === '[Veltrane][INFO][AudioRender] OnPlayEnd: 播放结束回调').length,
    2 * files.length);
  assert.ok(!lines.some((l) => l.includes('[ERROR]') || l.includes('[WARN]')), result.stderr);
}

test('a WAV and a SILK file play to their end with one OnPlayEnd each and play again after RenderStart', async () => {
  const dir = tempFolder();
  const files = [[writeTone(path.join(dir, 'ü-声音.wav'), 300), 0], [writeSilk(path.join(dir, 'tone.silk'), 400), 1]];
  const result = await runChild(playTwice, {
    env: { FILES: JSON.stringify(files), VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'fast' },
  });
  expectPlayedTwice(result, files, [300, 400]);
});

test('pause holds the position, a seek moves it, and playback goes on from there to the end', async () => {
  const file = writeTone(path.join(tempFolder(), 'long.wav'), 2000);
  const { code, stdout, stderr } = await runChild(`${prelude}
    (async () => {
      const p = player();
      p.r.Init(process.env.FILE, 0);
      p.r.RenderStart();
      await until(async () => (await p.position()) >= 100, 'playback to start');
      p.r.RenderPause();
      const paused = await p.position();
      // While a second player plays on, the paused one stays where it is.
      const other = player();
      other.r.Init(process.env.FILE, 0);
      other.r.RenderStart();
      await until(async () => (await other.position()) >= 300, 'the second player to advance');
      const stillPaused = await p.position();
      p.r.SetCurrentPosition(1500);
      const sought = await p.position();
      p.r.RenderStart();
      await p.ended(1);
      done({ held: stillPaused === paused && paused >= 100, sought, atEnd: await p.position(), ends: p.ends });
    })();
  `, { env: { FILE: file, VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'realtime' } });
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(JSON.parse(stdout), { held: true, sought: 1500, atEnd: 2000, ends: 1 });
});

test('the device sink plays a file to its end on the ALSA null device', { skip: process.platform === 'win32' }, async () => {
  const dir = tempFolder();
  const files = [[writeTone(path.join(dir, 'device.wav'), 200), 0]];
  const result = await runChild(playTwice, {
    env: {
      FILES: JSON.stringify(files),
      VELTRANE_RENDER_SINK: 'device',
      VELTRANE_PACE: 'realtime',
      ALSA_CONFIG_PATH: alsaConfig('alsa_null.conf'),
    },
  });
  expectPlayedTwice(result, files, [200]);
});

test('examples/play.js draws its bar to the end of a file', {
  skip: process.platform === 'win32' || !require('node:fs').existsSync(path.join(__dirname, '..', '..', 'build', 'voice_addon.node')),
}, async () => {
  const file = writeTone(path.join(tempFolder(), 'example.wav'), 500);
  const example = path.join(__dirname, '..', '..', 'examples', 'play.js');
  const { code, stdout, stderr } = await runChild(
    `process.argv = [process.execPath, ${JSON.stringify(example)}, ${JSON.stringify(file)}]; require(process.argv[1]);`,
    { env: { VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'realtime' } });
  assert.strictEqual(code, 0, stderr);
  assert.ok(stdout.endsWith('] 0.5 / 0.5 s\ndone\n'), stdout);
});
