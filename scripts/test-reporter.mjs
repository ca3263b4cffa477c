// A node:test reporter for the suite's runs: one line per test file, a summary, and then each
// failed test with its error and the output it printed (the addon's log lines among it).
// Passing tests print nothing of their own.
//
//   node --test --test-reporter=./scripts/test-reporter.mjs test/js
//
// Node's runner hands a file's standard error over apart from its test events, so the lines
// are tied to tests by the marks that test/js/helpers.js writes to standard error around each
// test when VOICE_TEST_MARKS=1 (scripts/suite-output.mjs sets it). A file without marks, or one
// that failed outside any test, shows all its output.
import path from 'node:path';
import { inspect } from 'node:util';

// How the marks begin; test/js/helpers.js writes them.
const markPrefix = '\u001e[voice-test] ';

function fileState(files, file) {
  let state = files.get(file);
  if (!state) {
    state = {
      started: Date.now(), seconds: 0, tests: 0, failed: 0, skipped: 0, failures: [],
      partial: '', lines: [], open: [], segments: new Map(), runs: new Map(),
    };
    files.set(file, state);
  }
  return state;
}

// Sorts a file's output into the tests whose marks enclose it; every line also stays in the
// file's whole output.
function takeOutput(state, text) {
  const parts = (state.partial + text).split('\n');
  state.partial = parts.pop();
  for (const line of parts) {
    if (line.startsWith(markPrefix)) {
      const [what, ...name] = line.slice(markPrefix.length).split(' ');
      if (what === 'start') state.open.push({ name: name.join(' '), lines: [] });
      else if (what === 'end') {
        const done = state.open.pop();
        if (done) {
          const queue = state.segments.get(done.name) ?? [];
          queue.push(done.lines);
          state.segments.set(done.name, queue);
        }
      }
      continue;
    }
    state.lines.push(line);
    for (const test of state.open) test.lines.push(line);
  }
}

// A test's own output: the stretch enclosed by the marks of its run (the how-manieth of its
// name), or null when there is none.
function ownOutput(state, { name, run }) {
  return state.segments.get(name)?.[run] ?? null;
}

function describeError(error) {
  const shown = error?.failureType === 'testCodeFailure' && error.cause ? error.cause : error;
  return inspect(shown, { depth: 6, colors: false });
}

function fileLine(file, state) {
  const name = path.basename(file);
  const counts = state.crashed
    ? `the file failed, ${state.tests} test${state.tests === 1 ? '' : 's'}`
    : state.failed
    ? `${state.failed} of ${state.tests} failed`
    : `${state.tests} test${state.tests === 1 ? '' : 's'}${state.skipped ? ` (${state.skipped} skipped)` : ''}`;
  return `  ${state.failed ? 'FAIL' : 'pass'}  ${name.padEnd(36)} ${counts.padEnd(22)} ${state.seconds.toFixed(1)} s\n`;
}

export default async function* report(source) {
  const files = new Map();
  const started = Date.now();
  let ended = null;  // the file whose line is still to be printed
  for await (const event of source) {
    const data = event.data ?? {};
    const file = data.file;
    if (!file) continue;
    const state = fileState(files, file);
    const isFile = data.nesting === 0 && data.name === file;
    switch (event.type) {
      case 'test:stdout':
      case 'test:stderr':
        takeOutput(state, data.message);
        break;
      case 'test:pass':
      case 'test:fail': {
        if (data.details?.type === 'suite') break;
        const failed = event.type === 'test:fail';
        if (isFile) {
          if (failed) {
            state.failed++;
            state.crashed = true;
            state.failures.push({ name: '(the file itself)', error: data.details?.error, whole: true });
          }
          break;
        }
        state.tests++;
        if (data.skip !== undefined && data.skip !== false) {
          state.skipped++;
          break;
        }
        // Results come in the order the tests ran, as their marks do; the output itself may
        // come later, so it is looked up at the end.
        const run = state.runs.get(data.name) ?? 0;
        state.runs.set(data.name, run + 1);
        if (failed && data.details?.error?.failureType !== 'subtestsFailed') {
          state.failed++;
          state.failures.push({ name: data.name, run, error: data.details?.error });
        }
        break;
      }
      case 'test:dequeue':
        // Every file is queued at the start; this is when its own run begins. The file before
        // it has ended, with its own result, which follows its completion, when it crashed.
        if (isFile) {
          if (ended) yield fileLine(ended, files.get(ended));
          ended = null;
          state.started = Date.now();
        }
        break;
      case 'test:complete':
        if (isFile) {
          state.seconds = (Date.now() - state.started) / 1000;
          ended = file;
        }
        break;
      default:
        break;
    }
  }

  if (ended) yield fileLine(ended, files.get(ended));
  let tests = 0;
  let failed = 0;
  let skipped = 0;
  for (const state of files.values()) {
    tests += state.tests;
    failed += state.failed;
    skipped += state.skipped;
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  yield `JavaScript suite: ${files.size} files, ${tests} tests, ${failed} failed, ${skipped} skipped, ${seconds} s\n`;

  for (const [file, state] of files) {
    if (state.partial) takeOutput(state, '\n');
    for (const failure of state.failures) {
      yield `\n----- FAIL ${path.basename(file)}: ${failure.name} -----\n${describeError(failure.error)}\n`;
      const own = failure.whole ? null : ownOutput(state, failure);
      const lines = own ?? state.lines;
      const whose = lines === state.lines ? 'the whole file\'s output' : 'its output';
      yield lines.length ? `----- ${whose} -----\n${lines.join('\n')}\n` : `----- ${whose}: none -----\n`;
    }
  }
}
