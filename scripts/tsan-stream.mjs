// Builds the stream engine units with ThreadSanitizer into build-tsan/ and runs them.
//
//   node scripts/tsan-stream.mjs
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { nodeIncludeDir, run } from './build.mjs';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-tsan');
const units = ['stream_units', 'stream_thread_units'];

function packageDir(name) {
  return path.dirname(require.resolve(`${name}/package.json`, { paths: [root] }));
}

run('cmake', [
  '-S', root, '-B', buildDir, '-G', 'Ninja',
  '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
  `-DNODE_INCLUDE_DIR=${nodeIncludeDir()}`,
  `-DNODE_ADDON_API_DIR=${packageDir('node-addon-api')}`,
  `-DNODE_API_HEADERS_DIR=${packageDir('node-api-headers')}`,
  `-DSILK_SDK_DIR=${packageDir('silk-sdk')}`,
  '-DVOICE_TEST_HOOKS=ON',
  '-DVOICE_BUILD_TESTS=ON',
  '-DVOICE_TSAN=ON',
]);
run('cmake', ['--build', buildDir, '--target', ...units]);
for (const unit of units) {
  run(path.join(buildDir, 'test', 'native', 'stream', unit), [], {
    env: { ...process.env, TSAN_OPTIONS: 'halt_on_error=1 second_deadlock_stack=1' },
  });
}
