'use strict';
// The test engine driven from JavaScript through the test build's hidden export, against the
// shared engine loading sequence.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runChild, addonFolder, testEnginePath, logLines, buildDir, engineFile } = require('./helpers');

const E_FAIL = 0x80004005 | 0;

test('the test engine beside the addon is scripted from JavaScript and journals the loading sequence', async () => {
  const folder = addonFolder(testEnginePath);
  const { code, stdout, stderr } = await runChild(`
    const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
    const te = hook.openTestEngine();
    te.reset();
    te.setResultTimes('DllGetClassObject', ${E_FAIL}, 1);
    console.log('first', hook.probeEngine('AudioCapture'));
    console.log('second', hook.probeEngine('AudioCapture'));
    console.log('captures alive', te.liveObjects(1));
    console.log('push to none', te.pushPcm(99, new Uint8Array(4)));
    console.log(te.journal().trim());
  `, { env: { ADDON: folder.addon } });
  assert.strictEqual(code, 0, stderr);
  const lines = stdout.trim().split('\n');
  assert.deepStrictEqual(lines.slice(0, 4), ['first false', 'second true', 'captures alive 0', 'push to none -1']);
  assert.ok(lines.includes('DllGetClassObject(Engine, IClassFactory)'), stdout);
  assert.ok(lines.includes('Factory#1.CreateInstance(null, IEngineCapture)'), stdout);
  assert.deepStrictEqual(logLines(stderr).filter((l) => l.includes('ERROR')),
    ['[Veltrane][ERROR][AudioCapture] DllGetClassObject 失败, hr=0x80004005 (E_FAIL)']);
  assert.ok(logLines(stderr).some((l) => /^\[Veltrane\]\[INFO\]\[AudioCapture\] 构造完成, capture_=/.test(l)), stderr);
});

test('a folder without an engine logs the failed load with the full path', async () => {
  const folder = addonFolder(null);
  const { code, stdout, stderr } = await runChild(`
    const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
    console.log(hook.probeEngine('StreamCapture'));
    let error;
    try { hook.openTestEngine(); } catch (err) { error = err.message; }
    console.log(error);
  `, { env: { ADDON: folder.addon } });
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['false', 'the test engine library could not be loaded']);
  const [line] = logLines(stderr);
  assert.ok(line.startsWith(`[Veltrane][ERROR][StreamCapture] 加载动态库失败, path=${folder.engine}, reason: `), line);
});

test('the reference engine names itself and its device backend on standard error before the construction completes; the test engine does not', async () => {
  const reference = path.join(buildDir, engineFile);
  const backend = process.platform === 'win32' ? 'WASAPI'
    : require('node:fs').readFileSync(reference).includes('libportaudio') ? 'PortAudio' : 'none';
  for (const [engine, announced] of [[reference, true], [testEnginePath, false]]) {
    const folder = addonFolder(engine);
    const { code, stderr } = await runChild(`
      const hook = require(process.env.ADDON)[Symbol.for('voice-native-addon.testing')];
      if (!hook.probeEngine('AudioCapture')) process.exitCode = 1;
    `, { env: { ADDON: folder.addon } });
    assert.strictEqual(code, 0, stderr);
    const lines = stderr.split('\n').filter((l) => l !== '');
    assert.strictEqual(lines.length, announced ? 2 : 1, stderr);
    if (announced) assert.strictEqual(lines[0], `Veltrane reference engine of voice-native-addon (device backend: ${backend})`);
    assert.match(lines.at(-1), /^\[Veltrane\]\[INFO\]\[AudioCapture\] 构造完成, capture_=/);
  }
});
