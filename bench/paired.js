'use strict';
// Figures of the JavaScript benchmarks: every headline ratio is the median of per-round ratios,
// each taken between two sides measured back to back in the same round, with the min and max,
// so that a machine that is slower for a while slows both sides of a round alike.
const os = require('node:os');

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const spread = (xs, unit, digits = 2) =>
  `${median(xs).toFixed(digits)} ${unit} (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)})`;

// "1.23x (min 1.10x, max 1.40x)" over the rounds' own ratios a[r] / b[r].
function pairedRatio(a, b, digits = 2) {
  const ratios = a.map((x, r) => x / b[r]);
  return `${median(ratios).toFixed(digits)}x (min ${Math.min(...ratios).toFixed(digits)}x, ` +
    `max ${Math.max(...ratios).toFixed(digits)}x, ${ratios.length} rounds)`;
}

// The cores this process may run on and how busy the machine is. Windows tells Node neither
// the affinity nor a load average: there the count is the system's.
function machine() {
  if (process.platform === 'win32') return `${os.availableParallelism()} CPUs (no affinity or load average on Windows)`;
  const load = os.loadavg().map((x) => x.toFixed(2)).join(' ');
  return `${os.availableParallelism()} cores, load average ${load} of ${os.cpus().length} CPUs`;
}

// Runs each side once to warm up, then `rounds` rounds, all sides back to back in each, the
// order rotated from round to round; returns each side's figures by round (whatever the side's
// function resolves with).
async function rotate(sides, rounds) {
  const names = Object.keys(sides);
  for (const name of names) await sides[name]();
  const figures = Object.fromEntries(names.map((n) => [n, new Array(rounds)]));
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < names.length; k++) {
      const name = names[(r + k) % names.length];
      figures[name][r] = await sides[name]();
    }
  }
  return figures;
}

module.exports = { median, percentile, spread, pairedRatio, machine, rotate };
