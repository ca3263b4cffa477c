'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { load, hooks, until, runChild, logLines, mustCall, mustNotCall, drained } = require('./helpers');

const addon = load();
const { NodeIAudioLog, NodeIAudioLogListener } = addon;
const hook = hooks(addon);

// Each file runs in a process of its own, so this is the level at load.
const levelAtStart = NodeIAudioLog.GetLogLevel();

// Deno's Node-API differs from Node's in two ways these tests see: a class called without `new`
// counts as a construct call, and napi_get_value_int32 converts any value instead of failing
// with napi_number_expected. Those rows do not run there.
const nodeApiChecks = !process.versions.deno;

function error(message) {
  return (err) => err.constructor === Error && err.message === message;
}

test('GetLogLevel is INFO before any SetLogLevel', () => {
  assert.strictEqual(levelAtStart, 1);
});

test('every bad argument throws its exact error and changes nothing', () => {
  const levelCount = 'NodeIAudioLog::SetLogLevel needs 1 argument (level: number)';
  const levelRange = 'NodeIAudioLog::SetLogLevel level must be 0-4 (DEBUG/INFO/WARN/ERROR/NONE)';
  const getCount = 'NodeIAudioLog::GetLogLevel needs 0 arguments';
  const traceCount = 'NodeIAudioLog::SetTraceId needs 1 argument (traceId: string)';
  const listenerCount = 'NodeIAudioLog::SetLogListener needs 1 argument (listener: NodeIAudioLogListener | null)';
  const listenerKind = 'NodeIAudioLog::SetLogListener argument must be a NodeIAudioLogListener object or null';
  const listenerInvalid = 'NodeIAudioLog::SetLogListener : listener is not valid';
  const cases = [
    [() => NodeIAudioLog.SetLogLevel(), levelCount],
    [() => NodeIAudioLog.SetLogLevel(1, 2), levelCount],
    [() => NodeIAudioLog.SetLogLevel(5), levelRange],
    [() => NodeIAudioLog.SetLogLevel(-1), levelRange],
    [() => NodeIAudioLog.SetLogLevel(2 ** 31), levelRange],
    [() => NodeIAudioLog.GetLogLevel(0), getCount],
    [() => NodeIAudioLog.SetTraceId(), traceCount],
    [() => NodeIAudioLog.SetTraceId('a', 'b'), traceCount],
    [() => NodeIAudioLog.SetLogListener(), listenerCount],
    [() => NodeIAudioLog.SetLogListener(null, null), listenerCount],
    [() => NodeIAudioLog.SetLogListener(5), listenerKind],
    [() => NodeIAudioLog.SetLogListener('listener'), listenerKind],
    [() => NodeIAudioLog.SetLogListener({}), listenerInvalid],
    [() => NodeIAudioLog.SetLogListener(() => {}), listenerInvalid],
    [() => NodeIAudioLog.SetLogListener(Object.create(NodeIAudioLogListener.prototype)), listenerInvalid],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, error(message), message);
    assert.strictEqual(NodeIAudioLog.GetLogLevel(), 1);
  }
});

test('wrongly typed arguments throw the TypeError of the conversion', () => {
  const cases = [
    ...(nodeApiChecks ? [
      [() => NodeIAudioLog.SetLogLevel('1'), 'A number was expected'],
      [() => NodeIAudioLog.SetLogLevel(null), 'A number was expected'],
      [() => NodeIAudioLog.SetLogLevel(1n), 'A number was expected'],
    ] : []),
    [() => NodeIAudioLog.SetTraceId(5), 'A string was expected'],
    [() => NodeIAudioLog.SetTraceId(undefined), 'A string was expected'],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (err) => err instanceof TypeError && err.message === message, message);
  }
});

