'use strict';
// Disk faults under a stream capture, from JavaScript: an output folder the recording cannot
// write, the folder removed while it records, and a full disk (a small tmpfs where this process
// may mount one, and always the chunk writer's fault seam). Each is logged, the recording goes
// on, every reported size is the size on disk, and the reported chunks decode as one stream.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addonFolder, testEnginePath, addonPath, hooksKey, settled, until, logBook } = require('./helpers');
const { speechPcm, tempFolder, silkFrameCount, recordEvents } = require('./stream_fixtures');

const addon = require(addonFolder(testEnginePath).addon);
const hook = addon[hooksKey];
const te = hook.openTestEngine();
// The reference engine, beside the other copy of the addon, decodes what was recorded.
const player = require(addonPath);
process.env.VELTRANE_RENDER_SINK = 'null';

// ERROR and WARN records of the chunk engine, as "LEVEL message".
const book = logBook(addon, { keep: (level, tag) => level >= 2 && tag === 'StreamCapture', engine: te });
const log = book.lines;
const settle = () => book.settle();

// A fresh folder with a tmpfs of `options` mounted on it, when this process may mount one, else
// null. It is unmounted and removed at exit.
function mountedFolder(options) {
  if (process.platform !== 'linux' || process.getuid() !== 0) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'voice-tmpfs-'));
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', dir]).status === 0;
  process.once('exit', () => {
    if (mounted) spawnSync('umount', ['-l', dir]);
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return mounted ? dir : null;
}

// The decoded length in milliseconds of a SILK file, played through the reference engine;
// 0 when it does not decode.
async function decodedMs(file) {
  const render = new player.NodeIAudioRender();
  render.Init(file, 1);
  const { duration } = await settled(render.GetDuration());
  render.RenderStop();
  await settled(render.GetDuration());
  return duration;
}

// A recording of `plan`: steps of ['pcm', ms] pushed in 10 ms buffers and ['do', fn] run in
// between, then Stop. Returns the chunk events once the last one is in.
async function record(dir, plan, chunkMs = 200) {
  const capture = new addon.NodeIStreamCapture();
  const rec = recordEvents(addon).attach(capture);
  capture.SetChunkInterval(chunkMs);
  assert.strictEqual(capture.Init(dir, 16000, 1), true);
  assert.strictEqual(capture.Start(1, '', 0), true);
  const id = te.latestObject(1);
  let seed = 1;
  for (const [kind, arg] of plan) {
    if (kind === 'do') {
      await settle();
      arg();
      continue;
    }
    const pcm = speechPcm(arg, 16000, seed++);
    for (let at = 0; at < pcm.length; at += 320) te.pushPcm(id, pcm.subarray(at, at + 320));
  }
  await settle();
  capture.Stop();
  await until(() => rec.chunks().some((c) => c[7] === 1), 'the last chunk');
  return rec.chunks();
}

// What every case must show: each reported size is the size on disk (0 for a file that is
// not there), offsets add up, and the reported files joined decode to 20 ms per frame. `saved`
// holds the bytes of files that the case removed after they were reported.
async function checkReported(chunks, what, saved = new Map()) {
  const bytes = (file) => saved.get(file) || (fs.existsSync(file) ? fs.readFileSync(file) : Buffer.alloc(0));
  let offset = 0;
  for (const [file, index, off, size] of chunks) {
    assert.strictEqual(size, bytes(file).length, `${what}: chunk#${index}`);
    assert.strictEqual(off, offset, `${what}: chunk#${index} offset`);
    offset += size;
  }
  const joined = Buffer.concat(chunks.filter((c) => c[3] > 0).map((c) => bytes(c[0])));
  if (joined.length === 0) return 0;
  const frames = silkFrameCount(joined);
  assert.ok(frames > 0, `${what}: the reported chunks are whole frames`);
  const file = path.join(tempFolder('voice-joined-'), 'joined.silk');
  fs.writeFileSync(file, joined);
  assert.strictEqual(await decodedMs(file), frames * 20, `${what}: decoded length`);
  return frames;
}

const errno = (code, text) => `errno=${code}(${text})`;

test('an output folder the recording cannot write: each open is logged, and the last chunk comes empty', async (t) => {
  let dir = mountedFolder('ro,size=4k');
  let refusal;
  if (dir) refusal = errno(30, 'Read-only file system');
  else if (process.platform !== 'win32' && process.getuid() !== 0) {
    dir = tempFolder('voice-unwritable-');
    fs.chmodSync(dir, 0o555);
    refusal = errno(13, 'Permission denied');
  } else return t.skip('no folder can be made unwritable here');
  log.length = 0;
  const chunks = await record(dir, [['pcm', 300]]);
  const chunk0 = `${dir}${path.sep}chunk_0000.silk`;
  // Every buffer tries again and is refused; Stop's placeholder is refused too.
  assert.deepStrictEqual([...new Set(log)], [
    `ERROR OpenChunkFile: 打开文件失败, 路径=${chunk0}, ${refusal}`,
    `ERROR WritePlaceholderFile: 打开文件失败, 路径=${chunk0}, ${refusal}`,
  ]);
  assert.strictEqual(log.length, 31);
  assert.deepStrictEqual(chunks.map((c) => c.slice(1)), [[0, 0, 0, 0, 300, 300, 1]]);
  await checkReported(chunks, 'unwritable');
  assert.deepStrictEqual(fs.readdirSync(dir), []);
});

// Windows removes no folder that holds an open file.
test('the folder removed while it records: logged, and the recording goes on once it is back',
  { skip: process.platform === 'win32' && 'an open chunk file keeps its folder' }, async () => {
  const dir = path.join(tempFolder('voice-removed-'), 'chunks');
  fs.mkdirSync(dir);
  log.length = 0;
  const saved = new Map();
  const chunk = (k) => `${dir}${path.sep}chunk_000${k}.silk`;
  const chunks = await record(dir, [
    ['pcm', 300],
    ['do', () => {
      saved.set(chunk(0), fs.readFileSync(chunk(0)));
      fs.rmSync(dir, { recursive: true });
    }],
    ['pcm', 300],
    ['do', () => fs.mkdirSync(dir)],
    ['pcm', 400],
  ]);
  // Chunk 1 was open when its folder went: it went with it and is not reported. Chunk 2 waits
  // for a folder to open its file in, then the recording goes on.
  assert.deepStrictEqual([...new Set(log)], [
    `WARN CloseChunkFile: 分片文件已不存在, 路径=${chunk(1)}`,
    `WARN CloseChunkFile: 分片 chunk#1 文件大小为0, 跳过回调`,
    `WARN CloseChunkFile: 删除空文件失败, 路径=${chunk(1)}, ${errno(2, 'No such file or directory')}`,
    `ERROR OpenChunkFile: 打开文件失败, 路径=${chunk(2)}, ${errno(2, 'No such file or directory')}`,
  ]);
  assert.deepStrictEqual(chunks.map((c) => [c[1], c[3] > 0, c[5], c[7]]),
    [[0, true, 0, 0], [2, true, 600, 0], [3, true, 800, 0], [4, true, 1000, 1]]);
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), [2, 3, 4].map((k) => path.basename(chunk(k))));
  await checkReported(chunks, 'removed', saved);
});

