// Runs the teardown suites with every case repeated VOICE_SOAK_COUNT times (1000 unless set),
// against the test build.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { configureAndBuild, run } from './build.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.join(root, 'build-test');

configureAndBuild({ buildDir, test: true });
run(process.execPath, ['--test', '--test-concurrency=1',
  path.join('test', 'js', 'teardown.test.js'), path.join('test', 'js', 'teardown_reload.test.js')], {
  env: { ...process.env, VOICE_ADDON_BUILD: buildDir, VOICE_SOAK_COUNT: process.env.VOICE_SOAK_COUNT || '1000' },
});
