'use strict';
// voice-native-addon/promises as an app gets it: the package, with the test build as its
// local build, installed into an app's node_modules; the app imports the entry point as an
// ES module and requires it, runs a recording, a playback and a stream capture to their ends
// with nothing else keeping it alive, and must then exit on its own.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { addonPath, buildDir, engineFile, runChild, tempFolder } = require('./helpers');

const root = path.join(__dirname, '..', '..');

// app/node_modules/voice-native-addon with the entry files and the test build in build/.
function installedApp() {
  const app = tempFolder('voice-app-');
  const pkg = path.join(app, 'node_modules', 'voice-native-addon');
  for (const file of ['package.json', 'index.js', 'promises.js', 'promises.mjs', 'lib']) {
    fs.cpSync(path.join(root, file), path.join(pkg, file), { recursive: true });
  }
  fs.mkdirSync(path.join(pkg, 'build'));
  fs.copyFileSync(addonPath, path.join(pkg, 'build', 'voice_addon.node'));
  fs.copyFileSync(path.join(buildDir, engineFile), path.join(pkg, 'build', engineFile));
  return app;
}

const appSource = `
import { once } from 'node:events';
import { createRequire } from 'node:module';
import path from 'node:path';
import { record, play, streamCapture } from 'voice-native-addon/promises';

const require = createRequire(import.meta.url);
const classes = require('voice-native-addon');
const commonjs = require('voice-native-addon/promises');
classes.NodeIAudioLog.SetLogLevel(3);
const dir = process.env.DIR;

// AbortSignal.timeout's timers keep nothing alive: only the operations themselves do.
const signal = AbortSignal.timeout(300);
const recording = await record(path.join(dir, 'take.wav'), { signal });
await once(signal, 'abort');
const { size } = await recording.stop();
const playback = await play(path.join(dir, 'take.wav'));
const ended = await playback.ended;
const chunks = [];
for await (const chunk of streamCapture(dir, { signal: AbortSignal.timeout(300) })) chunks.push(chunk);
console.log(JSON.stringify({
  classes: Object.keys(classes).length,
  same: commonjs.record === record && commonjs.play === play && commonjs.streamCapture === streamCapture,
  recorded: size > 44,
  ended,
  last: chunks.filter((c) => c.isLast).map((c) => c.index),
  chunks: chunks.length,
}));
`;

test('an app imports the entry point, runs each operation to its end, and exits on its own', async () => {
  const app = installedApp();
  const main = path.join(app, 'main.mjs');
  fs.writeFileSync(main, appSource);
  const dir = tempFolder();
  const { code, signal, stdout, stderr } = await runChild(
    `import(require('node:url').pathToFileURL(process.env.MAIN).href).catch((e) => { console.error(e); process.exitCode = 1; });`,
    { env: { MAIN: main, DIR: dir, VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'realtime' } });
  assert.deepStrictEqual({ code, signal }, { code: 0, signal: null }, stderr);
  const seen = JSON.parse(stdout);
  assert.ok(seen.chunks >= 2, stdout);
  assert.deepStrictEqual(seen, { classes: 9, same: true, recorded: true, ended: 'end', last: [seen.chunks - 1], chunks: seen.chunks });
});

// Runs `source` in a child whose standard error goes to a file it can read itself (the
// addon writes its log lines there directly); resolves with its exit code and output.
function runWithLogFile(source, { args = [], env = {}, timeoutMs = 60000 } = {}) {
  const log = path.join(tempFolder(), 'stderr.txt');
  const fd = fs.openSync(log, 'w');
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...args, '-e', source], {
      env: { ...process.env, ADDON: addonPath, TEST_HELPERS: require.resolve('./helpers'), LOG: log, ...env },
      stdio: ['ignore', 'pipe', fd],
    });
    fs.closeSync(fd);
    let stdout = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr: fs.readFileSync(log, 'utf8') });
    });
  });
}

test('what an operation made is collected once it has ended, while the app still holds its handle', async () => {
  // On Windows a player is not collected even when the classes are used alone (its native
  // object goes at exit), so there only the two recordings are asked for.
  const tags = process.platform === 'win32' ? ['AudioCapture', 'StreamCapture'] : ['AudioCapture', 'AudioRender', 'StreamCapture'];
  const { code, stdout, stderr } = await runWithLogFile(`
    const fs = require('node:fs');
    const { once } = require('node:events');
    const addon = require(process.env.ADDON);
    const { collectUntil } = require(process.env.TEST_HELPERS);
    const { record, play, streamCapture } = require(process.env.API).createPromisesApi(addon);
    const released = () => process.env.TAGS.split(' ')
      .filter((tag) => fs.readFileSync(process.env.LOG, 'utf8').includes(\`[\${tag}] destructor: releasing resources\`));
    (async () => {
      const file = require('node:path').join(process.env.DIR, 'take.wav');
      const signal = AbortSignal.timeout(200);
      const recording = await record(file, { signal });
      await once(signal, 'abort');
      await recording.stop();
      const playback = await play(file);
      await playback.ended;
      const capture = streamCapture(process.env.DIR, { signal: AbortSignal.timeout(200) });
      await once(capture, 'end');
      const before = released().length;
      await collectUntil(() => released().length === process.env.TAGS.split(' ').length, 'the native objects released');
      console.log(before, released().join(' '), [recording, playback, capture].length);
    })();
  `, {
    args: ['--expose-gc'],
    env: {
      API: require.resolve('../../lib/promises'), DIR: tempFolder(), TAGS: tags.join(' '),
      VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'realtime',
    },
  });
  assert.strictEqual(code, 0, stderr);
  assert.strictEqual(stdout, `0 ${tags.join(' ')} 3\n`);
});

test('a Worker that ends in the middle of its stream capture leaves the process running', async () => {
  const { code, stdout, stderr } = await runChild(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      const addon = require(workerData.addon);
      addon.NodeIAudioLog.SetLogLevel(3);
      const { streamCapture } = require(workerData.api).createPromisesApi(addon);
      streamCapture(workerData.dir).on('chunk', (chunk) => parentPort.postMessage(chunk.index));
    \`, { eval: true, workerData: { addon: process.env.ADDON, api: process.env.API, dir: process.env.DIR } });
    worker.once('message', async (index) => {
      await worker.terminate();
      console.log('first chunk', index, 'then the worker ended');
    });
  `, {
    env: { API: require.resolve('../../lib/promises'), DIR: tempFolder(), VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_PACE: 'realtime' },
  });
  assert.deepStrictEqual({ code, stdout }, { code: 0, stdout: 'first chunk 0 then the worker ended\n' }, stderr);
});

test('promises.d.ts declares the functions the entry point exports', () => {
  const ts = require('typescript');
  const file = path.join(root, 'promises.d.ts');
  const source = ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.Latest);
  const declared = source.statements.filter(ts.isFunctionDeclaration).map((node) => node.name.text);
  const api = require('../../lib/promises').createPromisesApi({});
  assert.deepStrictEqual(declared, Object.keys(api));
});
