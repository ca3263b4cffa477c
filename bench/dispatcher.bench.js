'use strict';
// The dispatcher at its limits, each figure in a process of its own, against the plain locked
// queue (std::function tasks in a vector under one lock, one uv_async handle, the vector
// swapped out per batch) and other anchors:
// - throughput of trivial tasks and of tasks that each call a JavaScript function, from 1, 4
//   and 8 native threads, against the locked queue, a TypedThreadSafeFunction with a static
//   call function doing the same work, and a plain loop on the JavaScript thread (the limit);
// - log records from native threads to a JavaScript listener: the forwarding gain against a
//   TSFN path and a locked-queue path that print each line as the logger prints it, and the
//   printing gain of that print against one formatted fprintf of the line, in the same flow;
// - memory of a 1 M-record burst on each path;
// - post-to-run latency on an idle loop beside the locked queue and bare uv_async wake-ups.
// Every side is warmed up and all sides run back to back in each round, in rotating order;
// each headline ratio is the median of the rounds' own ratios, with their min and max.
// `node bench/dispatcher.bench.js <figure>` runs one figure; without an argument every figure
// runs, each in a child process whose standard error goes to the null device.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { median, percentile, spread, pairedRatio, machine, rotate } = require('./paired');

const buildDir = process.env.VOICE_ADDON_BUILD || path.join(__dirname, '..', 'build-test');
const rounds = Number(process.env.VOICE_BENCH_ROUNDS || 11);

function loadAddon() {
  const addon = require(path.join(buildDir, 'voice_addon.node'));
  return { addon, hook: addon[Symbol.for('voice-native-addon.testing')] };
}

async function throughput(kind, threads) {
  const { hook } = loadAddon();
  const total = kind === 'trivial' ? 480000 : 240000;
  const perThread = total / threads;
  let sum = 0;
  const fn = kind === 'trivial' ? undefined : (v) => { sum += v; };
  const rate = (ns) => total / (ns / 1e9) / 1e6;
  const f = await rotate({
    dispatcher: async () => rate(await hook.benchDispatcher(threads, perThread, fn)),
    locked: async () => rate(await hook.benchLockedQueue(threads, perThread, fn)),
    tsfn: async () => rate(await hook.benchThreadSafeFunction(threads, perThread, fn)),
    direct: async () => rate(hook.benchDirect(total, fn)),
  }, rounds);
  const what = kind === 'trivial' ? 'trivial tasks' : 'tasks calling a JS function';
  console.log(`${what}, ${threads} thread(s): dispatcher/locked queue ${pairedRatio(f.dispatcher, f.locked)}, ` +
    `dispatcher/TSFN ${pairedRatio(f.dispatcher, f.tsfn)}, dispatcher/direct loop ${pairedRatio(f.dispatcher, f.direct)}; ` +
    `dispatcher ${spread(f.dispatcher, 'M/s')}, locked queue ${spread(f.locked, 'M/s')}, ` +
    `TypedThreadSafeFunction ${spread(f.tsfn, 'M/s')}, direct loop ${spread(f.direct, 'M/s')}`);
  return sum;
}

// The paths of log records to impl.OnLog from `threads` native threads, `perThread` each:
// the logger with a listener installed, and the anchors without the logger.
function logPaths(addon, hook, impl) {
  const listen = (on) => addon.NodeIAudioLog.SetLogListener(on ? new addon.NodeIAudioLogListener(impl) : null);
  return {
    // A wrapper that was uninstalled has let its implementation go: each run gets its own.
    logger: (threads, perThread) => { listen(true); hook.benchLog(threads, perThread); },
    locked: (threads, perThread) => { listen(false); hook.benchLogLockedQueue(threads, perThread, impl); },
    tsfn: (threads, perThread) => { listen(false); hook.benchLogThreadSafeFunction(threads, perThread, impl, true); },
    tsfnFprintf: (threads, perThread) => { listen(false); hook.benchLogThreadSafeFunction(threads, perThread, impl, false); },
  };
}

