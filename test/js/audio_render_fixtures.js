'use strict';
// Files for the playback suites: a WAV written here and a SILK file encoded by the test
// build's fixture tool, both holding a 440 Hz tone of a given length.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildDir, writeWav, tempFolder: sharedTempFolder } = require('./helpers');

const silkTool = path.join(buildDir, 'test', 'native', 'render',
  process.platform === 'win32' ? 'voice_silk_fixture.exe' : 'voice_silk_fixture');

// A fresh folder, removed when the process exits.
function tempFolder() {
  return sharedTempFolder('voice-render-');
}

// A WAV file at `rate` holding a 440 Hz tone, `ms` milliseconds long.
function writeTone(file, ms, rate = 16000) {
  const frames = Math.round((ms * rate) / 1000);
  const pcm = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) pcm.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  return writeWav(file, pcm, rate);
}

// The tool opens its path as given, so it writes an ASCII name that is then renamed.
function writeSilk(file, ms) {
  const plain = path.join(path.dirname(file), `silk-${process.pid}-${Date.now()}.tmp`);
  const result = spawnSync(silkTool, [plain, String(ms)], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${silkTool} failed: ${result.error || result.stderr}`);
  fs.renameSync(plain, file);
  return file;
}

module.exports = { tempFolder, writeTone, writeSilk };
