'use strict';
// Shared by the JavaScript suites: where the test build is, its hidden hooks, and child
// processes for what must be observed from outside (standard error, exit status).
const path = require('node:path');
const assert = require('node:assert');
const { spawn } = require('node:child_process');

const buildDir = process.env.VOICE_ADDON_BUILD || path.join(__dirname, '..', '..', 'build-test');
const addonPath = path.join(buildDir, 'voice_addon.node');
const hooksKey = Symbol.for('voice-native-addon.testing');

function load() {
  return require(addonPath);
}

function hooks(addon = load()) {
  return addon[hooksKey];
}

// How AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer reports begin.
const sanitizerReport = /ERROR: (Address|Leak)Sanitizer|^\S+:\d+:\d+: runtime error: /m;

// Runs `source` in a fresh Node process (with the addon's path in ADDON and this file's in
// TEST_HELPERS) and resolves with its exit code, signal and output.
function runChild(source, { args = [], env = {}, timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...args, '-e', source], {
      env: { ...process.env, ADDON: addonPath, TEST_HELPERS: __filename, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`child did not exit within ${timeoutMs} ms\nstdout: ${stdout}\nstderr: ${stderr}`));
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      // A sanitizer report fails the test whatever exit status the test expects.
      if (sanitizerReport.test(stderr)) reject(new Error(`child reported a sanitizer error\nstderr: ${stderr}`));
      else resolve({ code, signal, stdout, stderr });
    });
  });
}

// Resolves after `turns` rounds of the event loop.
async function turns(count = 3) {
  for (let i = 0; i < count; i++) await new Promise((r) => setImmediate(r));
}