async function logRecords(threads) {
  const { addon, hook } = loadAddon();
  const total = 120000;
  const perThread = total / threads;
  let count = 0;
  let done = null;
  const impl = { OnLog() { if (++count === total) done(); } };
  addon.NodeIAudioLog.SetLogLevel(1);
  // Resolves with the records per second of one run of `path`.
  const timed = (start) => async () => {
    count = 0;
    const arrived = new Promise((resolve) => { done = resolve; });
    const begin = process.hrtime.bigint();
    start(threads, perThread);
    await arrived;
    const ns = Number(process.hrtime.bigint() - begin);
    hook.benchJoin();
    return total / (ns / 1e9) / 1e6;
  };
  const paths = logPaths(addon, hook, impl);
  const f = await rotate(Object.fromEntries(Object.entries(paths).map(([name, start]) => [name, timed(start)])), rounds);
  addon.NodeIAudioLog.SetLogListener(null);
  console.log(`log records to a JS listener, ${threads} thread(s): forwarding gain, logger/TSFN path printing as the ` +
    `logger ${pairedRatio(f.logger, f.tsfn)}, logger/locked-queue path printing as the logger ` +
    `${pairedRatio(f.logger, f.locked)}; printing gain, TSFN path printing as the logger/the same printing with ` +
    `one fprintf ${pairedRatio(f.tsfn, f.tsfnFprintf)}; logger ${spread(f.logger, 'M/s', 3)}, locked queue ` +
    `${spread(f.locked, 'M/s', 3)}, TSFN ${spread(f.tsfn, 'M/s', 3)}, TSFN with fprintf ${spread(f.tsfnFprintf, 'M/s', 3)}`);
}

// Memory of a burst of a million log records from 4 native threads, queued while the
// JavaScript thread waits for the posting threads to finish: RSS at the peak per queued
// record, and RSS once every record was delivered against RSS before the burst. The heap
// keeps what it once held, so each burst runs in a fresh process (after a small warm-up
// burst) and prints its figures as JSON; `memory` runs those processes in rotating order.
async function memoryBurst(side) {
  const { addon, hook } = loadAddon();
  const threads = 4;
  let count = 0;
  let done = null;
  const impl = { OnLog() { if (--count === 0) done(); } };
  addon.NodeIAudioLog.SetLogLevel(1);
  const settle = async () => {
    for (let i = 0; i < 3; i++) {
      global.gc();
      await new Promise((resolve) => setImmediate(resolve));
    }
    return process.memoryUsage().rss;
  };
  const start = logPaths(addon, hook, impl)[side];
  const burst = async (total) => {
    count = total;
    const arrived = new Promise((resolve) => { done = resolve; });
    start(threads, total / threads);
    hook.benchJoin();  // every record is queued now
    const peak = process.memoryUsage().rss;
    await arrived;
    addon.NodeIAudioLog.SetLogListener(null);
    return peak;
  };
  await burst(10000);
  const total = 1000000;
  const before = await settle();
  const peak = await burst(total);
  const after = await settle();
  console.log(JSON.stringify({ perRecord: (peak - before) / total, kept: (after - before) / 2 ** 20 }));
}

