'use strict';
// Files for the playback suites: a WAV written here and a SILK file encoded by the test
// build's fixture tool, both holding a 440 Hz tone of a given length.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildDir } = require('./helpers');

const silkTool = path.join(buildDir, 'test', 'native', 'render',
  process.platform === 'win32' ? 'voice_silk_fixture.exe' : 'voice_silk_fixture');

// A fresh folder, removed when the process exits.
function tempFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'voice-render-'));
  process.once('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// RIFF PCM16 mono at `rate`, `ms` milliseconds long.
function writeWav(file, ms, rate = 16000) {
  const frames = Math.round((ms * rate) / 1000);
  const bytes = Buffer.alloc(44 + frames * 2);
  bytes.write('RIFF', 0, 'latin1');
  bytes.writeUInt32LE(36 + frames * 2, 4);
  bytes.write('WAVEfmt ', 8, 'latin1');
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36, 'latin1');
  bytes.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) {
    bytes.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  }
  fs.writeFileSync(file, bytes);
  return file;
}

// The tool opens its path as given, so it writes an ASCII name that is then renamed.
function writeSilk(file, ms) {
  const plain = path.join(path.dirname(file), `silk-${process.pid}-${Date.now()}.tmp`);
  const result = spawnSync(silkTool, [plain, String(ms)], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${silkTool} failed: ${result.error || result.stderr}`);
  fs.renameSync(plain, file);
  return file;
}

module.exports = { tempFolder, writeWav, writeSilk };
