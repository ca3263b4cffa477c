// Configures and builds the addon with CMake and Ninja.
//
//   node scripts/build.mjs            shipped build into build/
//   node scripts/build.mjs --test     test build (hidden test export, C++ units) into build-test/
//   node scripts/build.mjs --if-no-prebuild
//                                     shipped build, unless the package carries a prebuilt addon
//                                     for this platform and VOICE_ADDON_BUILD_FROM_SOURCE is unset
//                                     (what `npm install` runs)
//
// Extra arguments after "--" go to CMake's configure step. A build needs the development
// dependencies in this folder's node_modules/: an installed copy of the package has none of
// them and fails with one message instead. Only a clone installs missing Debian packages.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensurePackages, buildPackages } from './packages.mjs';
import { runDirectly } from './run-directly.mjs';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { addonFile, prebuildDir } = require('../lib/addon-path.js');
const mingwToolchain = path.join(root, 'cmake', 'mingw-w64-x86_64.cmake');

// The build's npm packages are development dependencies: an installed copy of this package
// has none of them, since it uses its prebuilds. Only this folder's own node_modules/ counts,
// never an app's that holds the package.
const buildDependencies = ['node-addon-api', 'node-api-headers', 'silk-sdk'];
const dependencyDir = (name) => path.join(root, 'node_modules', name);
const installed = (name) => existsSync(path.join(dependencyDir(name), 'package.json'));

function packageDir(name) {
  if (!installed(name)) {
    throw new Error(`${name} is not installed: building from source needs the development dependencies (npm install in ${root})`);
  }
  return dependencyDir(name);
}

// The platforms whose prebuilt addon the package carries, as "linux-x64".
function carriedPlatforms() {
  const dir = path.dirname(prebuildDir(root));
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((key) => existsSync(path.join(dir, key, addonFile))).sort();
}

// Why no build can happen here, and how to get one.
function cannotBuildMessage(noPrebuild) {
  const key = `${process.platform}-${process.arch}`;
  const carried = carriedPlatforms();
  const first = noPrebuild
    ? `voice-native-addon carries no prebuilt addon for ${key} (${carried.length ? `it carries ${carried.join(', ')}` : 'it carries none'}),`
    : 'voice-native-addon was asked to build from source,';
  return `${first} and building from source needs its development dependencies, which are not installed in ${root}.\n` +
    `Run \`npm install\` in that folder: it installs them and builds the addon when no prebuild matches ` +
    '(`npm run build:source` there builds it in any case). CMake, Ninja, a C++17 compiler, pkg-config and ' +
    "PortAudio's development files must be on the system; nothing is installed into it.";
}

export function nodeIncludeDir() {
  const dir = path.join(path.dirname(path.dirname(process.execPath)), 'include', 'node');
  if (!existsSync(path.join(dir, 'node_api.h'))) {
    throw new Error(`Node's headers were not found in ${dir}`);
  }
  return dir;
}

// Runs a command in the package folder. With `summary`, its output is held back (standard
// output and error in one file, in the order written): when the command succeeds,
// summary(output, seconds) gives the line printed instead, if any; when it fails, all of it
// is printed.
export function run(cmd, args, { summary, ...options } = {}) {
  if (!summary) {
    const result = spawnSync(cmd, args, { stdio: 'inherit', cwd: root, ...options });
    if (result.error) throw result.error;
    if (result.status !== 0) throw new Error(`${cmd} ${args.join(' ')} exited with ${result.status ?? result.signal}`);
    return;
  }
  const started = Date.now();
  const dir = mkdtempSync(path.join(os.tmpdir(), 'voice-run-'));
  const file = path.join(dir, 'output');
  const fd = openSync(file, 'w');
  let result;
  let output;
  try {
    result = spawnSync(cmd, args, { cwd: root, ...options, stdio: ['ignore', fd, fd] });
  } finally {
    closeSync(fd);
    output = readFileSync(file, 'utf8');
    rmSync(dir, { recursive: true, force: true });
  }
  if (result.error) throw result.error;
  if (result.status !== 0) {
    process.stdout.write(output.endsWith('\n') || output === '' ? output : `${output}\n`);
    throw new Error(`${cmd} ${args.join(' ')} exited with ${result.status ?? result.signal}`);
  }
  const line = summary(output, (Date.now() - started) / 1000);
  if (line) process.stdout.write(`${line}\n`);
}

// Whether configureAndBuild prints a line per build instead of CMake's and Ninja's output.
let quietBuilds = false;

// From now on in this process each build prints one line, and all its output only when it
// fails (what the test runs use).
export function holdBuildOutput() {
  quietBuilds = true;
}

// Ninja's "[12/171] ..." lines: how many steps the build took.
function buildSummary(title) {
  return (output, seconds) => {
    const steps = [...output.matchAll(/^\[(\d+)\/\d+\]/gm)].length;
    const done = /^ninja: no work to do\./m.test(output) ? 'up to date' : `${steps} steps`;
    return `build: ${title}, ${done} (${seconds.toFixed(1)} s)`;
  };
}

// `windows` cross-builds the Windows x64 addon with MinGW-w64.
export function configureAndBuild({ buildDir, test = false, windows = false, extra = [], targets = [] }) {
  const args = [
    '-S', root, '-B', buildDir, '-G', 'Ninja',
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_INCLUDE_DIR=${nodeIncludeDir()}`,
    `-DNODE_ADDON_API_DIR=${packageDir('node-addon-api')}`,
    `-DNODE_API_HEADERS_DIR=${packageDir('node-api-headers')}`,
    `-DSILK_SDK_DIR=${packageDir('silk-sdk')}`,
    `-DVOICE_TEST_HOOKS=${test ? 'ON' : 'OFF'}`,
    `-DVOICE_BUILD_TESTS=${test ? 'ON' : 'OFF'}`,
    ...(windows ? [`-DCMAKE_TOOLCHAIN_FILE=${mingwToolchain}`] : []),
    ...extra,
  ];
  const build = ['--build', buildDir, ...(targets.length ? ['--target', ...targets] : [])];
  if (quietBuilds) {
    const title = path.relative(root, buildDir) + (targets.length ? ` (${targets.join(', ')})` : '');
    run('cmake', args, { summary: () => '' });
    run('cmake', build, { summary: buildSummary(title) });
    return;
  }
  run('cmake', args);
  run('cmake', build);
}

if (runDirectly(import.meta.url)) {
  const argv = process.argv.slice(2);
  const dash = argv.indexOf('--');
  const extra = dash >= 0 ? argv.slice(dash + 1) : [];
  const test = argv.includes('--test');
  const prebuilt = path.join(prebuildDir(root), addonFile);
  if (argv.includes('--if-no-prebuild') && !process.env.VOICE_ADDON_BUILD_FROM_SOURCE && existsSync(prebuilt)) {
    console.log(`Using the prebuilt addon ${path.relative(root, prebuilt)} (VOICE_ADDON_BUILD_FROM_SOURCE=1 builds build/ too, the fallback when a prebuild does not load)`);
    process.exit(0);
  }
  if (!buildDependencies.every(installed)) {
    process.stderr.write(`${cannotBuildMessage(!existsSync(prebuilt))}\n`);
    process.exit(1);
  }
  ensurePackages(buildPackages);
  configureAndBuild({ buildDir: path.join(root, test ? 'build-test' : 'build'), test, extra });
}
