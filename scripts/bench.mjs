// Builds the test build and runs every benchmark: the native executables in build-test/bench
// and the JavaScript benchmarks under bench/; then the same for the Windows x64 build under
// Wine, unless --no-wine is given.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, run } from './build.mjs';
import { runWindowsBenchmarks } from './wine-test.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-test');
configureAndBuild({ buildDir, test: true });

const nativeDir = path.join(buildDir, 'bench');
for (const name of readdirSync(nativeDir).sort()) {
  const file = path.join(nativeDir, name);
  if (name.endsWith('_bench') && statSync(file).isFile()) {
    console.log(`# ${name}`);
    run(file, []);
  }
}
for (const name of readdirSync(path.join(root, 'bench')).sort()) {
  if (name.endsWith('.bench.js')) {
    console.log(`# ${name}`);
    run(process.execPath, [path.join('bench', name)], { env: { ...process.env, VOICE_ADDON_BUILD: buildDir } });
  }
}
if (!process.argv.includes('--no-wine')) runWindowsBenchmarks();
