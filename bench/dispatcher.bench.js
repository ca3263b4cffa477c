'use strict';
// The dispatcher at its limits, each figure in a process of its own:
// - throughput of trivial tasks and of tasks that each call a JavaScript function, from 1, 4
//   and 8 native threads, against a TypedThreadSafeFunction with a static call function doing
//   the same work and against a plain loop on the JavaScript thread (the limit);
// - log records from native threads to a JavaScript listener, against a plain TSFN path that
//   also prints each line;
// - post-to-run latency on an idle loop beside a bare uv_async wake-up, the two taking turns.
// Every side is warmed up, the order of the sides rotates from round to round, and each side's
// min/median/max over the rounds is printed; ratios compare medians.
// `node bench/dispatcher.bench.js <figure>` runs one figure; without an argument every figure
// runs, each in a child process whose standard error goes to the null device.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const buildDir = process.env.VOICE_ADDON_BUILD || path.join(__dirname, '..', 'build-test');
const rounds = Number(process.env.VOICE_BENCH_ROUNDS || 7);

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const spread = (xs, unit, digits = 2) =>
  `${median(xs).toFixed(digits)} ${unit} (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)})`;

// Runs each side once to warm up, then `rounds` rounds with the order rotated; returns each
// side's figures (whatever the side's function resolves with).
async function rotate(sides) {
  const names = Object.keys(sides);
  for (const name of names) await sides[name]();
  const figures = Object.fromEntries(names.map((n) => [n, []]));
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < names.length; k++) {
      const name = names[(r + k) % names.length];
      figures[name].push(await sides[name]());
    }
  }
  return figures;
}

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
  const figures = await rotate({
    dispatcher: async () => rate(await hook.benchDispatcher(threads, perThread, fn)),
    tsfn: async () => rate(await hook.benchThreadSafeFunction(threads, perThread, fn)),
    direct: async () => rate(hook.benchDirect(total, fn)),
  });
  const what = kind === 'trivial' ? 'trivial tasks' : 'tasks calling a JS function';
  console.log(`${what}, ${threads} thread(s): dispatcher ${spread(figures.dispatcher, 'M/s')}; ` +
    `TypedThreadSafeFunction ${spread(figures.tsfn, 'M/s')}; direct loop ${spread(figures.direct, 'M/s')}; ` +
    `ratio to TSFN ${(median(figures.dispatcher) / median(figures.tsfn)).toFixed(2)}x, ` +
    `to the direct loop ${(median(figures.dispatcher) / median(figures.direct)).toFixed(2)}x`);
  return sum;
}

async function logRecords(threads) {
  const { addon, hook } = loadAddon();
  const total = 120000;
  const perThread = total / threads;
  let count = 0;
  let done = null;
  const impl = { OnLog() { if (++count === total) done(); } };
  addon.NodeIAudioLog.SetLogLevel(1);
  // Resolves with the records per second of one run that `start` begins.
  const timed = async (start) => {
    count = 0;
    const arrived = new Promise((resolve) => { done = resolve; });
    const begin = process.hrtime.bigint();
    start();
    await arrived;
    const ns = Number(process.hrtime.bigint() - begin);
    hook.benchJoin();
    return total / (ns / 1e9) / 1e6;
  };
  const figures = await rotate({
    logger: () => timed(() => {
      // A wrapper that was uninstalled has let its implementation go: each run gets its own.
      addon.NodeIAudioLog.SetLogListener(new addon.NodeIAudioLogListener(impl));
      hook.benchLog(threads, perThread);
    }),
    tsfn: () => timed(() => {
      addon.NodeIAudioLog.SetLogListener(null);
      hook.benchLogThreadSafeFunction(threads, perThread, impl);
    }),
  });
  addon.NodeIAudioLog.SetLogListener(null);
  console.log(`log records to a JS listener, ${threads} thread(s): logger ${spread(figures.logger, 'M/s', 3)}; ` +
    `plain TSFN path printing each line ${spread(figures.tsfn, 'M/s', 3)}; ` +
    `ratio ${(median(figures.logger) / median(figures.tsfn)).toFixed(2)}x`);
}

