// Builds the stream engine units with ThreadSanitizer into build-tsan/ and runs them.
//
//   node scripts/tsan-stream.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, run } from './build.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-tsan');
const units = ['stream_units', 'stream_thread_units'];

export function runThreadSanitizerSuites() {
  configureAndBuild({
    buildDir,
    test: true,
    extra: ['-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DVOICE_TSAN=ON'],
    targets: units,
  });
  for (const unit of units) {
    run(path.join(buildDir, 'test', 'native', 'stream', unit), [], {
      env: { ...process.env, TSAN_OPTIONS: 'halt_on_error=1 second_deadlock_stack=1' },
    });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) runThreadSanitizerSuites();
