// What the page's tests share: counting checks, and the folder every file lies under.
import fs from 'node:fs';
import path from 'node:path';

export const top = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

let failed = 0;
let passed = 0;

// Counts a check, and says which failed.
export function check(what, ok) {
  if (ok) passed++;
  else {
    failed++;
    console.log(`FAIL: ${what}`);
  }
}

// Prints the count under name and ends the process with its status.
export function finish(name) {
  console.log(`${name}: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

// The real samples beside the project, or null where they are absent (an error under CI).
export function samplesDir() {
  const dir = path.join(top, '../shared/fixtures');
  if (fs.existsSync(dir)) return dir;
  if (process.env.CI) check('the samples (../shared/fixtures) are required under CI', false);
  else console.log('skipped: the samples (../shared/fixtures) are absent');
  return null;
}
