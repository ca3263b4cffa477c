// Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
// into build-fuzz/ and runs each from its seed corpus in test/fuzz/corpus/.
//
//   node scripts/fuzz.mjs             a bounded number of runs of each target (what npm test runs)
//   node scripts/fuzz.mjs <seconds>   each target for that long, its findings kept in
//                                     build-fuzz/corpus/ for the next run (npm run fuzz -- 600)
//
// A crash, a failed invariant, a leak or a sanitizer report fails the run; libFuzzer writes
// the input that caused it to build-fuzz/artifacts/.
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, run } from './build.mjs';
import { ensurePackages, fuzzPackages } from './packages.mjs';
import { runDirectly } from './run-directly.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-fuzz');
const seedDir = path.join(root, 'test', 'fuzz', 'corpus');
const ubsanSuppressions = path.join(root, 'test', 'sanitizers', 'ubsan.supp');

// Each target with the runs that take about five to ten seconds on one core.
const targets = [
  ['utf_fuzz', 60000],
  ['strings_fuzz', 15000],
  ['stream_fuzz', 600],
];

// The suppressions' path is quoted: the runtime's option parser ends a value at a blank.
function fuzzEnv() {
  return {
    ...process.env,
    ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1',
    UBSAN_OPTIONS: `halt_on_error=1:print_stacktrace=1:suppressions="${ubsanSuppressions}"`,
  };
}

// libFuzzer's "Done 60000 runs in 5 second(s)".
function fuzzSummary(name, limit) {
  return (output) => `fuzz: ${name} ${limit.join(' ')}: ${output.match(/^Done \d+ runs in \d+ second\(s\)$/m)?.[0] ?? 'done'}`;
}

export function runFuzzTargets({ seconds = 0 } = {}) {
  ensurePackages(fuzzPackages);
  configureAndBuild({
    buildDir,
    extra: [
      '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
      '-DVOICE_FUZZ=ON',
      '-DCMAKE_C_COMPILER=clang',
      '-DCMAKE_CXX_COMPILER=clang++',
    ],
    targets: targets.map(([name]) => name),
  });
  const artifacts = path.join(buildDir, 'artifacts');
  mkdirSync(artifacts, { recursive: true });
  for (const [name, runs] of targets) {
    // New inputs go to the first folder: a fresh one for bounded runs, so that every npm test
    // starts from the seeds alone; a kept one for long runs.
    const corpus = path.join(buildDir, seconds > 0 ? 'corpus' : 'corpus-bounded', name);
    if (seconds === 0) rmSync(corpus, { recursive: true, force: true });
    mkdirSync(corpus, { recursive: true });
    const limit = seconds > 0 ? [`-max_total_time=${seconds}`] : [`-runs=${runs}`, '-seed=1'];
    // Bounded runs print libFuzzer's closing line; long ones show its progress.
    if (seconds > 0) console.log(`fuzz: ${name} ${limit.join(' ')}`);
    run(path.join(buildDir, 'test', 'fuzz', name), [
      ...limit,
      '-max_len=4096',
      '-print_final_stats=1',
      `-artifact_prefix=${artifacts}${path.sep}${name}-`,
      corpus,
      path.join(seedDir, name.replace(/_fuzz$/, '')),
    ], { env: fuzzEnv(), summary: seconds > 0 ? undefined : fuzzSummary(name, limit) });
  }
}

if (runDirectly(import.meta.url)) {
  const seconds = Number(process.argv[2] ?? 0);
  if (!Number.isInteger(seconds) || seconds < 0) throw new Error(`not a number of seconds: ${process.argv[2]}`);
  runFuzzTargets({ seconds });
}
