'use strict';
// Where the addon's binary lives: the prebuilt one for a platform, and the local build.
const path = require('node:path');

const addonFile = 'voice_addon.node';

// prebuilds/<platform>-<arch>/ as `npm run prebuild` fills it: the addon with the reference
// engine beside it.
function prebuildDir(root, platform = process.platform, arch = process.arch) {
  return path.join(root, 'prebuilds', `${platform}-${arch}`);
}

// The binaries the package entry tries, in order.
function addonCandidates(root) {
  return [
    { what: 'the prebuilt addon', file: path.join(prebuildDir(root), addonFile) },
    { what: 'the local build', file: path.join(root, 'build', addonFile) },
  ];
}

module.exports = { addonFile, prebuildDir, addonCandidates };