test('SetLogLevel converts like a signed 32-bit integer', () => {
  const cases = [[4.9, 4], [0.5, 0], [-0.9, 0], [NaN, 0], [Infinity, 0], [-Infinity, 0], [2 ** 32 + 3, 3], [2, 2]];
  for (const [value, level] of cases) {
    NodeIAudioLog.SetLogLevel(value);
    assert.strictEqual(NodeIAudioLog.GetLogLevel(), level, String(value));
  }
  NodeIAudioLog.SetLogLevel(1);
});

test('functions ignore their this, and listener wrappers accept functions', () => {
  const { SetLogLevel, GetLogLevel } = NodeIAudioLog;
  SetLogLevel.call(undefined, 3);
  assert.strictEqual(GetLogLevel.call(42), 3);
  NodeIAudioLog.SetLogLevel(1);
  assert.ok(new NodeIAudioLogListener(function impl() {}) instanceof NodeIAudioLogListener);
  NodeIAudioLog.SetLogListener(undefined);  // nothing installed: nothing happens
});

// A listener that keeps its records and must get exactly `count` of them in test `t`.
function collector(t, count) {
  const records = [];
  const listener = new NodeIAudioLogListener({ OnLog: mustCall(t, (...args) => { records.push(args); }, count) });
  return { records, listener };
}

test('records reach OnLog later on the JavaScript thread, never inside the logging call', async (t) => {
  const { records, listener } = collector(t, 1);
  NodeIAudioLog.SetLogListener(listener);
  hook.log(2, 'AudioRender', 'from js');
  assert.deepStrictEqual(records, []);
  await until(() => records.length === 1, 'the record');
  assert.deepStrictEqual(records, [[2, 'AudioRender', '', 'from js']]);
  NodeIAudioLog.SetLogListener(null);
});

test('records logged on native threads arrive with the same fields, each thread in order', async (t) => {
  const { records, listener } = collector(t, 200);
  NodeIAudioLog.SetLogListener(listener);
  NodeIAudioLog.SetTraceId('trace-7');
  hook.logFromThreads(4, 50, 3, 'StreamCapture');
  await until(() => records.length === 200, 'all records');
  NodeIAudioLog.SetTraceId('');
  NodeIAudioLog.SetLogListener(null);
  const perThread = [[], [], [], []];
  for (const [level, tag, traceId, message] of records) {
    assert.deepStrictEqual([level, tag, traceId], [3, 'StreamCapture', 'trace-7']);
    const [t, i] = message.split(':').map(Number);
    perThread[t].push(i);
  }
  for (const seq of perThread) assert.deepStrictEqual(seq, [...Array(50).keys()]);
});

test('trace ids end at the first NUL, and the empty string clears them', async (t) => {
  const { records, listener } = collector(t, 5);
  NodeIAudioLog.SetLogListener(listener);
  const cases = [['abc', 'abc'], ['x\0yz', 'x'], ['\0abc', ''], ['', ''], ['追踪', '追踪']];
  for (const [set, seen] of cases) {
    NodeIAudioLog.SetTraceId(set);
    hook.log(1, 'T', JSON.stringify(set));
    await until(() => records.length === 1, 'the record');
    assert.strictEqual(records.pop()[2], seen, JSON.stringify(set));
  }
  NodeIAudioLog.SetLogListener(null);
});

test('a null tag arrives as the empty string and long messages are cut to 2047 bytes', async (t) => {
  const { records, listener } = collector(t, 1);
  NodeIAudioLog.SetLogListener(listener);
  hook.log(1, null, 'é'.repeat(1500));
  await until(() => records.length === 1, 'the record');
  const [, tag, , message] = records[0];
  assert.strictEqual(tag, '');
  // 1023 two-byte characters fit; the 2047th byte is the first half of the next one.
  assert.strictEqual(message, 'é'.repeat(1023) + '\uFFFD');
  NodeIAudioLog.SetLogListener(null);
});

