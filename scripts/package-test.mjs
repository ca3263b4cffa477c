// The package as an app gets it: `npm pack` of this tree, `npm install <tarball>
// --ignore-scripts` into an empty folder, then an app that requires 'voice-native-addon' by
// name records, plays and stream-captures (scripts/package-app.cjs) with Linux's Node.js and,
// through the same entry, with the Windows node.exe under Wine; the installed demo
// (examples/demo.js, what `npm start` runs) must print its chunks, playback and summary.
//
//   node scripts/package-test.mjs                 make the prebuilds first
//   node scripts/package-test.mjs --no-prebuild   pack the prebuilds as they are
import assert from 'node:assert';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makePrebuilds } from './prebuild.mjs';
import * as wine from './wine-test.mjs';
import { runDirectly } from './run-directly.mjs';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { addonFile, prebuildDir } = require('../lib/addon-path.js');
const RUN_TIMEOUT_MS = 2 * 60 * 1000;

function npm(args, cwd) {
  const r = spawnSync('npm', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`npm ${args.join(' ')} failed:\n${r.stdout}${r.stderr}`);
  return r.stdout;
}

function node(args, cwd) {
  const r = spawnSync(process.execPath, args, { cwd, encoding: 'utf8', timeout: RUN_TIMEOUT_MS, env: { ...process.env, VOICE_ADDON_BUILD: '' } });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`node ${args.join(' ')} exited with ${r.status ?? r.signal}:\n${r.stdout}${r.stderr}`);
  return r.stdout;
}

// What the app printed, checked for the platform whose prebuild it must have loaded.
function checkApp(stdout, platformKey) {
  const seen = JSON.parse(stdout.trim().split('\n').pop());
  assert.deepStrictEqual(seen.addon, [`prebuilds/${platformKey}/${addonFile}`], 'the binary the package entry loaded');
  assert.strictEqual(seen.recorded.riff, 'RIFF', 'the recording is a WAV file');
  assert.ok(seen.recorded.bytes > 44 && seen.recorded.waveValues > 0, `the recording holds audio: ${JSON.stringify(seen.recorded)}`);
  assert.ok(seen.played.durationMs > 0 && seen.played.ends === 1, `the playback: ${JSON.stringify(seen.played)}`);
  assert.ok(seen.streamed.chunks >= 2 && seen.streamed.onDisk, `the stream capture: ${JSON.stringify(seen.streamed)}`);
  return `recorded ${seen.recorded.bytes} B, played ${seen.played.durationMs} ms, ${seen.streamed.chunks} chunks`;
}

