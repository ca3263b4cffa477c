'use strict';
// Loads the addon: the prebuilt binary for this platform when the package carries one, else
// the local build of `npm run build:source`. Either folder holds the reference engine beside
// the addon. A binary that exists but does not load here (another C library, say) gives way
// to the next one.
const fs = require('node:fs');
const { addonCandidates } = require('./lib/addon-path');

function loadAddon() {
  const tried = [];
  let cause;
  for (const { what, file } of addonCandidates(__dirname)) {
    if (!fs.existsSync(file)) {
      tried.push(`${what} ${file} is missing`);
      continue;
    }
    try {
      return require(file);
    } catch (error) {
      cause = error;
      // On one line: Windows puts the path on a line of its own (the whole error is the cause).
      tried.push(`${what} ${file} did not load: ${error.message.trim().replace(/\s*[\r\n]+\s*/g, ' ')}`);
    }
  }
  throw new Error(
    `voice-native-addon has no addon for ${process.platform}-${process.arch}:\n` +
    tried.map((line) => `  ${line}\n`).join('') +
    `Build it from source in ${__dirname}: \`npm install\` there (it installs the development ` +
    'dependencies), then `npm run build:source` (needs CMake, Ninja and a C++17 compiler).',
    { cause });
}

module.exports = loadAddon();

// Never runs: it names the exports where Node's CommonJS export detection reads them, so that
// `import { NodeIAudioCapture } from 'voice-native-addon'` works from ES modules. The names
// come from the binary at run time, which that detection cannot see.
0 && (module.exports = {
  NodeIAudioCapture, NodeIAudioRender, NodeIAudioRenderListener, NodeIStreamCapture,
  NodeIStreamChunkListener, NodeIStreamWaveListener, NodeIStreamDeviceEventListener,
  NodeIAudioLogListener, NodeIAudioLog,
});
