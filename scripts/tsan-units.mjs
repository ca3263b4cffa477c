// Builds the C++ units that exercise threads with ThreadSanitizer into build-tsan/ and runs
// them: the stream engine's, the stream capture object's races, the dispatcher core's and the
// log listener slot's.
//
//   node scripts/tsan-units.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, run } from './build.mjs';
import { runDirectly } from './run-directly.mjs';
import { unitSummary } from './suite-output.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-tsan');
// Each unit with its folder in the build.
const units = [
  ['stream_units', path.join('test', 'native', 'stream')],
  ['stream_thread_units', path.join('test', 'native', 'stream')],
  // The stream capture object's races; it sits beside the test engine it loads.
  ['native_stream_capture_thread_test', 'test_engine'],
  ['dispatcher_units', path.join('test', 'native', 'module')],
  ['log_listener_units', path.join('test', 'native', 'logging')],
];

export function runThreadSanitizerSuites() {
  configureAndBuild({
    buildDir,
    test: true,
    extra: ['-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DVOICE_TSAN=ON'],
    targets: [...units.map(([name]) => name), 'voice_test_engine'],
  });
  for (const [name, dir] of units) {
    run(path.join(buildDir, dir, name), [], {
      env: { ...process.env, TSAN_OPTIONS: 'halt_on_error=1 second_deadlock_stack=1' },
      summary: unitSummary(`${name} under TSan`),
    });
  }
}

if (runDirectly(import.meta.url)) runThreadSanitizerSuites();
