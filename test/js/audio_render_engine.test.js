'use strict';
// Playback against the scriptable test engine: what reaches the engine from the loop thread,
// the loop's log lines, the listener slot, and the answers of queries queued at destruction.
const test = require('node:test');
const assert = require('node:assert');
const { addonFolder, testEnginePath, hooksKey, runChild, settled, until, logBook } = require('./helpers');

const folder = addonFolder(testEnginePath);
const addon = require(folder.addon);
const te = addon[hooksKey].openTestEngine();
const { NodeIAudioRender: Render, NodeIAudioRenderListener: Listener } = addon;
const RENDER = 2;

// Every AudioRender record, as "LEVEL message".
const records = logBook(addon, { keep: (level, tag) => tag === 'AudioRender', level: 0 }).lines;

// A fresh engine state and object; `settle` returns once the loop has handled what came before.
// Each test leaves no engine render object alive, so the numbering can restart.
function fresh() {
  te.reset();
  records.length = 0;
  const render = new Render();
  return { render, settle: () => settled(render.GetDuration()) };
}

// The render objects' calls and their final releases, and the factory's CreateInstance.
function journal() {
  return te.journal().trim().split('\n')
    .filter((l) => /^Render#\d+\.(?!AddRef|Release)/.test(l) || /^Render#\d+\.Release\(\) -> 0$/.test(l) ||
      l.includes('CreateInstance'));
}

const loopLines = () => records.filter((r) => / Handle/.test(r));

test('an unsupported file type is refused on the loop thread and the next RenderStart is skipped', async () => {
  for (const [type, unsigned] of [[2, '2'], [-1, '4294967295']]) {
    const { render, settle } = fresh();
    assert.strictEqual(render.Init('f.wav', type), true);
    render.RenderStart();
    await settle();
    await until(() => loopLines().length === 3, 'the loop thread\'s lines');
    assert.ok(records.includes(`INFO Init: filePath=f.wav, fileType=${type}`), records.join('\n'));
    assert.deepStrictEqual(loopLines(), [
      `INFO HandleInit: 初始化文件=f.wav, fileType=${unsigned}`,
      `ERROR HandleInit: 不支持的 fileType=${unsigned}, 仅支持 0(wav) 和 1(silk)`,
      'WARN HandleStart: render_ 为空, 跳过',
    ]);
    assert.deepStrictEqual(journal(), ['Factory#1.CreateInstance(null, IEngineRender)', 'Render#1.Release() -> 0']);
  }
});

test('a second Init stops and releases the first engine object before making the next', async () => {
  const { render, settle } = fresh();
  render.Init('one.wav', 0);
  render.Init('two.silk', 1);
  render.RenderStop();
  render.RenderStart();
  await settle();
  await until(() => loopLines().length === 7, 'the loop thread\'s lines');
  assert.deepStrictEqual(journal(), [
    'Factory#1.CreateInstance(null, IEngineRender)',
    'Render#1.InitFromFile("one.wav", 1)',
    'Render#1.SetCallBack(receiver)',
    'Render#1.Stop()',
    'Render#1.Release() -> 0',
    'Factory#1.CreateInstance(null, IEngineRender)',
    'Render#2.InitFromFile("two.silk", 2)',
    'Render#2.SetCallBack(receiver)',
    'Render#2.Stop()',
    'Render#2.Release() -> 0',
  ]);
  assert.deepStrictEqual(loopLines(), [
    'INFO HandleInit: 初始化文件=one.wav, fileType=0',
    'INFO HandleInit: 初始化完成',
    'DEBUG HandleInit: 释放旧的 render 实例',
    'INFO HandleInit: 初始化文件=two.silk, fileType=1',
    'INFO HandleInit: 初始化完成',
    'DEBUG HandleStop: 执行 Stop 并释放',
    'WARN HandleStart: render_ 为空, 跳过',
  ]);
});

test('volume, position and the engine\'s answers pass through unchanged', async () => {
  const { render } = fresh();
  render.Init('a.wav', 0);
  // Until the engine writes a value, the answer is the 0 the loop started from.
  assert.deepStrictEqual(await settled(render.GetCurrentPosition()), { currentPosition: 0 });
  render.SetVolume(0.1);
  render.SetVolume(2.5);
  render.SetCurrentPosition(1.9);
  render.SetCurrentPosition(-7);
  te.setPosition(-5);
  te.setDuration(2147483647);
  assert.deepStrictEqual(await settled(render.GetCurrentPosition()), { currentPosition: -5 });
  assert.deepStrictEqual(await settled(render.GetDuration()), { duration: 2147483647 });
  assert.deepStrictEqual(journal().slice(3), [
    'Render#1.GetCurrentPosition()',
    'Render#1.SetVolume(0.1)',
    'Render#1.SetVolume(2.5)',
    'Render#1.SetCurrentPosition(1)',
    'Render#1.SetCurrentPosition(-7)',
    'Render#1.GetCurrentPosition()',
    'Render#1.GetDuration()',
  ]);
  render.RenderStop();
  await settled(render.GetDuration());
});

