// What the test runs print: the JavaScript suite through scripts/test-reporter.mjs (a line per
// file, then each failure with its own output), and one line for each run of C++ units, whose
// whole output is printed only when they fail (run's `summary` in scripts/build.mjs).

// node's arguments that run `paths` as the suite does, one file at a time. The reporter is
// named relative to the package folder, where every run starts, so that node.exe under Wine
// finds it too.
export function suiteArgs(paths) {
  return ['--test', '--test-concurrency=1', '--test-reporter=./scripts/test-reporter.mjs', ...paths];
}

// The environment beside it: test/js/helpers.js then marks where each test begins and ends.
export const suiteEnv = { VOICE_TEST_MARKS: '1' };

// ctest's "100% tests passed, 0 tests failed out of 235".
export function ctestSummary(title) {
  return (output, seconds) => {
    const line = output.match(/^\d+% tests passed.*$/m)?.[0] ?? 'passed';
    return `${title}: ${line} (${seconds.toFixed(1)} s)`;
  };
}

// A GoogleTest binary's "[  PASSED  ] 12 tests.".
export function unitSummary(title) {
  return (output, seconds) => {
    const count = output.match(/^\[ {2}PASSED {2}\] (\d+) tests?\./m)?.[1];
    return `${title}: ${count ?? '?'} tests passed (${seconds.toFixed(1)} s)`;
  };
}
