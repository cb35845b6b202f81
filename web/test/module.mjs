// The page's module under node, against the folder program: for every file of the
// example folder (and of a tree of the real samples with garbage in front, where they
// are), the module's report line, repaired bytes and preview equal what
// cr2trim-batch --previews writes; with --no-decode where the module was built
// without libjpeg.
//   node web/test/module.mjs MODULE_JS CR2TRIM_BATCH
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildRecipe, check, cutCases, finish, sampleFiles, samplesDir, top } from './support.mjs';

const [moduleJs, batch] = process.argv.slice(2).map((p) => path.resolve(p));
const createCr2trim = createRequire(import.meta.url)(moduleJs);
const m = await createCr2trim();
const decodes = m.ccall('cr2_decodes', 'number', [], []) === 1;
if (!decodes) console.log('note: the module does not decode JPEGs: compared with --no-decode');


// Every regular file under dir, by its path under dir, sorted as the folder program
// sorts them (byte order of the UTF-8 path).
function files(dir, rel = '') {
  const out = [];
  for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const r = rel ? `${rel}/${e.name}` : e.name;
    if (e.isDirectory()) out.push(...files(dir, r));
    else if (e.isFile()) out.push(r);
  }
  return out.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
}

// What the module makes of each file: its line, its repaired bytes, its preview.
function look(root, rel) {
  const file = path.join(root, rel);
  const size = fs.statSync(file).size;
  const fd = fs.openSync(file, 'r');
  m.readAt = (offset, n) => {
    const b = Buffer.alloc(n);
    const got = fs.readSync(fd, b, 0, n, offset);
    return b.subarray(0, got);
  };
  const record = JSON.parse(m.ccall('cr2_examine', 'string', ['number', 'string', 'string', 'number', 'number'],
    [size, rel, rel, 0, 1]));
  const { cut, preview_offset: at, preview_length: length, preview_name: name } = record;
  const line = m.ccall('cr2_report_line', 'string', ['string', 'string'], [`recovered/${rel}`, `fixed/${rel}`]);
  const data = fs.readFileSync(file);
  fs.closeSync(fd);
  return { line, repaired: data.subarray(cut), preview: length > 0 ? { name, data: data.subarray(at, at + length) } : null };
}

function compare(root, label) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-web-'));
  fs.symlinkSync(root, path.join(work, 'recovered'));
  execFileSync(batch, ['-q', ...(decodes ? [] : ['--no-decode']), '--previews', '--report', 'report.csv', 'recovered', 'fixed'],
    { cwd: work, stdio: 'ignore' });
  const report = fs.readFileSync(path.join(work, 'report.csv'), 'utf8');
  let mine = m.ccall('cr2_report_header', 'string', [], []);
  const names = new Set(files(root));
  m.taken = (name) => names.has(name);
  for (const rel of files(root)) {
    const got = look(root, rel);
    mine += got.line;
    check(`${label} ${rel}: the repaired file`, Buffer.compare(got.repaired, fs.readFileSync(path.join(work, 'fixed', rel))) === 0);
    const pv = path.join(work, 'fixed', got.preview === null ? `${rel}.preview.jpg` : got.preview.name);
    check(`${label} ${rel}: the preview`, got.preview === null ? !fs.existsSync(pv) || names.has(`${rel}.preview.jpg`)
      : fs.existsSync(pv) && Buffer.compare(got.preview.data, fs.readFileSync(pv)) === 0);
  }
  check(`${label}: the report, line for line\n--- batch\n${report}--- module\n${mine}`, mine === report);
  fs.rmSync(work, { recursive: true, force: true });
}

compare(path.join(top, 'examples/recovered'), 'examples');

const samples = samplesDir();
if (samples !== null) {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-web-tree-'));
  for (const name of sampleFiles(samples)) {
    const data = fs.readFileSync(path.join(samples, name));
    fs.mkdirSync(path.join(tree, 'sound'), { recursive: true });
    fs.mkdirSync(path.join(tree, 'zeros'), { recursive: true });
    fs.writeFileSync(path.join(tree, 'sound', name), data);
    fs.writeFileSync(path.join(tree, 'zeros', name), Buffer.concat([Buffer.alloc(1000), data]));
  }
  fs.writeFileSync(path.join(tree, 'tiny.cr2'), 'II');
  const jpeg = fs.readFileSync(path.join(samples, 'Canon.jpg'));
  fs.writeFileSync(path.join(tree, 'short.jpg'), jpeg.subarray(0, jpeg.length - 4));
  compare(tree, 'samples');
  fs.rmSync(tree, { recursive: true, force: true });

  // The table of cut cases: the module cuts and judges each as the table says (and as
  // the folder program does, byte for byte).
  const cases = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-web-cases-'));
  const header = m.ccall('cr2_report_header', 'string', [], []).trim().split(',');
  cutCases().forEach((c, i) => {
    const rel = `case${i}${c.ext === '' ? '' : `.${c.ext}`}`;
    fs.writeFileSync(path.join(cases, rel), buildRecipe(c.recipe, samples));
    const fields = look(cases, rel).line.trim().split(',');
    const verdict = fields[header.indexOf('verdict')];
    const cut = Number(fields[header.indexOf('offset_cut')]);
    check(`${c.name}: cut at ${c.cut} (${cut}), ${c.verdict} (${verdict})`,
      cut === c.cut && (verdict === c.verdict || (!decodes && c.verdict === 'damaged')));
  });
  compare(cases, 'cut cases');
  fs.rmSync(cases, { recursive: true, force: true });
}
finish('web module');