test('records of every text length up to well past a task block arrive whole and in order', async (t) => {
  // Short records travel with their texts in one task block, long ones in an allocation of
  // their own: each length on either side of that line must come through byte for byte.
  const lengths = [...Array(200).keys()];
  const { records, listener } = collector(t, lengths.length);
  NodeIAudioLog.SetLogListener(listener);
  NodeIAudioLog.SetTraceId('t-1');
  for (const n of lengths) hook.log(1, 'Tag', 'm'.repeat(n));
  NodeIAudioLog.SetTraceId('');
  await until(() => records.length === lengths.length, 'all records');
  NodeIAudioLog.SetLogListener(null);
  assert.deepStrictEqual(records, lengths.map((n) => [1, 'Tag', 't-1', 'm'.repeat(n)]));
});

test('records below the minimum level and at level NONE reach no listener', async (t) => {
  const { records, listener } = collector(t, 1);
  NodeIAudioLog.SetLogListener(listener);
  hook.log(0, 'T', 'debug at INFO');
  NodeIAudioLog.SetLogLevel(4);
  hook.log(3, 'T', 'error at NONE');
  NodeIAudioLog.SetLogLevel(1);
  hook.log(1, 'T', 'info');
  // Records arrive in order, so the last one arriving first proves the others never came.
  await until(() => records.length === 1, 'the record');
  assert.deepStrictEqual(records.map((r) => r[3]), ['info']);
  NodeIAudioLog.SetLogListener(null);
});

test('replacing a listener drops what was queued for the old one', async (t) => {
  const a = collector(t, 0);
  const b = collector(t, 2);
  NodeIAudioLog.SetLogListener(a.listener);
  hook.logFromThreads(2, 20, 1, 'T');  // all queued, none delivered yet
  NodeIAudioLog.SetLogListener(b.listener);
  hook.log(1, 'T', 'for b');
  await until(() => b.records.length === 1, 'the record for b');
  assert.deepStrictEqual(a.records, []);
  assert.deepStrictEqual(b.records.map((r) => r[3]), ['for b']);
  NodeIAudioLog.SetLogListener(b.listener);  // the current one again: changes nothing
  hook.log(1, 'T', 'again');
  await until(() => b.records.length === 2, 'the second record');
  NodeIAudioLog.SetLogListener(null);
  hook.log(1, 'T', 'after clear');
  await drained(hook);
  assert.strictEqual(b.records.length, 2);
});

test('an implementation without a usable OnLog receives nothing and raises nothing', async (t) => {
  // A getter sees every lookup of OnLog: one per record, each finding nothing to call.
  const lookedUp = mustCall(t, () => undefined, 1);
  const getter = Object.defineProperty({}, 'OnLog', { get: lookedUp });
  for (const impl of [{}, { OnLog: 5 }, function bare() {}, getter]) {
    NodeIAudioLog.SetLogListener(new NodeIAudioLogListener(impl));
    hook.log(1, 'T', 'ignored');
    await drained(hook);
  }
  NodeIAudioLog.SetLogListener(null);
});

test('OnLog is called with the implementation as this', async (t) => {
  let self;
  const impl = { OnLog: mustCall(t, function () { self = this; }) };
  NodeIAudioLog.SetLogListener(new NodeIAudioLogListener(impl));
  hook.log(1, 'T', 'm');
  await until(() => self !== undefined, 'the call');
  assert.strictEqual(self, impl);
  NodeIAudioLog.SetLogListener(null);
});

test('an OnLog that throws reaches uncaughtException and later records still arrive', async () => {
  const { code, stdout, stderr } = await runChild(`
    const { drained } = require(process.env.TEST_HELPERS);
    const a = require(process.env.ADDON);
    const hook = a[Symbol.for('voice-native-addon.testing')];
    const seen = [];
    process.on('uncaughtException', (err) => console.log('uncaught', err.message));
    a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({
      OnLog(level, tag, traceId, message) {
        seen.push(message);
        if (message === 'two') throw new Error('listener failed');
      },
    }));
    hook.log(1, 'T', 'one'); hook.log(1, 'T', 'two'); hook.log(1, 'T', 'three');
    (async () => {
      await drained(hook);
      hook.log(1, 'T', 'four');  // in a later batch than the one that threw
      await drained(hook);
      console.log('seen', seen.join(','));
    })();
  `);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(stdout.trim().split('\n'), ['uncaught listener failed', 'seen one,two,three,four']);
});

