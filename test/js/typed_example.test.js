'use strict';
// examples/typed.ts compiled as its tsconfig says and run to its end, as a user would: it
// records, plays the recording back and stream captures, with nothing but our own work
// keeping it alive while it waits for answers.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript');
const { runChild, tempFolder } = require('./helpers');

const root = path.join(__dirname, '..', '..');
const examples = path.join(root, 'examples');

// Emits typed.js into `dir`/examples, beside an index.js that stands for the package, so the
// example's import of '..' loads this package's entry.
function compileTyped(dir) {
  const config = ts.getParsedCommandLineOfConfigFile(path.join(examples, 'tsconfig.json'),
    { noEmit: false, outDir: path.join(dir, 'examples'), rootDir: examples }, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
  const program = ts.createProgram([path.join(examples, 'typed.ts')], config.options);
  const result = program.emit();
  const diagnostics = ts.getPreEmitDiagnostics(program).concat(result.diagnostics);
  assert.deepStrictEqual(diagnostics.map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n')), []);
  fs.writeFileSync(path.join(dir, 'index.js'), `module.exports = require(${JSON.stringify(root)});\n`);
  return path.join(dir, 'examples', 'typed.js');
}

test('examples/typed.ts records, plays back and stream captures to its end', {
  skip: process.platform === 'win32' || !fs.existsSync(path.join(root, 'build', 'voice_addon.node')),
}, async () => {
  const script = compileTyped(tempFolder());
  const { code, stdout, stderr } = await runChild(`require(${JSON.stringify(script)});`, {
    env: { VELTRANE_CAPTURE_SOURCE: 'tone', VELTRANE_RENDER_SINK: 'null', VELTRANE_PACE: 'realtime' },
  });
  assert.strictEqual(code, 0, stderr);
  const lines = stdout.trim().split('\n');
  assert.match(lines[0], /^microphone: (yes|no), attached: true$/);
  assert.ok(lines.some((l) => /^recorded .*recording\.wav: \d+ ms of wave/.test(l)), stdout);
  assert.ok(lines.some((l) => /^played \d+ ms, stopped at \d+ ms$/.test(l)), stdout);
  assert.ok(lines.some((l) => / \(last\)$/.test(l)), stdout);
  assert.match(lines[lines.length - 1], /^[1-9]\d* chunks, [1-9]\d* bytes in /);
});
