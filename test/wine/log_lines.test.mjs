// The addon's log lines as a user of the Windows build sees them, under Wine: on a console
// (node.exe in `cmd /c chcp N & ...` on a pseudo-terminal made by script(1), which Wine's
// console draws in UTF-8) and in a standard error redirected to a file. Run by
// scripts/wine-test.mjs after it has built build-win/.
import test from 'node:test';
import assert from 'node:assert';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir, findTool, runToFiles, windowsNode, windowsPath, wineEnv, withCheckoutDrive } from '../../scripts/wine-test.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const wine = findTool(['wine', 'wine64', '/usr/lib/wine/wine64'], 'wine64');
const { exe: nodeExe } = windowsNode();
const fixture = path.join(here, 'fixtures', 'log_lines.js');
const missingFolder = windowsPath(path.join(buildDir, '不存在的目录'));
const env = wineEnv({
  VOICE_ADDON_BUILD: windowsPath(buildDir),
  MISSING_FOLDER: missingFolder,
  // Wine's console writes to the terminal in the locale's character set.
  LC_ALL: 'C.UTF-8',
});

// What the fixture prints, whatever carries it.
const expected = [
  'Veltrane reference engine of voice-native-addon (device backend: WASAPI)',
  `[Veltrane][ERROR][StreamCapture][跟踪-é] Init: outputDir 无效, 不是已存在的目录, outputDir=${missingFolder}`,
  '[Veltrane][INFO][StreamCapture] destructor: releasing resources',
  '[Veltrane][INFO][AudioCapture] destructor: releasing resources',
  'JS: 2 个对象已释放',
];

function assertShows(lines, text) {
  for (const line of expected) assert.ok(lines.includes(line), `${JSON.stringify(line)} in:\n${text}`);
}

// The text a terminal shows for Wine's console output: cursor moves forward become blanks,
// other control sequences go.
function screenText(bytes) {
  return bytes
    .replace(/\x1b\[(\d*)C/g, (_, n) => ' '.repeat(Number(n || 1)))
    .replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '')
    .replace(/\r/g, '');
}

for (const codePage of [437, 936]) {
  test(`a console at code page ${codePage} shows the addon's Chinese log lines as they are`, () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'voice-console-'));
    try {
      const typescript = path.join(dir, 'typescript');
      const r = withCheckoutDrive((onDrive) => {
        const windowsArgs = [onDrive(nodeExe), '--expose-gc', onDrive(fixture)];
        assert.ok(windowsArgs.every((a) => !a.includes(' ')), `cmd /c takes these unquoted: ${windowsArgs}`);
        // Wide enough that no line wraps.
        const command = `stty cols 500 rows 50; '${wine}' cmd /c 'chcp ${codePage} & ${windowsArgs.join(' ')}'`;
        return spawnSync('script', ['-qec', command, typescript], { env, stdio: 'ignore', timeout: 120000 });
      });
      assert.strictEqual(r.status, 0, `script ended with ${r.status ?? r.signal ?? r.error}`);
      const text = screenText(readFileSync(typescript, 'utf8'));
      const lines = text.split('\n').map((l) => l.trimEnd());
      assert.ok(lines.includes(`Active code page: ${codePage}`), text);
      assertShows(lines, text);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

test('a standard error redirected to a file gets every line in UTF-8 ending in LF alone', () => {
  const r = runToFiles('log-lines-redirected', wine, [nodeExe, '--expose-gc', fixture], { env, timeout: 120000 });
  assert.ok(r.ok, `${r.reason}\n${r.stderr}`);
  assert.ok(!r.stderr.includes('\r'), JSON.stringify(r.stderr));
  assertShows(r.stderr.split('\n'), r.stderr);
});