// Polls until `predicate` holds (the dispatcher delivers on a later loop iteration).
async function until(predicate, what = 'condition') {
  for (let i = 0; i < 2000; i++) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// As `until`, for a predicate that returns a promise (an answer of the addon).
async function untilSettled(predicate, what = 'condition') {
  for (let i = 0; i < 3000; i++) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Awaits a promise that the addon settles, with a timer holding the event loop open meanwhile.
async function settled(promise) {
  const timer = setInterval(() => {}, 1000);
  try {
    return await promise;
  } finally {
    clearInterval(timer);
  }
}

// The log lines a child printed, without anything else it wrote to standard error.
function logLines(stderr) {
  return stderr.split('\n').filter((l) => l.startsWith('[Veltrane]'));
}

// Waits until every log record and event posted so far has arrived: `settle()` lets the test
// engine deliver what was pushed, then logs a marker under the tag "Test" behind the rest and
// waits for it; the log listener hands each record to `seen(tag, message)` first, which is
// true for the marker.
function logMarks(hook, te) {
  let last = '';
  let count = 0;
  return {
    seen(tag, message) {
      if (tag !== 'Test') return false;
      last = message;
      return true;
    },
    async settle() {
      te.flush();
      const mark = `mark ${++count}`;
      hook.log(1, 'Test', mark);
      await until(() => last === mark, mark);
    },
  };
}

// The log records of one copy of the addon from now on, those that `keep(level, tag)` wants,
// each as `format(level, tag, message)` (by default "LEVEL message") in `lines`. `settle()`
// waits until every record and event posted so far has arrived (see logMarks; `engine` is the
// test engine, flushed first, when there is one); `take()` settles and hands over the lines
// kept since the last take. `level`, when given, is set as the log level.
const levelNames = ['DEBUG', 'INFO', 'WARN', 'ERROR'];
function logBook(addon, {
  keep = () => true, format = (level, tag, message) => `${levelNames[level]} ${message}`, engine = { flush() {} }, level,
} = {}) {
  const marks = logMarks(addon[hooksKey], engine);
  const lines = [];
  if (level !== undefined) addon.NodeIAudioLog.SetLogLevel(level);
  addon.NodeIAudioLog.SetLogListener(new addon.NodeIAudioLogListener({
    OnLog(level, tag, trace, message) {
      if (marks.seen(tag, message)) return;
      if (keep(level, tag)) lines.push(format(level, tag, message));
    },
  }));
  return {
    lines,
    settle: () => marks.settle(),
    async take() {
      await marks.settle();
      return lines.splice(0);
    },
  };
}

module.exports = {
  addonPath, buildDir, hooksKey, load, hooks, runChild, turns, until, untilSettled, settled, logLines, logMarks, logBook,
};

// The engine library's file name on this platform, and the test engine's build.
const engineFile = process.platform === 'win32' ? 'Veltrane.dll' : 'libVeltrane.so';
const testEnginePath = path.join(buildDir, 'test_engine', engineFile);

// A fresh folder, removed when the test process exits, holding a copy of the test build of
// the addon and, when given, an engine library beside it.
function addonFolder(enginePath) {
  const fs = require('node:fs');
  const dir = tempFolder('voice-addon-');
  fs.copyFileSync(addonPath, path.join(dir, 'voice_addon.node'));
  if (enginePath) fs.copyFileSync(enginePath, path.join(dir, engineFile));
  return { dir, addon: path.join(dir, 'voice_addon.node'), engine: path.join(dir, engineFile) };
}

Object.assign(module.exports, { engineFile, testEnginePath, addonFolder });

// Must-call checks for node:test: each wraps `fn` (keeping its `this`) and fails test `t`
// when it ends unless the wrapper was called exactly `count` times. `calls` tells how many
// calls came so far, for waits.
function mustCall(t, fn = () => {}, count = 1) {
  const stack = new Error().stack.split('\n').slice(2, 3).join('').trim();
  const wrapper = function (...args) {
    wrapper.calls++;
    return fn.apply(this, args);
  };
  wrapper.calls = 0;
  t.after(() => {
    assert.strictEqual(wrapper.calls, count, `expected ${count} call(s), got ${wrapper.calls} (${stack})`);
  });
  return wrapper;
}

function mustNotCall(t) {
  return mustCall(t, () => {}, 0);
}

// Resolves once a task posted now has run on this environment's dispatcher: whatever was
// queued for it before has been delivered or dropped by then, so a test proves that something
// did not arrive by waiting for this marker. The timer bounds the wait and holds the loop open
// meanwhile (the addon keeps none open by itself).
function drained(hook, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the dispatcher did not drain within ${timeoutMs} ms`)), timeoutMs);
    hook.post(() => {
      clearTimeout(timer);
      resolve();
    }, 0);
  });
}

// V8's gc(): the global one under node --expose-gc, else exposed now and taken from a fresh
// context (the flag applies to contexts made after it is set).
function collector() {
  if (typeof globalThis.gc === 'function') return globalThis.gc;
  require('node:v8').setFlagsFromString('--expose-gc');
  return require('node:vm').runInNewContext('gc');
}

// Collects garbage until `done` holds, giving finalizers their turns.
async function collectUntil(done, what = 'the collection') {
  const gc = collector();
  await until(() => {
    if (done()) return true;
    gc();
    return false;
  }, what);
}

Object.assign(module.exports, { mustCall, mustNotCall, drained, collectUntil });

// A RIFF PCM16 mono WAV file's bytes holding the 16-bit samples in `pcm` (a Buffer).
function wavBytes(pcm, rate = 16000) {
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(36 + pcm.length, 4);
  head.write('WAVEfmt ', 8, 'latin1');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'latin1');
  head.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([head, pcm]);
}

// A fresh folder (named with `prefix`), removed when the process exits.
function tempFolder(prefix = 'voice-test-') {
  const fs = require('node:fs');
  const os = require('node:os');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.once('exit', () => {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch (err) {
      // Windows keeps the files of libraries that this very process loaded: they stay behind.
      if (err.code !== 'EPERM') throw err;
    }
  });
  return dir;
}

// Writes the 16-bit mono samples in `pcm` to `file` as a WAV file; returns the path.
function writeWav(file, pcm, rate = 16000) {
  require('node:fs').writeFileSync(file, wavBytes(pcm, rate));
  return file;
}

Object.assign(module.exports, { wavBytes, tempFolder, writeWav });

// A maker of fresh folders, all under one temp folder that is removed when the process exits
// (one exit listener however many folders a suite makes).
function folderMaker(prefix = 'voice-test-') {
  const root = tempFolder(prefix);
  let made = 0;
  return () => {
    const dir = path.join(root, String(made++));
    require('node:fs').mkdirSync(dir);
    return dir;
  };
}

Object.assign(module.exports, { folderMaker });

// Calls `then` once everything the addon posted to this thread before the call has been
// delivered, without the test hooks (for shipped builds too): a record logged under a trace
// id of its own reaches a log listener behind the rest. A timer holds the loop open meanwhile.
function afterDelivered(addon, then) {
  const { NodeIAudioLog, NodeIAudioLogListener, NodeIStreamCapture } = addon;
  const mark = 'delivered-mark';
  const hold = setInterval(() => {}, 1000);
  NodeIAudioLog.SetLogListener(new NodeIAudioLogListener({
    OnLog(level, tag, traceId) {
      if (traceId !== mark) return;
      clearInterval(hold);
      NodeIAudioLog.SetLogListener(null);
      then();
    },
  }));
  NodeIAudioLog.SetTraceId(mark);
  new NodeIStreamCapture().SetChunkInterval(0);
  NodeIAudioLog.SetTraceId('');
}

Object.assign(module.exports, { afterDelivered });

// A failure line with its wording left out: what stays is where it came from (tag, step) and
// what the engine answered (the result code and the arguments logged after it). Each wording
// is asserted once, by the C++ unit of the piece that logs it; a JavaScript test of the same
// failure checks which line came and with what result. Lines without a result code stay whole.
function failureOf(line) {
  return line.replace(/: [^:]*?(?=, hr=)/, ': …');
}

Object.assign(module.exports, { failureOf });

// Under the suite's reporter (scripts/test-reporter.mjs, which sets VOICE_TEST_MARKS=1), each
// test of a test file is enclosed in marks on standard error, so that a failed test can show
// the lines it printed itself. Child processes and Workers that load this file write none.
if (process.env.VOICE_TEST_MARKS === '1' && require.main?.filename.endsWith('.test.js')) {
  const { writeSync } = require('node:fs');
  const { beforeEach, afterEach } = require('node:test');
  const prefix = '\u001e[voice-test] ';
  beforeEach((t) => writeSync(2, `${prefix}start ${t.name}\n`));
  afterEach((t) => writeSync(2, `${prefix}end ${t.name}\n`));
}

// The path of one of the ALSA configurations beside the C++ units, for ALSA_CONFIG_PATH.
// ALSA splits that variable at blanks, so a checkout whose path has one gets a copy in the
// system's temp folder instead.
function alsaConfig(name) {
  const fs = require('node:fs');
  const file = path.join(__dirname, '..', 'native', 'engine', name);
  if (!/\s/.test(file)) return file;
  const copy = path.join(require('node:os').tmpdir(), `voice-${process.pid}-${name}`);
  if (!fs.existsSync(copy)) {
    fs.copyFileSync(file, copy);
    process.once('exit', () => fs.rmSync(copy, { force: true }));
  }
  return copy;
}

Object.assign(module.exports, { alsaConfig });
