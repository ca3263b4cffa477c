// The package as an app gets it: `npm pack` of this tree (which refuses to pack a copy that
// lacks a prebuild), `npm install <tarball>` into an empty folder with fake system package
// managers on PATH that record any call, then an app that requires 'voice-native-addon' by
// name records, plays and stream-captures (scripts/package-app.cjs) with Linux's Node.js and,
// through the same entry, with the Windows node.exe under Wine; an ES module app imports the
// nine exports by name and records (scripts/package-app.mjs); the installed demo
// (examples/demo.js, what `npm start` runs) must print its chunks, playback and summary. Last,
// an installed copy without the Linux prebuild must fail its install script with its message,
// and no package manager may have been called at all.
//
//   node scripts/package-test.mjs                 make the prebuilds first
//   node scripts/package-test.mjs --no-prebuild   pack the prebuilds as they are
import assert from 'node:assert';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

function npmRun(args, cwd, env = process.env) {
  const r = spawnSync('npm', args, { cwd, env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (r.error) throw r.error;
  return r;
}

function npm(args, cwd, env) {
  const r = npmRun(args, cwd, env);
  if (r.status !== 0) throw new Error(`npm ${args.join(' ')} failed:\n${r.stdout}${r.stderr}`);
  return r.stdout;
}

// Fake system package managers in `dir`/bin, each appending its call to `dir`/calls; returns
// the environment that puts them first on PATH.
function fakePackageManagers(dir) {
  const bin = path.join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const tool of ['apt-get', 'apt', 'dpkg', 'dpkg-query', 'yum', 'dnf', 'apk', 'sudo']) {
    writeFileSync(path.join(bin, tool), `#!/bin/sh\necho "${tool} $*" >> "${path.join(dir, 'calls')}"\nexit 1\n`, { mode: 0o755 });
  }
  const env = { ...process.env, PATH: `${bin}${path.delimiter}${process.env.PATH}` };
  delete env.VOICE_ADDON_BUILD_FROM_SOURCE;
  const calls = () => (existsSync(path.join(dir, 'calls')) ? readFileSync(path.join(dir, 'calls'), 'utf8') : '');
  return { env, calls };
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

    step('npm pack of a copy without the Windows prebuild', () => {
      const copy = path.join(work, 'unpacked');
      mkdirSync(copy);
      const untar = spawnSync('tar', ['-xzf', tarball, '-C', copy]);
      assert.strictEqual(untar.status, 0, String(untar.stderr));
      const dir = path.join(copy, 'package');
      rmSync(path.join(dir, 'prebuilds', 'win32-x64'), { recursive: true });
      const r = npmRun(['pack', '--dry-run'], dir);
      assert.notStrictEqual(r.status, 0, 'npm pack went ahead');
      const message = 'npm pack needs the prebuilds of both platforms; missing: prebuilds/win32-x64/voice_addon.node, ' +
        'prebuilds/win32-x64/Veltrane.dll.\nRun `npm run prebuild` first (on Linux x64, with the MinGW-w64 cross compiler).\n';
      assert.ok(r.stderr.includes(message), r.stderr);
      return 'refused';
    });

    const system = fakePackageManagers(path.join(work, 'system'));
    const app = path.join(work, 'app');
    step('npm install <tarball>', () => {
      mkdirSync(app);
      writeFileSync(path.join(app, 'package.json'), '{ "name": "app", "private": true }\n');
      const out = npm(['install', tarball, '--foreground-scripts', '--no-audit', '--no-fund'], app, system.env);
      assert.match(out, /^Using the prebuilt addon prebuilds\/linux-x64\/voice_addon\.node /m);
      // The package has no dependencies: an app gets nothing else, and no binaries in .bin.
      const installed = readdirSync(path.join(app, 'node_modules')).filter((n) => n !== '.package-lock.json');
      assert.deepStrictEqual(installed, ['voice-native-addon']);
      assert.strictEqual(existsSync(path.join(app, 'node_modules', 'voice-native-addon', 'build')), false, 'the install script built');
      copyFileSync(path.join(root, 'scripts', 'package-app.cjs'), path.join(app, 'app.js'));
      copyFileSync(path.join(root, 'scripts', 'package-app.mjs'), path.join(app, 'app.mjs'));
      return installed.join(', ');
    });

    const demo = path.join('node_modules', 'voice-native-addon', 'examples', 'demo.js');
    step(`the app in Node.js ${process.version}`, () => checkApp(node(['app.js'], app), 'linux-x64'));
    step('the ES module app', () => {
      const seen = JSON.parse(node(['app.mjs'], app).trim().split('\n').pop());
      assert.deepStrictEqual(seen.imported, [
        'NodeIAudioCapture: function', 'NodeIAudioRender: function', 'NodeIAudioRenderListener: function',
        'NodeIStreamCapture: function', 'NodeIStreamChunkListener: function', 'NodeIStreamWaveListener: function',
        'NodeIStreamDeviceEventListener: function', 'NodeIAudioLogListener: function', 'NodeIAudioLog: object',
      ]);
      assert.ok(seen.recorded.riff === 'RIFF' && seen.recorded.bytes > 44, JSON.stringify(seen.recorded));
      return `9 names imported, recorded ${seen.recorded.bytes} B`;
    });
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

    step('an installed copy without a prebuild for this platform', () => {
      const bare = path.join(work, 'bare-app');
      mkdirSync(bare);
      writeFileSync(path.join(bare, 'package.json'), '{ "name": "bare-app", "private": true }\n');
      npm(['install', tarball, '--ignore-scripts', '--no-audit', '--no-fund'], bare);
      const installed = path.join(bare, 'node_modules', 'voice-native-addon');
      rmSync(path.join(installed, 'prebuilds', 'linux-x64'), { recursive: true });
      const r = npmRun(['rebuild', 'voice-native-addon', '--foreground-scripts'], bare, system.env);
      assert.notStrictEqual(r.status, 0, 'the install script succeeded');
      const message = 'voice-native-addon carries no prebuilt addon for linux-x64 (it carries win32-x64), and building from ' +
        `source needs its development dependencies, which are not installed in ${installed}.\n` +
        'Run `npm install` in that folder: it installs them and builds the addon when no prebuild matches ' +
        '(`npm run build:source` there builds it in any case). CMake, Ninja, a C++17 compiler, pkg-config and ' +
        "PortAudio's development files must be on the system; nothing is installed into it.\n";
      assert.ok(`${r.stdout}${r.stderr}`.includes(message), `${r.stdout}${r.stderr}`);
      return 'the install script failed with its message';
    });
    step('calls to a system package manager', () => {
      assert.strictEqual(system.calls(), '');
      return 'none';
    });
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
