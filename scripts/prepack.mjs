// What `npm pack` and `npm publish` run first: a tarball must carry the prebuilt addon for
// both platforms, each with its engine library, or it installs and then loads nowhere. This
// refuses to pack without them; `npm run prebuild` makes them.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// What scripts/prebuild.mjs puts into prebuilds/, by platform.
const carried = {
  'linux-x64': ['voice_addon.node', 'libVeltrane.so'],
  'win32-x64': ['voice_addon.node', 'Veltrane.dll'],
};

const missing = Object.entries(carried)
  .flatMap(([key, files]) => files.map((file) => `prebuilds/${key}/${file}`))
  .filter((file) => !existsSync(path.join(root, file)));
if (missing.length > 0) {
  process.stderr.write(`npm pack needs the prebuilds of both platforms; missing: ${missing.join(', ')}.\n` +
    'Run `npm run prebuild` first (on Linux x64, with the MinGW-w64 cross compiler).\n');
  process.exit(1);
}