function memory() {
  const sides = ['logger', 'locked', 'tsfn'];
  const runs = Object.fromEntries(sides.map((side) => [side, []]));
  const bursts = Math.max(3, Math.floor(rounds / 2));
  for (let r = 0; r < bursts; r++) {
    for (let k = 0; k < sides.length; k++) {
      const side = sides[(r + k) % sides.length];
      const child = spawnSync(process.execPath, ['--expose-gc', __filename, `memory-${side}`],
        { stdio: ['ignore', 'pipe', 'ignore'], encoding: 'utf8' });
      if (child.status !== 0) throw new Error(`memory-${side} failed with status ${child.status}`);
      runs[side].push(JSON.parse(child.stdout));
    }
  }
  const perRecord = (side) => runs[side].map((x) => x.perRecord);
  const describe = (side) => `peak ${spread(perRecord(side), 'B', 0)} per queued record, ` +
    `RSS after delivery ${spread(runs[side].map((x) => x.kept), 'MB')} above before`;
  console.log(`memory of a 1 M-record burst from 4 threads: bytes per queued record logger/TSFN path ` +
    `${pairedRatio(perRecord('logger'), perRecord('tsfn'))}, logger/locked-queue path ` +
    `${pairedRatio(perRecord('logger'), perRecord('locked'))}; logger to a JS listener ${describe('logger')}; ` +
    `locked-queue path ${describe('locked')}; TSFN path ${describe('tsfn')}`);
}

// The dispatcher's wake-ups, the locked queue's and libuv ones take turns within each round
// (see the hook), after a warm-up round: bare uv_async wake-ups, the anchor, and ones whose
// callback opens the handle scope and callback scope that running JavaScript from libuv needs,
// which the dispatcher opens around each batch too. Each ratio is the median of the rounds'
// ratios of medians.
async function latency() {
  const { hook } = loadAddon();
  const count = Number(process.env.VOICE_BENCH_LATENCY_SAMPLES || 1000);
  await hook.latencyBesideUv(100);
  const runs = [];
  for (let r = 0; r < rounds; r++) runs.push(await hook.latencyBesideUv(count));
  const describe = (side) => {
    const all = runs.flatMap((run) => run[side]);
    return `median ${median(all).toFixed(1)} us, p99 ${percentile(all, 0.99).toFixed(1)} us`;
  };
  const roundMedians = (side) => runs.map((run) => median(run[side]));
  const ratio = (side) => pairedRatio(roundMedians('dispatcher'), roundMedians(side));
  console.log(`post-to-run latency on an idle loop, ${count} samples a side in each of ${rounds} rounds: ` +
    `dispatcher/locked queue ${ratio('locked')}, dispatcher/bare uv_async ${ratio('uv')}, ` +
    `dispatcher/uv_async opening the scopes of a JavaScript callback ${ratio('uvScoped')}; ` +
    `dispatcher ${describe('dispatcher')}; locked queue ${describe('locked')}; bare uv_async ${describe('uv')}; ` +
    `uv_async with the scopes ${describe('uvScoped')}`);
}

const figures = {
  'trivial-1': () => throughput('trivial', 1),
  'trivial-4': () => throughput('trivial', 4),
  'trivial-8': () => throughput('trivial', 8),
  'js-1': () => throughput('js', 1),
  'js-4': () => throughput('js', 4),
  'js-8': () => throughput('js', 8),
  'log-1': () => logRecords(1),
  'log-4': () => logRecords(4),
  memory,
  'memory-logger': () => memoryBurst('logger'),
  'memory-locked': () => memoryBurst('locked'),
  'memory-tsfn': () => memoryBurst('tsfn'),
  latency,
};

const figure = process.argv[2];
if (figure !== undefined) {
  if (!(figure in figures)) throw new Error(`unknown figure ${figure}; one of ${Object.keys(figures).join(', ')}`);
  const keepAlive = setInterval(() => {}, 1000);  // tasks posted by the hooks are no pending work
  if (!figure.startsWith('memory-')) console.log(`# ${figure}: ${machine()}`);
  Promise.resolve(figures[figure]()).then(() => clearInterval(keepAlive));
} else {
  for (const name of Object.keys(figures).filter((n) => !n.startsWith('memory-'))) {
    const child = spawnSync(process.execPath, ['--expose-gc', __filename, name], { stdio: ['ignore', 'inherit', 'ignore'] });
    if (child.status !== 0) throw new Error(`figure ${name} failed with status ${child.status}`);
  }
}
