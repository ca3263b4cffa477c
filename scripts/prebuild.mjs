// Builds the prebuilt binaries the package ships: the shipped build of the addon for Linux x64
// and, cross-built with MinGW-w64, for Windows x64, each copied with its reference engine into
// prebuilds/<platform>-<arch>/, where index.js looks first. Each target has a build folder of
// its own (build-prebuild-<platform>-<arch>/), so no option of a development build leaks in.
import { copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, run } from './build.mjs';
import { ensurePackages, buildPackages, windowsPackages } from './packages.mjs';
import { runDirectly } from './run-directly.mjs';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { addonFile, prebuildDir } = require('../lib/addon-path.js');

const targets = [
  { platform: 'linux', arch: 'x64', windows: false, engine: 'libVeltrane.so', strip: 'strip' },
  { platform: 'win32', arch: 'x64', windows: true, engine: 'Veltrane.dll', strip: 'x86_64-w64-mingw32-strip' },
];

// Returns the prebuild folders it filled, Linux first.
export function makePrebuilds() {
  if (process.platform !== 'linux' || process.arch !== 'x64') {
    throw new Error(`npm run prebuild runs on Linux x64 (this is ${process.platform}-${process.arch})`);
  }
  ensurePackages([...buildPackages, ...windowsPackages]);
  return targets.map((target) => {
    const buildDir = path.join(root, `build-prebuild-${target.platform}-${target.arch}`);
    configureAndBuild({ buildDir, windows: target.windows });
    const dest = prebuildDir(root, target.platform, target.arch);
    rmSync(dest, { recursive: true, force: true });
    mkdirSync(dest, { recursive: true });
    for (const file of [addonFile, target.engine]) {
      copyFileSync(path.join(buildDir, file), path.join(dest, file));
      // Symbols are for debugging the build folder; the package carries none.
      run(target.strip, ['--strip-unneeded', path.join(dest, file)]);
    }
    console.log(`${path.relative(root, dest)}: ${addonFile}, ${target.engine}`);
    return dest;
  });
}

if (runDirectly(import.meta.url)) {
  try {
    makePrebuilds();
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
