// The test build with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/: its C++
// units through ctest, then the JavaScript suite with the sanitizer runtime preloaded into the
// uninstrumented node binary. Child processes the suite spawns inherit the environment, so the
// preload and the options reach them too; Workers share their process's runtime.
//
//   node scripts/asan.mjs              units, then the JavaScript suite in test/js
//   node scripts/asan.mjs <paths...>   units, then node --test on these paths instead
//
// Every AddressSanitizer report goes to a file of its own under build-asan/sanitizer-reports/
// and any such file fails the run, also one from a child process whose exit status a test
// expected to be non-zero. UndefinedBehaviorSanitizer, beside AddressSanitizer, writes to
// standard error whatever log_path says: its reports end their process (halt_on_error), and
// runChild in test/js/helpers.js fails a test whose child printed one.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, run } from './build.mjs';
import { ctestSummary, suiteArgs, suiteEnv } from './suite-output.mjs';
import { runDirectly } from './run-directly.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-asan');
const reportDir = path.join(buildDir, 'sanitizer-reports');
const ubsanSuppressions = path.join(root, 'test', 'sanitizers', 'ubsan.supp');
const lsanSuppressions = path.join(root, 'test', 'sanitizers', 'lsan.supp');

// The ASan runtime of the compiler that made the build; it must load before anything else.
function asanRuntime() {
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const compiler = /^CMAKE_CXX_COMPILER:\w+=(.*)$/m.exec(cache)?.[1] || 'c++';
  const found = spawnSync(compiler, ['-print-file-name=libasan.so'], { encoding: 'utf8' }).stdout?.trim();
  if (!found || !path.isAbsolute(found) || !existsSync(found)) {
    throw new Error(`${compiler} names no AddressSanitizer runtime (libasan.so)`);
  }
  return found;
}

// The audio server client library that PortAudio links allocates in its start-up code; when
// the last object that uses the engine library unloads it that library goes too, and the leak
// checker could no longer see its pointers nor name it in a suppression. Loaded for the whole
// process it stays.
function audioServerClient() {
  const listed = spawnSync('ldconfig', ['-p'], { encoding: 'utf8' }).stdout || '';
  return /\slibjack\.so\.0 \(.*\) => (\S+)/.exec(listed)?.[1];
}

// Both the libraries to preload, the sanitizer runtime first.
function preload() {
  return [asanRuntime(), audioServerClient()].filter(Boolean).join(' ');
}

// Leak detection is on everywhere. A node process that ends through process.exit() frees none
// of V8's heap, which the suppressions cover; what the addon holds it frees when an
// environment ends, and holds reachable from the environment until then.
// Paths in the options are quoted: the runtime's option parser ends a value at a blank.
function sanitizerEnv(extra = {}) {
  const logPath = `log_path="${path.join(reportDir, 'report')}"`;
  return {
    ...process.env,
    ASAN_OPTIONS: `detect_leaks=1:${logPath}`,
    LSAN_OPTIONS: `suppressions="${lsanSuppressions}":print_suppressions=0`,
    UBSAN_OPTIONS: `halt_on_error=1:print_stacktrace=1:suppressions="${ubsanSuppressions}":${logPath}`,
    ...extra,
  };
}

// Each step runs even when an earlier one failed, so every report of the run is shown.
function attempt(failures, name, step) {
  try {
    step();
  } catch (error) {
    failures.push(`${name}: ${error.message}`);
  }
}

export function runAddressSanitizerSuites(jsPaths = [path.join('test', 'js')]) {
  configureAndBuild({ buildDir, test: true, extra: ['-DCMAKE_BUILD_TYPE=Debug', '-DVOICE_ASAN=ON'] });
  rmSync(reportDir, { recursive: true, force: true });
  mkdirSync(reportDir, { recursive: true });

  const failures = [];
  attempt(failures, 'C++ units', () => {
    run('ctest', ['--test-dir', buildDir, '--output-on-failure'], {
      env: sanitizerEnv({ LD_PRELOAD: preload() }), summary: ctestSummary('C++ units under ASan+UBSan'),
    });
  });
  attempt(failures, 'JavaScript suite', () => {
    run(process.execPath, suiteArgs(jsPaths), {
      env: sanitizerEnv({ ...suiteEnv, LD_PRELOAD: preload(), VOICE_ADDON_BUILD: buildDir }),
    });
  });

  const reports = readdirSync(reportDir).sort();
  for (const file of reports) {
    process.stdout.write(`----- sanitizer report ${file} -----\n${readFileSync(path.join(reportDir, file), 'utf8')}\n`);
  }
  if (reports.length > 0) failures.push(`${reports.length} sanitizer report(s) in ${path.relative(root, reportDir)}/`);
  if (failures.length > 0) throw new Error(`ASan+UBSan suites failed:\n  ${failures.join('\n  ')}`);
}

if (runDirectly(import.meta.url)) {
  const paths = process.argv.slice(2);
  runAddressSanitizerSuites(paths.length > 0 ? paths : undefined);
}
