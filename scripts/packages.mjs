// Installs the Debian packages a build step needs when they are missing (apt, as root), in a
// clone of the repository only.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// A clone has its .git (a folder, or a file in a worktree); an installed copy of the package
// has none and never touches the system's packages.
export function inClone() {
  return existsSync(path.join(root, '.git'));
}

function installed(pkg) {
  const r = spawnSync('dpkg-query', ['-W', '-f=${Status}', pkg], { encoding: 'utf8' });
  return r.status === 0 && r.stdout.includes('install ok installed');
}

function apt(args) {
  const r = spawnSync('apt-get', args, { stdio: 'inherit', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
  if (r.status !== 0) throw new Error(`apt-get ${args.join(' ')} failed`);
}

// Installs each missing package of `packages`. Outside a clone, or without dpkg (not Debian),
// nothing is done; without root the missing packages are named and the caller goes on, so a
// later step fails with its own message if it really needs them.
export function ensurePackages(packages) {
  if (!inClone()) return;
  if (spawnSync('dpkg-query', ['--version']).status !== 0) return;
  const missing = packages.filter((p) => !installed(p));
  if (missing.length === 0) return;
  if (process.getuid?.() !== 0) {
    console.warn(`Missing Debian packages (install them as root): ${missing.join(' ')}`);
    return;
  }
  console.log(`Installing ${missing.join(' ')}`);
  apt(['update']);
  apt(['install', '-y', '--no-install-recommends', ...missing]);
}

// What building the addon needs, with PortAudio so the reference engine has the devices.
const devicePackages = ['pkg-config', 'portaudio19-dev'];
export const buildPackages = ['cmake', 'ninja-build', 'g++', ...devicePackages];

// The Windows x64 cross build.
export const windowsPackages = ['g++-mingw-w64-x86-64-posix'];

// What the suites need besides: GoogleTest, the Windows build with GoogleTest's sources and
// Wine to run it.
export const testPackages = ['libgtest-dev', ...windowsPackages, 'googletest', 'wine64'];

// The fuzz targets: clang with libFuzzer's runtime.
export const fuzzPackages = ['clang', 'libclang-rt-dev'];
