// Whether a script module is the one Node was started with (`node scripts/x.mjs`), as opposed
// to imported by another script. Compared as file URLs of real paths, so that a checkout whose
// path has spaces, non-ASCII characters or a symbolic link is recognised too.
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export function runDirectly(moduleUrl) {
  const started = process.argv[1];
  if (!started) return false;
  try {
    return realpathSync(fileURLToPath(moduleUrl)) === realpathSync(started);
  } catch {
    return false;
  }
}