test('without an uncaughtException handler a throwing OnLog ends the process like any callback', async () => {
  const { code, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    a.NodeIAudioLog.SetLogListener(new a.NodeIAudioLogListener({ OnLog() { throw new Error('boom in OnLog'); } }));
    a[Symbol.for('voice-native-addon.testing')].log(1, 'T', 'x');
    setTimeout(() => {}, 200);
  `);
  assert.notStrictEqual(code, 0);
  assert.match(stderr, /boom in OnLog/);
});

// A wrapper that JavaScript dropped, with an implementation that does not or does reach it.
for (const [what, keep] of [['', ''], [', also when its implementation reaches it', 'impl.wrapper = wrapper;']]) {
  const name = 'an installed wrapper that JavaScript dropped keeps working; a dropped uninstalled one frees its implementation';
  test(`${name}${what}`, async () => {
    const { code, stdout, stderr } = await runChild(`
      const { drained, collectUntil } = require(process.env.TEST_HELPERS);
      const a = require(process.env.ADDON);
      const hook = a[Symbol.for('voice-native-addon.testing')];
      const freed = [];
      const registry = new FinalizationRegistry((name) => freed.push(name));
      const seen = [];
      const wrap = (impl, name) => {
        const wrapper = new a.NodeIAudioLogListener(impl);
        ${keep}
        registry.register(impl, name);
        return wrapper;
      };
      (() => {
        a.NodeIAudioLog.SetLogListener(wrap({ OnLog(l, t, id, m) { seen.push(m); } }, 'installed'));
        wrap({ OnLog() {} }, 'never installed');
      })();
      const reported = (name) => () => freed.includes(name);
      (async () => {
        // JavaScript dropped both wrappers at once: by the time the uninstalled one's
        // implementation is freed, collections have passed by the installed one too.
        await collectUntil(reported('never installed'));
        hook.log(1, 'T', 'still here');
        await drained(hook);
        console.log('seen', seen.join(','));
        console.log('freed', freed.sort().join(','));
        a.NodeIAudioLog.SetLogListener(null);
        await collectUntil(reported('installed'));
        console.log('freed', freed.sort().join(','));
      })();
    `, { args: ['--expose-gc'] });
    assert.strictEqual(code, 0, stderr);
    assert.deepStrictEqual(stdout.trim().split('\n'), [
      'seen still here',
      'freed never installed',
      'freed installed,never installed',
    ]);
  });
}

test('log lines on standard error have the exact formats', async () => {
  const { code, stderr } = await runChild(`
    const a = require(process.env.ADDON);
    const hook = a[Symbol.for('voice-native-addon.testing')];
    hook.log(1, 'AudioCapture', 'Init: 完成');
    hook.log(0, 'AudioCapture', 'hidden debug');
    a.NodeIAudioLog.SetTraceId('t-42');
    hook.log(2, 'AudioRender', 'with trace');
    hook.log(3, null, 'null tag');
    a.NodeIAudioLog.SetTraceId('');
    hook.log(3, 'StreamCapture', 'x'.repeat(3000));
    a.NodeIAudioLog.SetLogLevel(4);
    hook.log(3, 'StreamCapture', 'hidden at NONE');
    a.NodeIAudioLog.SetLogLevel(0);
    hook.log(0, 'StreamCapture', 'debug shown');
  `);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(logLines(stderr), [
    '[Veltrane][INFO][AudioCapture] Init: 完成',
    '[Veltrane][WARN][AudioRender][t-42] with trace',
    '[Veltrane][ERROR][][t-42] null tag',
    `[Veltrane][ERROR][StreamCapture] ${'x'.repeat(2047)}`,
    '[Veltrane][DEBUG][StreamCapture] debug shown',
  ]);
});
