'use strict';
// Dispatcher throughput against node-addon-api's ThreadSafeFunction::NonBlockingCall doing
// the same work (a trivial native step per task on the JavaScript thread), from 1 and from 4
// native threads, and the post-to-run latency on an idle loop.
const path = require('node:path');

const buildDir = process.env.VOICE_ADDON_BUILD || path.join(__dirname, '..', 'build-test');
const hook = require(path.join(buildDir, 'voice_addon.node'))[Symbol.for('voice-native-addon.testing')];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

async function throughput(run, threads, perThread, rounds) {
  const ns = [];
  for (let i = 0; i < rounds; i++) ns.push(await run(threads, perThread));
  return (threads * perThread) / (median(ns) / 1e9);  // tasks per second
}

(async () => {
  const keepAlive = setInterval(() => {}, 1000);  // the dispatcher alone keeps no loop alive
  const perThreadTotal = 400000;
  for (const threads of [1, 4]) {
    const perThread = perThreadTotal / threads;
    await throughput(hook.benchDispatcher, threads, perThread / 10, 2);  // warm-up
    const ours = await throughput(hook.benchDispatcher, threads, perThread, 5);
    const anchor = await throughput(hook.benchThreadSafeFunction, threads, perThread, 5);
    console.log(`dispatcher throughput, ${threads} thread(s): ${(ours / 1e6).toFixed(2)} M tasks/s; ` +
      `ThreadSafeFunction::NonBlockingCall: ${(anchor / 1e6).toFixed(2)} M/s; ratio ${(ours / anchor).toFixed(2)}x (goal >= 2x)`);
  }
  const latency = await hook.latency(2000);
  console.log(`post-to-run latency on an idle loop: median ${median(latency).toFixed(1)} us, ` +
    `p99 ${percentile(latency, 0.99).toFixed(1)} us`);
  clearInterval(keepAlive);
})();
