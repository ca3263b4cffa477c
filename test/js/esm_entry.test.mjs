// The package entry from an ES module: its namespace names the nine exports (what named
// imports bind), with the same values that require returns.
import test from 'node:test';
import assert from 'node:assert';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { addonFile, prebuildDir } = require('../../lib/addon-path.js');

// The entry needs a binary of this platform: the whole suite under Wine has only the Linux
// build in build/, while the host matrix runs with the prebuilds.
const loadable = existsSync(path.join(prebuildDir(root), addonFile)) ||
  (process.platform !== 'win32' && existsSync(path.join(root, 'build', addonFile)));

test('named imports are the exports that require returns, and nothing else is named', { skip: !loadable && 'no binary for the package entry here' }, async () => {
  const required = require(path.join(root, 'index.js'));
  const entry = await import('../../index.js');
  const names = [
    'NodeIAudioCapture', 'NodeIAudioRender', 'NodeIAudioRenderListener', 'NodeIStreamCapture',
    'NodeIStreamChunkListener', 'NodeIStreamWaveListener', 'NodeIStreamDeviceEventListener',
    'NodeIAudioLogListener', 'NodeIAudioLog',
  ];
  assert.deepStrictEqual(Object.keys(required), names);
  // Node from 23 on and Deno name module.exports itself too, as 'module.exports'.
  const named = Object.keys(entry).filter((key) => key !== 'module.exports');
  assert.deepStrictEqual(named.sort(), [...names, 'default'].sort());
  for (const name of names) assert.strictEqual(entry[name], required[name], name);
  for (const key of ['default', 'module.exports']) assert.ok(entry[key] === undefined || entry[key] === required, key);
  assert.strictEqual(new entry.NodeIStreamCapture().isNull(), false);
});
