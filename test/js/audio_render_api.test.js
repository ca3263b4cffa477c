'use strict';
// NodeIAudioRender's surface: the argument conversions, isNull, and promises that resolve with 0
// when no answer can come (every method's count and object checks are in method_checks.test.js).
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { load, runChild, addonFolder, logLines, settled } = require('./helpers');
const { tempFolder, writeTone } = require('./audio_render_fixtures');

const addon = load();
const { NodeIAudioRender: Render, NodeIAudioRenderListener: Listener } = addon;

test('arguments convert before the native object is looked up', () => {
  const render = new Render();
  const cases = [
    ['Init', [1, 0], 'A string was expected'],
    ['Init', ['a.wav', '0'], 'A number was expected'],
    ['SetVolume', ['loud'], 'A number was expected'],
    ['SetCurrentPosition', [null], 'A number was expected'],
  ];
  for (const [name, args, message] of cases) {
    for (const self of [render, {}]) {
      assert.throws(() => Render.prototype[name].call(self, ...args),
        (err) => err instanceof TypeError && err.message === message, `${name}(${args})`);
    }
  }
});

test('isNull tells an attached object from anything else and counts no arguments', () => {
  assert.strictEqual(new Render(1, 'ignored').isNull(1, 2, 3), false);
  for (const self of [{}, new Listener({}), Render.prototype]) {
    assert.strictEqual(Render.prototype.isNull.call(self), true);
  }
});

test('queries resolve with the engine\'s answer, or with 0 when no engine object can answer', async () => {
  const wav = writeTone(path.join(tempFolder(), 'a.wav'), 300);
  const query = async (render) => [await settled(render.GetCurrentPosition()), await settled(render.GetDuration())];
  const zero = [{ currentPosition: 0 }, { duration: 0 }];

  const fresh = new Render();
  assert.deepStrictEqual(await query(fresh), zero);

  const failed = new Render();
  assert.strictEqual(failed.Init(path.join(tempFolder(), 'missing.wav'), 0), true);
  assert.deepStrictEqual(await query(failed), zero);

  const stopped = new Render();
  stopped.Init(wav, 0);
  assert.deepStrictEqual(await query(stopped), [{ currentPosition: 0 }, { duration: 300 }]);
  stopped.RenderStop();
  assert.deepStrictEqual(await query(stopped), zero);

  assert.strictEqual(new Render().Init('a.wav\0.silk', 0), false);
});

test('without an engine library Init fails, commands only log, and queries resolve with 0', async () => {
  const folder = addonFolder(null);
  const { code, stdout, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const keepAlive = setInterval(() => {}, 1000);
    const render = new a.NodeIAudioRender();
    console.log(render.isNull(), render.Init('x.wav', 0));
    render.RenderStart();
    Promise.all([render.GetCurrentPosition(), render.GetDuration()]).then((values) => {
      console.log(JSON.stringify(values));
      clearInterval(keepAlive);
    });
  `, { env: { ADDON: folder.addon } });
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['false false', '[{"currentPosition":0},{"duration":0}]']);
  const lines = logLines(stderr);
  assert.ok(lines[0].startsWith(`[Veltrane][ERROR][AudioRender] 加载动态库失败, path=${folder.engine}, reason: `), stderr);
  assert.deepStrictEqual(lines.slice(1, 4), [
    '[Veltrane][INFO][AudioRender] Init: filePath=x.wav, fileType=0',
    '[Veltrane][ERROR][AudioRender] Init: loop_ 为空',
    '[Veltrane][INFO][AudioRender] RenderStart: 开始播放',
  ]);
  assert.deepStrictEqual(lines.slice(4), lines.length > 4 ? ['[Veltrane][INFO][AudioRender] destructor: releasing resources'] : []);
});
