// What the page's tests share: counting checks, and the folder every file lies under.
import { execFileSync } from 'node:child_process';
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

// The names of the small samples in dir: its files, not its notes or the folder of
// full-size photos.
export function sampleFiles(dir) {
  return fs.readdirSync(dir).filter((n) => n !== 'README.md' && fs.statSync(path.join(dir, n)).isFile());
}

// The entries of a zip of stored files: name -> {data, mtime (s), flags, crc, and the
// MS-DOS time and date}, from its central directory.
export function readZip(buf) {
  const end = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const entries = new Map();
  for (let i = 0; i < count; i++) {
    const flags = buf.readUInt16LE(at + 8);
    const time = buf.readUInt16LE(at + 12);
    const date = buf.readUInt16LE(at + 14);
    const crc = buf.readUInt32LE(at + 16);
    const size = buf.readUInt32LE(at + 24);
    const nameLength = buf.readUInt16LE(at + 28);
    const extraLength = buf.readUInt16LE(at + 30);
    const commentLength = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    const extra = buf.subarray(at + 46 + nameLength, at + 46 + nameLength + extraLength);
    const mtime = extra.readUInt16LE(0) === 0x5455 ? extra.readUInt32LE(5) : null;
    const localData = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    entries.set(name, { data: buf.subarray(localData, localData + size), mtime, flags, crc, time, date });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

// The rows of a CSV text, each an array of its fields (quoted fields unquoted).
export function csvRows(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; }
    else if (c === '\n') { row.push(field.replace(/\r$/, '')); rows.push(row); row = []; field = ''; }
    else field += c;
  }
  return rows;
}

// Every file under dir, by its path under dir.
export function tree(dir, rel = '', out = new Map()) {
  for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const r = rel ? `${rel}/${e.name}` : e.name;
    if (e.isDirectory()) tree(dir, r, out);
    else out.set(r, fs.readFileSync(path.join(dir, r)));
  }
  return out;
}


// What cr2trim-batch --previews makes of folder, written under work/fixed: its summary,
// its report with the paths made relative to the folder on both sides, and its files.
export function byBatch(batch, folder, work, decodes) {
  const fixed = path.join(work, 'fixed');
  const csv = path.join(work, 'report.csv');
  const summary = execFileSync(batch, ['-q', ...(decodes ? [] : ['--no-decode']), '--previews', '--report',
    csv, folder, fixed], { encoding: 'utf8' });
  let report = fs.readFileSync(csv, 'utf8');
  for (const p of [folder + '/', fixed + '/']) report = report.split(p).join('');
  return { summary, report, files: tree(fixed) };
}

// The tree of hard cases, in dir: every sample with garbage in front and as it is
// (under a folder with a non-ASCII name), a file too small, a truncated JPEG, and a
// CR2 whose start straddles the library's 64 KiB window and the page's 1 MiB read
// block, and a file of the user's named as that CR2's preview would be. Flat, the files lie side by side, their folders' names in theirs (for the
// browsers that take no folder from automation).
export function makeTree(dir, samples, flat = false) {
  const put = (rel, data) => {
    const file = path.join(dir, flat ? rel.replaceAll('/', ' - ') : rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, data);
  };
  const garbage = (n) => Buffer.alloc(n, 'recovered garbage ');
  for (const name of sampleFiles(samples)) {
    const data = fs.readFileSync(path.join(samples, name));
    put(`recup_dir.1/${name}`, Buffer.concat([garbage(700), data]));
    put(`Überraschung 日本/${name}`, data);
  }
  const cr2 = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0003.cr2')).subarray(712);
  put('recup_dir.2/window.cr2', Buffer.concat([garbage(65536 - 2), cr2]));
  put('recup_dir.2/block.cr2', Buffer.concat([garbage(1024 * 1024 - 1), cr2]));
  // The user's own file under the name the preview of window.cr2 would take.
  put('recup_dir.2/window.cr2.preview.jpg', fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0005.jpg')));
  put('tiny.cr2', 'II');
  const jpeg = fs.readFileSync(path.join(samples, 'Canon.jpg'));
  put('short.jpg', jpeg.subarray(0, jpeg.length - 4));
}

// A file larger than the page's memory bound: 256 MiB of garbage, then a CR2.
export function makeLarge(file) {
  const cr2 = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0003.cr2')).subarray(712);
  const fd = fs.openSync(file, 'w');
  const block = Buffer.alloc(1024 * 1024, 'recovered garbage ');
  for (let i = 0; i < 256; i++) fs.writeSync(fd, block);
  fs.writeSync(fd, cr2);
  fs.closeSync(fd);
}

// The table of cut cases that the library's tests read too (tests/cases/cuts.tsv):
// [{ name, ext, cut, verdict, recipe }].
export function cutCases() {
  return fs.readFileSync(path.join(top, 'tests/cases/cuts.tsv'), 'utf8').split('\n')
    .filter((l) => l !== '' && !l.startsWith('#'))
    .map((l) => {
      const [name, ext, cut, verdict, recipe] = l.split('\t');
      return { name, ext, cut: Number(cut), verdict, recipe };
    });
}

// The bytes of xorshift32 from seed, as the library's tests make them.
function xorshift(n, seed) {
  const b = Buffer.alloc(n);
  let x = (seed || 1) >>> 0;
  for (let i = 0; i < n; i++) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    b[i] = x & 0xff;
  }
  return b;
}

// The bytes a case's recipe makes from the samples in dir (see tests/cases/cuts.tsv).
export function buildRecipe(recipe, dir) {
  const sentence = Buffer.from('Recovered by a carver, cluster after cluster. ');
  return Buffer.concat(recipe.split(' ').filter((p) => p !== '').map((p) => {
    const [kind, n, seed] = p.split(':');
    if (kind === 'zeros') return Buffer.alloc(Number(n));
    if (kind === 'ff') return Buffer.alloc(Number(n), 0xff);
    if (kind === 'text') return Buffer.from(Array.from({ length: Number(n) }, (_, i) => sentence[i % sentence.length]));
    if (kind === 'random') return xorshift(Number(n), Number(seed));
    if (kind === 'hex') return Buffer.from(n, 'hex');
    const [file, range] = p.split('@');
    const data = fs.readFileSync(path.join(dir, file));
    if (range === undefined) return data;
    const [from, to] = range.split(':');
    return data.subarray(from === '' ? 0 : Number(from), to === '' ? data.length : Number(to));
  }));
}