// The demo's shape: its header, a line per chunk with a meter, the playback bar, the summary.
function checkDemo(stdout) {
  const lines = stdout.replace(/\r\n/g, '\n').trimEnd().split('\n');
  assert.match(lines[0], /^Recording 1 s from the built-in tone \(no microphone found\)$/);
  const chunkLines = lines.filter((l) => /^ {2}chunk_\d{4}\.silk {2}\d+-\d+ ms +\d+ B {2}([█░]{20} +\d+ {2}[▁▂▃▄▅▆▇█]+)?$/.test(l));
  assert.ok(chunkLines.length >= 5, `chunk lines:\n${stdout}`);
  assert.ok(lines.includes('Playing recording.silk back (no output device: played into nothing)'), stdout);
  assert.match(lines.filter((l) => l.startsWith('  [')).pop() ?? '', /^ {2}\[#{30}\] 1\.\d s \/ 1\.\d s$/);
  assert.match(lines.at(-3), new RegExp(`^Done in \\d+\\.\\d s: ${chunkLines.length} chunks, \\d+\\.\\d KiB of SILK, 1\\.\\d s of audio$`));
  assert.match(lines.at(-1), /^ {2}files in .+voice-demo-\w+$/);
  return `${chunkLines.length} chunk lines, ${lines.at(-3)}`;
}

export function runPackageTest({ prebuild = true } = {}) {
  if (prebuild) makePrebuilds();
  for (const key of ['linux-x64', 'win32-x64']) {
    const file = path.join(prebuildDir(root, ...key.split('-')), addonFile);
    if (!existsSync(file)) throw new Error(`${path.relative(root, file)} is missing: run npm run prebuild`);
  }
  const work = mkdtempSync(path.join(os.tmpdir(), 'voice-package-test-'));
  const results = [];
  const step = (name, fn) => {
    const started = Date.now();
    const what = fn();
    results.push(`  pass  ${name}: ${what} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  };
  try {
    let tarball;
    step('npm pack', () => {
      const [packed] = JSON.parse(npm(['pack', '--pack-destination', work, '--json'], root));
      tarball = path.join(work, packed.filename);
      const prebuilt = packed.files.map((f) => f.path).filter((p) => p.startsWith('prebuilds/')).sort();
      assert.deepStrictEqual(prebuilt, [
        'prebuilds/linux-x64/libVeltrane.so', 'prebuilds/linux-x64/voice_addon.node',
        'prebuilds/win32-x64/Veltrane.dll', 'prebuilds/win32-x64/voice_addon.node',
      ]);
      return `${packed.filename}, ${packed.files.length} files, ${(packed.size / 1e6).toFixed(1)} MB`;
    });

    const app = path.join(work, 'app');
    step('npm install <tarball> --ignore-scripts', () => {
      mkdirSync(app);
      writeFileSync(path.join(app, 'package.json'), '{ "name": "app", "private": true }\n');
      npm(['install', tarball, '--ignore-scripts', '--no-audit', '--no-fund'], app);
      // The package has no dependencies: an app gets nothing else, and no binaries in .bin.
      const installed = readdirSync(path.join(app, 'node_modules')).filter((n) => n !== '.package-lock.json');
      assert.deepStrictEqual(installed, ['voice-native-addon']);
      copyFileSync(path.join(root, 'scripts', 'package-app.cjs'), path.join(app, 'app.js'));
      return installed.join(', ');
    });

    const demo = path.join('node_modules', 'voice-native-addon', 'examples', 'demo.js');
    step(`the app in Node.js ${process.version}`, () => checkApp(node(['app.js'], app), 'linux-x64'));
    step('the installed demo', () => checkDemo(node([demo, '1'], app)));

    const wineExe = wine.findTool(['wine', 'wine64', '/usr/lib/wine/wine64'], 'wine64');
    const wineserver = wine.findTool(['wineserver', '/usr/lib/wine/wineserver'], 'wine64');
    const { exe, version } = wine.windowsNode();
    try {
      wine.preparePrefix(wineExe);
      const underWine = (log, args) => {
        const r = wine.runToFiles(log, wineExe, [exe, ...args], { cwd: app, env: wine.wineEnv(), timeout: RUN_TIMEOUT_MS });
        if (!r.ok) throw new Error(`node.exe ${args.join(' ')} under Wine: ${r.reason}\n${r.stdout}${r.stderr}`);
        return r.stdout;
      };
      step(`the app in node.exe v${version} under Wine`, () => checkApp(underWine('package-app', ['app.js']), 'win32-x64'));
      step('the installed demo under Wine', () => checkDemo(underWine('package-demo', [demo, '1'])));
    } finally {
      spawnSync(wineserver, ['-k'], { env: wine.wineEnv(), stdio: 'ignore' });
    }
  } finally {
    process.stdout.write(`\nThe package as an app installs it:\n${results.join('\n')}\n`);
    rmSync(work, { recursive: true, force: true });
  }
}

if (runDirectly(import.meta.url)) {
  try {
    runPackageTest({ prebuild: !process.argv.includes('--no-prebuild') });
  } catch (error) {
    process.stderr.write(`${error.message}\n`);
    process.exit(1);
  }
}
