// Configures and builds the addon with CMake and Ninja.
//
//   node scripts/build.mjs            shipped build into build/
//   node scripts/build.mjs --test     test build (hidden test export, C++ units) into build-test/
//
// Extra arguments after "--" go to CMake's configure step.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensurePackages, buildPackages } from './packages.mjs';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function packageDir(name) {
  return path.dirname(require.resolve(`${name}/package.json`, { paths: [root] }));
}

export function nodeIncludeDir() {
  const dir = path.join(path.dirname(path.dirname(process.execPath)), 'include', 'node');
  if (!existsSync(path.join(dir, 'node_api.h'))) {
    throw new Error(`Node's headers were not found in ${dir}`);
  }
  return dir;
}

export function run(cmd, args, options = {}) {
  const result = spawnSync(cmd, args, { stdio: 'inherit', cwd: root, ...options });
  if (result.error) throw result.error;
  if (result.status !== 0) {
    throw new Error(`${cmd} ${args.join(' ')} exited with ${result.status ?? result.signal}`);
  }
}

export function configureAndBuild({ buildDir, test = false, extra = [], targets = [] }) {
  const args = [
    '-S', root, '-B', buildDir, '-G', 'Ninja',
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_INCLUDE_DIR=${nodeIncludeDir()}`,
    `-DNODE_ADDON_API_DIR=${packageDir('node-addon-api')}`,
    `-DNODE_API_HEADERS_DIR=${packageDir('node-api-headers')}`,
    `-DSILK_SDK_DIR=${packageDir('silk-sdk')}`,
    `-DVOICE_TEST_HOOKS=${test ? 'ON' : 'OFF'}`,
    `-DVOICE_BUILD_TESTS=${test ? 'ON' : 'OFF'}`,
    ...extra,
  ];
  run('cmake', args);
  run('cmake', ['--build', buildDir, ...(targets.length ? ['--target', ...targets] : [])]);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const argv = process.argv.slice(2);
  const dash = argv.indexOf('--');
  const extra = dash >= 0 ? argv.slice(dash + 1) : [];
  const test = argv.includes('--test');
  ensurePackages(buildPackages);
  configureAndBuild({ buildDir: path.join(root, test ? 'build-test' : 'build'), test, extra });
}