// Memory of a burst of a million log records from 4 native threads, queued while the
// JavaScript thread waits for the posting threads to finish: RSS at the peak per queued
// record, and RSS once every record was delivered against RSS before the burst. The heap
// keeps what it once held, so each burst runs in a fresh process (after a small warm-up
// burst) and prints its figures as JSON; `memory` runs those processes in alternating order.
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
  const burst = async (total) => {
    count = total;
    const arrived = new Promise((resolve) => { done = resolve; });
    if (side === 'logger') {
      addon.NodeIAudioLog.SetLogListener(new addon.NodeIAudioLogListener(impl));
      hook.benchLog(threads, total / threads);
    } else {
      hook.benchLogThreadSafeFunction(threads, total / threads, impl);
    }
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
  const runs = { logger: [], tsfn: [] };
  for (let r = 0; r < Math.max(3, Math.floor(rounds / 2)) * 2; r++) {
    const side = r % 2 === 0 ? 'logger' : 'tsfn';
    const child = spawnSync(process.execPath, ['--expose-gc', __filename, `memory-${side}`],
      { stdio: ['ignore', 'pipe', 'ignore'], encoding: 'utf8' });
    if (child.status !== 0) throw new Error(`memory-${side} failed with status ${child.status}`);
    runs[side].push(JSON.parse(child.stdout));
  }
  const describe = (xs) => `peak ${spread(xs.map((x) => x.perRecord), 'B', 0)} per queued record, ` +
    `RSS after delivery ${spread(xs.map((x) => x.kept), 'MB')} above before`;
  console.log(`memory of a 1 M-record burst from 4 threads: logger to a JS listener ${describe(runs.logger)}; ` +
    `plain TSFN path ${describe(runs.tsfn)}`);
}

// The dispatcher's wake-ups and libuv ones take turns within each round (see the hook), after
// a warm-up round: bare uv_async wake-ups, the anchor, and ones whose callback opens the
// handle scope and callback scope that running JavaScript from libuv needs, which the
// dispatcher opens around each batch too. Ratios compare the medians of all samples; each
// round's own ratio shows how well the figure repeats.
async function latency() {
  const { hook } = loadAddon();
  const count = Number(process.env.VOICE_BENCH_LATENCY_SAMPLES || 1000);
  await hook.latencyBesideUv(100);
  const runs = [];
  for (let r = 0; r < rounds; r++) runs.push(await hook.latencyBesideUv(count));
  const describe = (side) => {
    const all = runs.flatMap((run) => run[side]);
    return `median ${median(all).toFixed(1)} us, p99 ${percentile(all, 0.99).toFixed(1)} us ` +
      `(round medians ${spread(runs.map((run) => median(run[side])), 'us', 1)})`;
  };
  const ratio = (side) => {
    const overall = median(runs.flatMap((run) => run.dispatcher)) / median(runs.flatMap((run) => run[side]));
    const perRound = runs.map((run) => median(run.dispatcher) / median(run[side]));
    return `${overall.toFixed(2)}x (round ratios ${median(perRound).toFixed(2)}x, ` +
      `min ${Math.min(...perRound).toFixed(2)}x, max ${Math.max(...perRound).toFixed(2)}x)`;
  };
  console.log(`post-to-run latency on an idle loop, ${count} samples a side in each of ${rounds} rounds: ` +
    `dispatcher ${describe('dispatcher')}; bare uv_async ${describe('uv')}; ` +
    `uv_async opening the scopes of a JavaScript callback ${describe('uvScoped')}; ` +
    `ratio of medians to bare uv_async ${ratio('uv')}, to uv_async with the scopes ${ratio('uvScoped')}`);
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
  'memory-tsfn': () => memoryBurst('tsfn'),
  latency,
};

const figure = process.argv[2];
if (figure !== undefined) {
  if (!(figure in figures)) throw new Error(`unknown figure ${figure}; one of ${Object.keys(figures).join(', ')}`);
  const keepAlive = setInterval(() => {}, 1000);  // the dispatcher alone keeps no loop alive
  Promise.resolve(figures[figure]()).then(() => clearInterval(keepAlive));
} else {
  for (const name of Object.keys(figures).filter((n) => !n.startsWith('memory-'))) {
    const child = spawnSync(process.execPath, ['--expose-gc', __filename, name], { stdio: ['ignore', 'inherit', 'ignore'] });
    if (child.status !== 0) throw new Error(`figure ${name} failed with status ${child.status}`);
  }
}
