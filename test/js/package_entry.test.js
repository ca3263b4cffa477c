'use strict';
// The package entry's choice of binary, run from copies of index.js in folders that hold a
// prebuild, a local build, a broken file or nothing, each in a child process.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addonPath, runChild } = require('./helpers');

const root = path.join(__dirname, '..', '..');
const platformKey = `${process.platform}-${process.arch}`;

// A package folder with the entry files and, as asked, the test build of the addon (or a file
// that is no library) as the prebuild and as the local build.
function packageFolder({ prebuild, build }) {
  const dir = fs.realpathSync.native(fs.mkdtempSync(path.join(os.tmpdir(), 'voice-package-')));
  process.once('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  for (const file of ['index.js', path.join('lib', 'addon-path.js'), path.join('scripts', 'build.mjs'), path.join('scripts', 'packages.mjs'), path.join('scripts', 'run-directly.mjs')]) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  }
  const place = (kind, where) => {
    if (!kind) return;
    fs.mkdirSync(path.join(dir, where), { recursive: true });
    const file = path.join(dir, where, 'voice_addon.node');
    if (kind === 'addon') fs.copyFileSync(addonPath, file);
    else fs.writeFileSync(file, 'not a library\n');
  };
  place(prebuild, path.join('prebuilds', platformKey));
  place(build, 'build');
  return dir;
}

// Requires the folder in a child and reports the binary it loaded or the error it threw.
const probe = `
  try {
    const addon = require(process.env.DIR);
    const loaded = Object.keys(require.cache).filter((k) => k.endsWith('.node'));
    console.log(JSON.stringify({ loaded, exports: Object.keys(addon).length }));
  } catch (error) {
    console.log(JSON.stringify({ message: error.message, cause: error.cause !== undefined }));
  }`;

async function entry(dir) {
  const child = await runChild(probe, { env: { DIR: dir } });
  assert.strictEqual(child.code, 0, child.stderr);
  return JSON.parse(child.stdout);
}

const prebuilt = (dir) => path.join(dir, 'prebuilds', platformKey, 'voice_addon.node');
const local = (dir) => path.join(dir, 'build', 'voice_addon.node');

test('the entry loads the prebuild for this platform first, else the local build', async () => {
  const cases = [
    { name: 'prebuild and local build', prebuild: 'addon', build: 'addon', loads: prebuilt },
    { name: 'local build only', build: 'addon', loads: local },
    { name: 'a prebuild that does not load', prebuild: 'broken', build: 'addon', loads: local },
  ];
  for (const c of cases) {
    const dir = packageFolder(c);
    const result = await entry(dir);
    assert.deepStrictEqual(result.loaded, [c.loads(dir)], c.name);
    assert.ok(result.exports >= 5, c.name);
  }
});

test('without a binary the entry names what is missing and how to build it', async () => {
  const dir = packageFolder({});
  assert.deepStrictEqual(await entry(dir), {
    message: `voice-native-addon has no addon for ${platformKey}:\n` +
      `  the prebuilt addon ${prebuilt(dir)} is missing\n` +
      `  the local build ${local(dir)} is missing\n` +
      `Build it from source in ${dir}: \`npm install\` there (it installs the development dependencies), ` +
      'then `npm run build:source` (needs CMake, Ninja and a C++17 compiler).',
    cause: false,
  });
});

test('a prebuild that does not load, with no local build, is named with its load error', async () => {
  const dir = packageFolder({ prebuild: 'broken' });
  const { message, cause } = await entry(dir);
  const lines = message.split('\n');
  assert.strictEqual(lines.length, 4, message);
  assert.strictEqual(lines[0], `voice-native-addon has no addon for ${platformKey}:`);
  assert.ok(lines[1].startsWith(`  the prebuilt addon ${prebuilt(dir)} did not load: `), lines[1]);
  assert.strictEqual(lines[2], `  the local build ${local(dir)} is missing`);
  assert.strictEqual(cause, true);
});

test('npm install builds nothing when a prebuild for this platform is there', () => {
  const dir = packageFolder({ prebuild: 'addon' });
  const env = { ...process.env };
  delete env.VOICE_ADDON_BUILD_FROM_SOURCE;
  const child = spawnSync(process.execPath, [path.join(dir, 'scripts', 'build.mjs'), '--if-no-prebuild'], { env, encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stdout,
    `Using the prebuilt addon ${path.join('prebuilds', platformKey, 'voice_addon.node')} (VOICE_ADDON_BUILD_FROM_SOURCE=1 builds build/ too, the fallback when a prebuild does not load)\n`);
});

// A folder of fake system package managers on PATH, each recording its calls in `calls`.
function fakePackageManagers(dir) {
  const bin = path.join(dir, 'fake-bin');
  fs.mkdirSync(bin);
  for (const tool of ['apt-get', 'apt', 'dpkg', 'dpkg-query']) {
    fs.writeFileSync(path.join(bin, tool), `#!/bin/sh\necho "${tool} $*" >> "${path.join(dir, 'calls')}"\n`, { mode: 0o755 });
  }
  return { PATH: `${bin}${path.delimiter}${process.env.PATH}` };
}

test('an installed copy without a matching prebuild or the development dependencies fails with one message and installs nothing',
  { skip: process.platform === 'win32' && 'the fake package managers are shell scripts' }, () => {
    const dir = packageFolder({});
    const other = path.join(dir, 'prebuilds', 'win32-ia32');
    fs.mkdirSync(other, { recursive: true });
    fs.writeFileSync(path.join(other, 'voice_addon.node'), '');
    const env = { ...process.env, ...fakePackageManagers(dir) };
    delete env.VOICE_ADDON_BUILD_FROM_SOURCE;
    const message = (first) => `${first} and building from source needs its development dependencies, which are not installed in ${dir}.\n` +
      'Run `npm install` in that folder: it installs them and builds the addon when no prebuild matches ' +
      '(`npm run build:source` there builds it in any case). CMake, Ninja, a C++17 compiler, pkg-config and ' +
      "PortAudio's development files must be on the system; nothing is installed into it.\n";
    const cases = [
      ['--if-no-prebuild', `voice-native-addon carries no prebuilt addon for ${platformKey} (it carries win32-ia32),`],
      // What `npm run build:source` runs.
      [undefined, `voice-native-addon carries no prebuilt addon for ${platformKey} (it carries win32-ia32),`],
    ];
    for (const [flag, first] of cases) {
      const child = spawnSync(process.execPath, [path.join(dir, 'scripts', 'build.mjs'), ...(flag ? [flag] : [])], { env, encoding: 'utf8' });
      assert.deepStrictEqual([child.status, child.stdout, child.stderr], [1, '', message(first)], flag);
    }
    fs.mkdirSync(path.join(dir, 'prebuilds', platformKey));
    fs.copyFileSync(addonPath, prebuilt(dir));
    const forced = spawnSync(process.execPath, [path.join(dir, 'scripts', 'build.mjs'), '--if-no-prebuild'],
      { env: { ...env, VOICE_ADDON_BUILD_FROM_SOURCE: '1' }, encoding: 'utf8' });
    assert.deepStrictEqual([forced.status, forced.stderr], [1, message('voice-native-addon was asked to build from source,')]);
    assert.strictEqual(fs.existsSync(path.join(dir, 'calls')), false, 'no package manager was called');
  });