test('the listener slot holds one NodeIAudioRenderListener and anything else clears it', async () => {
  const { render, settle } = fresh();
  render.Init('a.wav', 0);
  await settle();
  const calls = { a: 0, b: 0 };
  const a = new Listener({ OnPlayEnd() { calls.a++; } });
  const b = new Listener({ OnPlayEnd() { calls.b++; } });
  // Pushes one end of playback and returns once its task, if any, has run.
  const end = async () => { te.pushPlayEnd(1); te.flush(); await settle(); };

  render.AddAudioRenderListener(a);
  await end();
  assert.deepStrictEqual(calls, { a: 1, b: 0 });
  render.AddAudioRenderListener({});
  await end();
  render.AddAudioRenderListener(b);
  render.RemoveAudioRenderListener(a);
  await end();
  render.AddAudioRenderListener(new Listener({}));
  await end();
  assert.deepStrictEqual(calls, { a: 1, b: 0 });
  assert.strictEqual(records.filter((r) => r === 'INFO OnPlayEnd: 播放结束回调').length, 4);
  render.RenderStop();
  await settle();
});

test('a listener whose JavaScript object was dropped still receives the end of playback', async () => {
  const engineFolder = addonFolder(testEnginePath);
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const te = a[Symbol.for('voice-native-addon.testing')].openTestEngine();
    const keepAlive = setInterval(() => {}, 1000);
    let calls = 0;
    let collected = false;
    const registry = new FinalizationRegistry(() => { collected = true; });
    const render = new a.NodeIAudioRender();
    render.Init('a.wav', 0);
    (() => {
      const wrapper = new a.NodeIAudioRenderListener({ OnPlayEnd() { calls++; } });
      registry.register(wrapper, 'wrapper');
      render.AddAudioRenderListener(wrapper);
    })();
    (async () => {
      for (let i = 0; i < 200 && !collected; i++) {
        gc();
        await new Promise((r) => setTimeout(r, 10));
      }
      await render.GetDuration();
      te.pushPlayEnd(te.latestObject(2));
      te.flush();
      await render.GetDuration();
      console.log(collected, calls);
      clearInterval(keepAlive);
    })();
  `, { args: ['--expose-gc'], env: { ADDON: engineFolder.addon } });
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), 'true 1');
});

// The destruction sequence itself (one queued command at most, the journal, the destructor's
// lines) is the C++ unit's; here, what the binding adds: queries queued at destruction settle
// their promises with 0.
test('queries queued when a playback is destroyed resolve with 0', async () => {
  const engineFolder = addonFolder(testEnginePath);
  // The main thread destroys the object while the loop thread is held in Start; a Worker
  // releases the hold once an end of playback no longer logs anything, which is when the
  // destructor has cleared the running flag.
  const { code, stdout, stderr } = await runChild(`
    const { Worker } = require('node:worker_threads');
    const a = require(process.env.ADDON);
    const te = a[Symbol.for('voice-native-addon.testing')].openTestEngine();
    const keepAlive = setInterval(() => {}, 1000);
    te.reset();
    let render = new a.NodeIAudioRender();
    render.Init('a.wav', 0);
    te.hold('Render.Start');
    render.RenderStart();
    if (te.waitHeld('Render.Start', 10000) !== 1) throw new Error('Start was not held');
    render.RenderPause();
    const queries = [render.GetCurrentPosition(), render.GetDuration()];
    render.RenderStop();
    const prober = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const a = require(process.env.ADDON);
      const hook = a[Symbol.for('voice-native-addon.testing')];
      const te = hook.openTestEngine();
      let played = 0;
      let mark = '';
      a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({
        OnLog(l, tag, id, m) { if (tag === 'AudioRender') played++; else if (tag === 'Probe') mark = m; },
      }));
      setInterval(() => {}, 1000);
      (async () => {
        parentPort.postMessage('ready');
        for (let round = 0; round < 2000; round++) {
          const before = played;
          te.pushPlayEnd(1);
          te.flush();
          // Records reach this thread in order: once the mark is here, so is the probe's line.
          hook.log(1, 'Probe', 'probe ' + round);
          while (mark !== 'probe ' + round) await new Promise((r) => setTimeout(r, 1));
          if (played === before) break;
          await new Promise((r) => setTimeout(r, 5));
        }
        te.release('Render.Start');
        process.exit(0);
      })();
    \`, { eval: true });
    prober.once('message', async () => {
      render = null;
      gc();
      console.log(JSON.stringify(await Promise.all(queries)));
      clearInterval(keepAlive);
    });
  `, { args: ['--expose-gc'], env: { ADDON: engineFolder.addon } });
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout.trim(), '[{"currentPosition":0},{"duration":0}]');
});
