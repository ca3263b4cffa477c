// Builds the C++ units that exercise threads with ThreadSanitizer into build-tsan/ and runs
// them: the stream engine's and the dispatcher core's.
//
//   node scripts/tsan-units.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, run } from './build.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-tsan');
// Each unit by its folder under test/native/ and its target name.
const units = [
  ['stream', 'stream_units'],
  ['stream', 'stream_thread_units'],
  ['module', 'dispatcher_units'],
];

export function runThreadSanitizerSuites() {
  configureAndBuild({
    buildDir,
    test: true,
    extra: ['-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DVOICE_TSAN=ON'],
    targets: units.map(([, unit]) => unit),
  });
  for (const [folder, unit] of units) {
    run(path.join(buildDir, 'test', 'native', folder, unit), [], {
      env: { ...process.env, TSAN_OPTIONS: 'halt_on_error=1 second_deadlock_stack=1' },
    });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) runThreadSanitizerSuites();