// Full disks: [name, how the room is limited, chunk length in ms].
const fullDisks = [
  ['a full tmpfs', () => mountedFolder('size=12k'), 2000],
  ['the chunk writer\'s full-disk seam', () => { hook.limitChunkWrites(2000); return tempFolder('voice-full-'); }, 200],
];

for (const [name, limit, chunkMs] of fullDisks) {
  test(`${name}: logged once, files cut back to whole frames, and the recording goes on`, async (t) => {
    const dir = limit();
    if (!dir) return t.skip('no tmpfs can be mounted here');
    log.length = 0;
    let chunks;
    try {
      chunks = await record(dir, [['pcm', chunkMs * 5 + 100]], chunkMs);
    } finally {
      hook.limitChunkWrites(-1);
    }
    const errors = log.filter((l) => l.startsWith('ERROR'));
    assert.match(errors[0], /^ERROR CloseChunkFile: fwrite 刷新尾帧失败, chunk#\d, 路径=.*, errno=28\(No space left on device\)$/);
    assert.ok(log.some((l) => l.startsWith('WARN CloseChunkFile: 截断不完整的尾帧')), log.join('\n'));
    // Chunks after the disk filled up came to nothing and were not reported, but the last one.
    assert.ok(chunks.length >= 2 && chunks.at(-1)[7] === 1, JSON.stringify(chunks));
    assert.strictEqual(chunks.at(-1)[1], 5);
    const frames = await checkReported(chunks, name);
    assert.ok(frames >= chunkMs / 20, `${frames} frames`);
  });
}
