'use strict';
// index.d.ts against the loaded addon: the declared exports in their order, each class's
// methods in prototype order, and each method's parameter count as the addon checks it.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript');
const { load } = require('./helpers');

const declarationFile = path.join(__dirname, '..', '..', 'index.d.ts');

// Exported values of the declaration file in order, each with its members as [name, count].
function declaredExports() {
  const source = ts.createSourceFile(declarationFile, fs.readFileSync(declarationFile, 'utf8'), ts.ScriptTarget.Latest);
  const exported = (node) => node.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword);
  const methods = (members) => members
    .filter((m) => ts.isMethodDeclaration(m) || ts.isMethodSignature(m))
    .map((m) => [m.name.text, m.parameters.length]);
  const result = [];
  for (const node of source.statements) {
    if (!exported(node)) continue;
    if (ts.isClassDeclaration(node)) {
      result.push({ name: node.name.text, members: methods(node.members) });
    } else if (ts.isVariableStatement(node)) {
      for (const d of node.declarationList.declarations) {
        result.push({ name: d.name.text, members: d.type && ts.isTypeLiteralNode(d.type) ? methods(d.type.members) : [] });
      }
    }
  }
  return result;
}

const declared = declaredExports();
const addon = load();

// The members an export carries at run time: prototype methods of a class, own functions of
// the plain object.
function runtimeMembers(value) {
  if (typeof value === 'function') return Object.getOwnPropertyNames(value.prototype).filter((n) => n !== 'constructor');
  return Object.keys(value);
}

test('index.d.ts declares the nine exports in the order the module publishes them', () => {
  assert.deepStrictEqual(declared.map((d) => d.name), [
    'NodeIAudioCapture', 'NodeIAudioRender', 'NodeIAudioRenderListener', 'NodeIStreamCapture',
    'NodeIStreamChunkListener', 'NodeIStreamWaveListener', 'NodeIStreamDeviceEventListener',
    'NodeIAudioLogListener', 'NodeIAudioLog',
  ]);
  const runtime = Object.getOwnPropertyNames(addon);
  assert.deepStrictEqual(declared.map((d) => d.name).filter((n) => runtime.includes(n)), runtime);
});

test('each published class declares its methods in prototype order', () => {
  for (const { name, members } of declared) {
    if (!(name in addon)) continue;
    assert.deepStrictEqual(members.map(([m]) => m), runtimeMembers(addon[name]), name);
  }
});

test('each declared parameter count is the count the method accepts', () => {
  const countError = /needs \d+ argument/;
  for (const { name, members } of declared) {
    if (!(name in addon)) continue;
    const target = typeof addon[name] === 'function' ? addon[name].prototype : addon[name];
    for (const [method, count] of members) {
      if (method === 'isNull') continue;  // counts no arguments
      // A foreign `this` and undefined arguments: the count check runs first, then a
      // conversion or the look-up of the native object fails, so nothing is changed.
      const call = (n) => {
        try {
          target[method].apply({}, new Array(n).fill(undefined));
          return '';
        } catch (error) {
          return error.message;
        }
      };
      assert.doesNotMatch(call(count), countError, `${name}.${method} with ${count}`);
      assert.match(call(count + 1), countError, `${name}.${method} with ${count + 1}`);
    }
  }
});

// examples/type-mistakes.ts with its `// @ts-expect-error TS<code>` lines turned into plain
// comments: each mistake must fail with its code on the line below the mark, and nothing else
// may fail. (`tsc -p examples` checks the marks themselves: a mark over a line that compiles
// fails there.)
test('each listed type mistake fails to compile with its error, and nothing else does', () => {
  const examples = path.join(__dirname, '..', '..', 'examples');
  const file = path.join(examples, 'type-mistakes.ts');
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const expected = new Map();
  lines.forEach((line, i) => {
    const mark = line.match(/^\s*\/\/ @ts-expect-error TS(\d+)$/);
    if (mark) expected.set(i + 1, Number(mark[1]));
  });
  assert.ok(expected.size >= 10, `${expected.size} marks`);
  const source = lines.map((line) => line.replace('@ts-expect-error', 'expected')).join('\n');

  const config = ts.getParsedCommandLineOfConfigFile(path.join(examples, 'tsconfig.json'), {}, {
    ...ts.sys, onUnRecoverableConfigFileDiagnostic: (d) => assert.fail(ts.flattenDiagnosticMessageText(d.messageText, '\n')),
  });
  const host = ts.createCompilerHost(config.options);
  const readFile = host.readFile.bind(host);
  host.readFile = (name) => (path.resolve(name) === file ? source : readFile(name));
  const program = ts.createProgram([file], config.options, host);
  const found = ts.getPreEmitDiagnostics(program).map((d) => {
    assert.strictEqual(d.file && path.resolve(d.file.fileName), file, ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    return [d.file.getLineAndCharacterOfPosition(d.start).line, d.code];
  });
  assert.deepStrictEqual(found, [...expected].map(([line, code]) => [line, code]));
});
