// Runs every suite: builds the test build (hidden test export, C++ units), then the C++ units
// through ctest and the JavaScript suite through node:test; the threaded units (stream
// engine, stream capture object, dispatcher core, log listener) under ThreadSanitizer; bounded
// runs of the fuzz targets; the units and the JavaScript suite under AddressSanitizer and
// UndefinedBehaviorSanitizer; then the same suites for the Windows x64 build under Wine; then
// the host matrix (scripts/hosts.mjs) and the installed package (scripts/package-test.mjs).
//
// Each stage prints a summary: a line per build, per run of C++ units and per JavaScript test
// file (scripts/suite-output.mjs); a failing step prints all its output, a failing test its
// error and the lines it printed.
import { rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, holdBuildOutput, run } from './build.mjs';
import { ctestSummary, suiteArgs, suiteEnv } from './suite-output.mjs';
import { runWindowsSuites } from './wine-test.mjs';
import { runThreadSanitizerSuites } from './tsan-units.mjs';
import { runFuzzTargets } from './fuzz.mjs';
import { runAddressSanitizerSuites } from './asan.mjs';
import { runHostMatrix } from './hosts.mjs';
import { runPackageTest } from './package-test.mjs';
import { ensurePackages, buildPackages, testPackages, fuzzPackages } from './packages.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-test');

ensurePackages([...buildPackages, ...testPackages, ...fuzzPackages]);
holdBuildOutput();
// The declarations against the typed example, before anything is built.
run(process.execPath, [path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', path.join(root, 'examples')]);
// The examples' tests load the addon through the package entry, which prefers prebuilds/ and
// then build/: both must be this tree's. An earlier run's prebuilds go (the host matrix below
// makes them again) and the shipped build is brought up to date.
rmSync(path.join(root, 'prebuilds'), { recursive: true, force: true });
configureAndBuild({ buildDir: path.join(root, 'build') });
configureAndBuild({ buildDir, test: true });
run('ctest', ['--test-dir', buildDir, '--output-on-failure'], { summary: ctestSummary('C++ units') });
run(process.execPath, suiteArgs([path.join('test', 'js')]), {
  env: { ...process.env, ...suiteEnv, VOICE_ADDON_BUILD: buildDir },
});

runThreadSanitizerSuites();
runFuzzTargets();
runAddressSanitizerSuites();
runWindowsSuites();
// The prebuilds in each Node.js release we pin, on Linux and under Wine; then the packed
// tarball installed into an app, with the prebuilds just made.
runHostMatrix();
runPackageTest({ prebuild: false });
