// The page in headless Chromium, against the folder program: the example folder and a
// tree of the real samples (garbage in front, a sound JPEG, a non-ASCII name, a file
// too small) chosen with "Choose a folder"; the zip and the report that the page saves
// are read back and compared with what cr2trim-batch --previews writes for the same
// folder (with --no-decode where the module was built without libjpeg), paths made
// relative to the chosen folder on both sides. No request may leave the page, and its
// Content-Security-Policy must hold. Then the controls, a folder of hostile names whose
// zip independent readers extract, Stop inside a large file, thumbnails, and fit and
// finish.
//   node web/test/page.mjs PAGE_HTML CR2TRIM_BATCH
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';
import { byBatch, check, csvRows, finish as done, makeLarge, makeTree, readZip, samplesDir, top, tree } from './support.mjs';

const [html, batch] = process.argv.slice(2).map((p) => path.resolve(p));
// Whether the page decodes JPEGs: its module, built beside it, says.
const createCr2trim = createRequire(import.meta.url)(path.join(path.dirname(html), 'cr2trim-module.js'));
const decodes = (await createCr2trim()).ccall('cr2_decodes', 'number', [], []) === 1;


// Debian's chromium, or the one CHROMIUM names. As root it needs --no-sandbox; users
// are not root, and keep the sandbox.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, 'chromium');
    if (fs.existsSync(p)) return p;
  }
  return null;
}

async function savedBy(page, button) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  return fs.readFileSync(await download.path());
}

async function compare(browser, folder, label) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-page-'));
  const { summary, report: expected, files: want } = byBatch(batch, folder, work, decodes);

  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const outside = [];
  page.on('request', (r) => {
    if (!/^(file|blob|data):/.test(r.url())) outside.push(r.url());
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective));
  });
  await page.goto('file://' + html);
  await page.getByLabel('Choose a folder').setInputFiles(folder);
  await page.waitForFunction(() => /^(Done|Stopped)/.test(document.getElementById('state').textContent),
    null, { timeout: 60000 });
  const zip = readZip(await savedBy(page, 'text=Download the repaired files'));
  const report = (await savedBy(page, 'text=Download the report')).toString('utf8');
  check(`${label}: the zip holds the batch's files\n  zip: ${[...zip.keys()]}\n  batch: ${[...want.keys()]}`,
    [...zip.keys()].sort().join() === [...want.keys()].sort().join());
  for (const [name, data] of want) {
    const entry = zip.get(name);
    check(`${label} ${name}: the same bytes`, entry !== undefined && Buffer.compare(entry.data, data) === 0);
    check(`${label} ${name}: UTF-8 names flagged`, entry !== undefined && (entry.flags & 0x0800) !== 0);
    // A preview keeps the time of its raw file; a file of the user's keeps its own.
    const source = fs.existsSync(path.join(folder, name)) ? path.join(folder, name)
      : path.join(folder, name.replace(/\.preview(-\d+)?\.jpg$/, ''));
    check(`${label} ${name}: the source's modification time`, entry !== undefined &&
      entry.mtime === Math.floor(fs.statSync(source).mtimeMs / 1000));
  }
  check(`${label}: the report, line for line\n--- batch\n${expected}--- page\n${report}`, report === expected);
  const shown = await page.textContent('#summary');
  check(`${label}: the summary, as the batch prints it\n--- batch\n${summary}--- page\n${shown}`, shown === summary);
  check(`${label}: the run is done (${await page.textContent('#state')})`, (await page.textContent('#state')) === 'Done.');
  await atAGlance(page, summary, label);
  // Each row's verdict is told in the words of the summary's "What to do" line for it.
  // (A failed row says why instead.)
  const at = summary.indexOf('What to do:\n');
  const steps = at < 0 ? '' : summary.slice(at);
  const told = (await page.locator('#rows tr[data-attention="yes"] td:nth-child(3) .says').allTextContents())
    .filter((w) => !w.startsWith('Failed: '));
  const untold = told.filter((w) => !steps.includes(` ${w}\n`));
  check(`${label}: the rows' words are the summary's (${untold})`, untold.length === 0 && (told.length > 0) === (at >= 0));
  check(`${label}: no request left the page: ${outside}`, outside.length === 0);
  check(`${label}: no Content-Security-Policy violation`,
    (await page.evaluate(() => window.violations)).length === 0);
  check(`${label}: no error on the page: ${errors}`, errors.length === 0);
  await context.close();
  fs.rmSync(work, { recursive: true, force: true });
}

// The headline counts as the summary does: the verdicts of its "Verdicts:" line (not
// recognised and not checked as left as they were), then the files too small, failed
// and not done where there are any. Each count is a filter that narrows the table to
// its rows, and the count of all shows them all again; the summary is folded away.
async function atAGlance(page, summary, label) {
  const v = summary.match(/^Verdicts: (\d+) whole, (\d+) truncated, (\d+) damaged, (\d+) not recognised(?:, (\d+) not checked)?$/m);
  const counted = (what) => Number((summary.match(new RegExp(`^  ${what} +(\\d+)$`, 'm')) || [0, 0])[1]);
  const files = Number(summary.match(/^(\d+) files/)[1]);
  const counts = [[v[1], 'whole', 'whole'], [v[2], 'cut short', 'cut_short'], [v[3], 'broken inside', 'broken'],
    [Number(v[4]) + Number(v[5] || 0), 'left as they were', 'left']].map(([n, words, key]) => ({ n: Number(n), words, key }));
  for (const [what, key] of [['empty or too small', 'too_small'], ['failed', 'failed'], ['not done', 'not_done']])
    if (counted(what) > 0) counts.push({ n: counted(what), words: what, key });
  const headline = await page.textContent('#glance');
  const want = `${files} files: ${counts.map((c) => `${c.n} ${c.words}`).join(', ')}`;
  check(`${label}: the headline counts as the summary does\n  page: ${headline}\n  want: ${want}`, headline === want);
  const rows = page.locator('#rows tr');
  const all = await rows.count();
  for (const c of counts.filter((k) => k.key !== 'not_done')) {
    const button = page.getByRole('button', { name: `${c.n} ${c.words}`, exact: true });
    await button.click();
    const shown = await rows.evaluateAll((trs) => trs.filter((tr) => tr.offsetParent !== null).map((tr) => tr.dataset.in.split(' ')));
    check(`${label}: "${c.n} ${c.words}" shows its ${c.n} rows (${shown.length})`, shown.length === c.n &&
      shown.every((into) => into.includes(c.key)) && (await button.getAttribute('aria-pressed')) === 'true');
  }
  await page.getByRole('button', { name: `${files} files`, exact: true }).click();
  const visible = await rows.evaluateAll((trs) => trs.filter((tr) => tr.offsetParent !== null).length);
  check(`${label}: "${files} files" shows all the rows again (${visible} of ${all})`, visible === all);
  check(`${label}: the summary is folded`, (await page.locator('details#summary-box > pre#summary').count()) === 1 &&
    (await page.textContent('details#summary-box > summary')) === 'The summary, as cr2trim-batch prints it' &&
    !(await page.isVisible('#summary')));
}

// Sorting: by a column's header, ascending, then descending; "Cut at" by number; the
// verdict by its rank; at first, and after a new run, in path order.
async function sorting(browser) {
  const page = await browser.newPage();
  await page.goto('file://' + html);
  await page.getByLabel('Choose a folder').setInputFiles(path.join(top, 'examples/recovered'));
  await page.waitForFunction(() => document.getElementById('state').dataset.runs === '1');
  const column = (n) => page.locator(`#rows tr td:nth-child(${n})`).allTextContents();
  const paths = await column(1);
  check(`sorting: at first in path order (${paths})`, paths.join() === [...paths].sort().join());
  const header = (name) => page.locator('#table th', { has: page.getByRole('button', { name, exact: true }) });
  const cut = (cells) => cells.map((c) => (c === '' ? 0 : Number(c)));
  const cases = [
    ['Cut at', 4, (a, b) => a - b, cut],
    ['File', 1, (a, b) => (a < b ? -1 : a > b ? 1 : 0), (c) => c],
    ['Verdict', 3, (a, b) => a - b, (cells) => cells.map((c) => ['✓', '✂', '✗', '○'].indexOf(c[0]))],
  ];
  for (const [name, n, order, values] of cases) {
    for (const [sort, sign] of [['ascending', 1], ['descending', -1]]) {
      await page.getByRole('button', { name, exact: true }).click();
      const got = values(await column(n));
      const want = [...got].sort((a, b) => sign * order(a, b));
      check(`sorting by ${name}, ${sort}: ${got}`, got.join() === want.join() && new Set(got).size > 1 &&
        (await header(name).getAttribute('aria-sort')) === sort && (await page.locator('th[aria-sort]').count()) === 1);
    }
  }
  // "Cut at" as a number: 512 before 1500 (as text, "1500" would come first).
  await page.getByRole('button', { name: 'Cut at', exact: true }).click();
  const cuts = cut(await column(4)).filter((c) => c > 0);
  check(`sorting: "Cut at" by number (${cuts})`, cuts.join() === [...cuts].sort((a, b) => a - b).join() && cuts[0] < 1000);
  await page.close();
}

// Stop, the filter by extension, thumbnails and dropped files, on a folder of many
// small files.
async function controls(browser) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-page-many-'));
  const cr2 = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.1/f0001.cr2'));
  const jpg = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0005.jpg'));
  const total = 3000;
  for (let i = 0; i < total; i++) {
    const d = path.join(folder, `recup_dir.${i % 10}`);
    fs.mkdirSync(d, { recursive: true });
    fs.writeFileSync(path.join(d, i % 2 ? `f${i}.cr2` : `f${i}.jpg`), i % 2 ? cr2 : jpg);
  }
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.goto('file://' + html);
  let runs = 0;
  const done = () => page.waitForFunction((n) => Number(document.getElementById('state').dataset.runs) === n,
    ++runs, { timeout: 120000 });
  // Stop ends the run, keeping what is done: the report and the zip hold those files.
  await page.getByLabel('Choose a folder').setInputFiles(folder);
  await page.click('text=Stop');
  await done();
  const state = await page.textContent('#state');
  const rows = await page.locator('#rows tr').count();
  check(`Stop: the run stopped early (${state})`, state.startsWith('Stopped') && rows > 0 && rows < total);
  const report = (await savedBy(page, 'text=Download the report')).toString('utf8');
  const zip = readZip(await savedBy(page, 'text=Download the repaired files'));
  check('Stop: a report line for each file done', report.split('\r\n').length - 2 === rows);
  const summary = await page.textContent('#summary');
  check(`Stop: the summary counts the files not done\n${summary}`,
    summary.startsWith(`${total} files in 11 folders`) && summary.includes(`  not done               ${total - rows}\n`));
  check('Stop: the zip holds the files done, and their previews',
    [...zip.keys()].filter((n) => !n.endsWith('.preview.jpg')).length === rows);
  // The whole folder, to the end.
  await page.getByLabel('Choose a folder').setInputFiles(folder);
  await done();
  check(`a run of ${total} files ends (${await page.textContent('#state')})`,
    (await page.textContent('#state')).startsWith('Done') && (await page.locator('#rows tr').count()) === total);
  // The filter takes only the extensions named, in any case.
  await page.fill('#ext', 'CR2');
  await page.getByLabel('Choose a folder').setInputFiles(path.join(top, 'examples/recovered'));
  await done();
  const names = await page.locator('#rows tr td:first-child').allTextContents();
  check(`the filter: only CR2s (${names})`, names.length === 3 && names.every((n) => n.endsWith('.cr2')));
  // Thumbnails are drawn, a moment later, as their rows come into view.
  await page.locator('#rows tr').last().scrollIntoViewIfNeeded();
  await page.waitForFunction(() => document.querySelectorAll('#rows canvas').length === 3, null, { timeout: 10000 })
    .catch(() => {});
  check('a thumbnail for each preview', (await page.locator('#rows canvas').count()) === 3);
  // "Save into a folder", through a stand-in for the folder the picker would give (no
  // automation can answer the picker): the tree is written, a file there is kept.
  const saved = await page.evaluate(async () => {
    const files = new Map();
    const folder = (prefix) => ({
      async getDirectoryHandle(name) { return folder(`${prefix}${name}/`); },
      async getFileHandle(name, options) {
        const key = prefix + name;
        if (!files.has(key) && !(options && options.create)) throw new DOMException('missing', 'NotFoundError');
        return {
          async createWritable() {
            const parts = [];
            return new WritableStream({ write(c) { parts.push(c); }, close() { files.set(key, new Blob(parts).size); } });
          },
        };
      },
    });
    files.set('recup_dir.1/f0001.cr2', -1); // there already
    await window.cr2trimSaveInto(folder(''));
    return { files: [...files.entries()], state: document.getElementById('state').textContent };
  });
  const written = new Map(saved.files);
  check(`Save into a folder: ${saved.state}`, saved.state === 'Saved 5 files; 1 was there already and left alone.');
  check('Save into a folder: an existing file is kept', written.get('recup_dir.1/f0001.cr2') === -1);
  check('Save into a folder: the tree', written.get('recup_dir.2/f0003.cr2') === fs.statSync(path.join(top, 'examples/recovered/recup_dir.2/f0003.cr2')).size - 712);
  // Dropped files. Automation makes no folder entries: files only, by their names.
  await page.fill('#ext', '');
  const dt = await page.evaluateHandle((bytes) => {
    const d = new DataTransfer();
    d.items.add(new File([new Uint8Array(bytes)], 'dropped.jpg', { lastModified: 0 }));
    return d;
  }, [...jpg]);
  await page.dispatchEvent('body', 'drop', { dataTransfer: dt });
  await done();
  check('a dropped file is repaired', (await page.locator('#rows tr td:first-child').allTextContents()).join() === 'dropped.jpg');
  await context.close();
  fs.rmSync(folder, { recursive: true, force: true });
}

// Stop in the middle of a file: a large one, whose check runs in one go in the worker,
// deaf to messages. The run ends without it: no row, the summary counts both files as
// not done, and the next run works.
async function stopInFile(browser) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-page-stop-'));
  makeLarge(path.join(folder, 'a-large.cr2'));
  fs.copyFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0005.jpg'), path.join(folder, 'b.jpg'));
  const page = await browser.newPage();
  await page.goto('file://' + html);
  await page.getByLabel('Choose a folder').setInputFiles(folder);
  await page.waitForFunction(() => document.getElementById('state').dataset.looking === '0', null, { timeout: 5000 })
    .catch(() => {});
  await page.waitForTimeout(200);
  const asked = Date.now();
  await page.click('text=Stop');
  await page.waitForFunction(() => document.getElementById('state').dataset.runs === '1', null, { timeout: 60000 });
  console.log(`Stop in a file of 256 MiB: the run ended ${Date.now() - asked} ms after the click`);
  const state = await page.textContent('#state');
  const summary = await page.textContent('#summary');
  check(`Stop in a file: the run stopped without it (${state})`, state.startsWith('Stopped') && (await page.locator('#rows tr').count()) === 0);
  check(`Stop in a file: the summary counts both files as not done\n${summary}`, summary.includes('  not done               2\n'));
  await page.getByLabel('Choose a folder').setInputFiles(path.join(top, 'examples/recovered'));
  await page.waitForFunction(() => document.getElementById('state').dataset.runs === '2', null, { timeout: 60000 });
  check('Stop in a file: the next run is done', (await page.textContent('#state')).startsWith('Done') &&
    (await page.locator('#rows tr').count()) === 6);
  await page.close();
  fs.rmSync(folder, { recursive: true, force: true });
}

// The mean red, green and blue of RGBA pixels, or of RGB ones (step 3).
function meanColour(pixels, step) {
  const sum = [0, 0, 0];
  for (let i = 0; i < pixels.length; i += step) for (let k = 0; k < 3; k++) sum[k] += pixels[i + k];
  return sum.map((v) => v / (pixels.length / step));
}

// Thumbnails: one for a JPEG and for a raw file's preview, no wider than drawn, of the
// picture's own colours (as djpeg decodes it); none for a picture the check found too
// large to decode (a progressive JPEG of 12000 by 12000 pixels, made by cjpeg).
async function thumbnails(browser) {
  for (const program of ['cjpeg', 'djpeg']) {
    if (installed(program)) continue;
    if (process.env.CI) check(`${program} is required under CI`, false);
    else console.log(`skipped: thumbnails: ${program} is not installed`);
    return;
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-page-thumbs-'));
  const side = 12000;
  const row = Buffer.alloc(side * 3);
  for (let x = 0; x < side; x++) row.fill(Math.floor((x * 255) / side), 3 * x, 3 * x + 3);
  const ppm = Buffer.concat([Buffer.from(`P6 ${side} ${side} 255\n`), ...Array(side).fill(row)]);
  fs.writeFileSync(path.join(folder, 'huge.jpg'), execFileSync('cjpeg', ['-progressive'], { input: ppm, maxBuffer: 1 << 30 }));
  const jpg = path.join(top, 'examples/recovered/recup_dir.2/f0005.jpg');
  fs.copyFileSync(jpg, path.join(folder, 'photo.jpg'));
  fs.copyFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0003.cr2'), path.join(folder, 'raw.cr2'));
  const page = await browser.newPage();
  await page.goto('file://' + html);
  await page.getByLabel('Choose a folder').setInputFiles(folder);
  await page.waitForFunction(() => document.getElementById('state').dataset.runs === '1', null, { timeout: 60000 });
  await page.waitForFunction(() => document.querySelectorAll('#rows canvas').length === 2, null, { timeout: 20000 }).catch(() => {});
  await page.waitForTimeout(500);
  const drawn = await page.evaluate(() => [...document.querySelectorAll('#rows tr')].map((tr) => {
    const c = tr.querySelector('canvas');
    const name = tr.firstChild.textContent;
    if (!c) return { name };
    return { name, width: c.width, height: c.height, pixels: [...c.getContext('2d').getImageData(0, 0, c.width, c.height).data] };
  }));
  const by = new Map(drawn.map((d) => [d.name, d]));
  check(`thumbnails: none for a picture too large to decode (${by.get('huge.jpg').width})`, by.get('huge.jpg').width === undefined);
  // photo.jpg is 120x90: decoded at 7/8 (105 pixels), averaged down to 96 by 72.
  const photo = by.get('photo.jpg');
  check(`thumbnails: a JPEG's, as wide as drawn (${photo.width}x${photo.height})`, photo.width === 96 && photo.height === 72);
  const raw = by.get('raw.cr2');
  check(`thumbnails: a preview's, no wider than drawn (${raw.width}x${raw.height})`, raw.width > 0 && raw.width <= 96);
  const want = meanColour(execFileSync('djpeg', ['-pnm', jpg]).subarray(-120 * 90 * 3), 3);
  const got = meanColour(photo.pixels, 4);
  check(`thumbnails: the picture's colours (${got.map(Math.round)}, djpeg ${want.map(Math.round)})`,
    got.every((v, k) => Math.abs(v - want[k]) < 8));
  await page.close();
  fs.rmSync(folder, { recursive: true, force: true });
}

// The zip readers the test extracts with, each into a folder of its own, where installed
// (all but the optional ones under CI).
const extractors = [
  ['unzip', (zip, dir) => execFileSync('unzip', ['-q', zip, '-d', dir])],
  ['python3', (zip, dir) => execFileSync('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', zip, dir])],
  ['7z', (zip, dir) => execFileSync('7z', ['x', '-y', `-o${dir}`, zip], { stdio: 'ignore' })],
  // Java's, where a JDK is installed (not required under CI).
  ['jar', (zip, dir) => execFileSync('jar', ['xf', zip], { cwd: dir }), true],
];

function installed(program) {
  return (process.env.PATH || '').split(':').some((d) => fs.existsSync(path.join(d, program)));
}

// The MS-DOS time and date of a time in seconds, local time, as a zip holds them.
function dosOf(seconds) {
  const d = new Date(seconds * 1000);
  return { time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    date: ((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate() };
}

// A folder of hostile names (as Linux allows them: backslashes, a drive, "..", device
// names, names that differ by case alone, a folder named as a preview would be, names
// too long once a preview's ending is added), each file with a time of its own: the
// zip's names are safe and distinct, every file is in it with its bytes, CRC-32 and
// times, and unzip, Python's zipfile and 7-Zip all extract the same tree from it.
// "Save into a folder" writes the same names, and goes on past one it cannot write.
async function hostileNames(browser) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-page-names-'));
  const cr2 = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0003.cr2')).subarray(712);
  const jpg = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0005.jpg'));
  const names = ['..\\..\\..\\evil.cr2', 'C:\\Windows\\evil.cr2', 'a\\b.cr2', 'a/b.cr2', 'CON.cr2', 'nul.jpg',
    `${'x'.repeat(236)}.cr2`, `${'y'.repeat(246)}.cr2`, 'IMG_1.CR2', 'img_1.cr2', 'p.cr2', 'p.cr2.preview.jpg/inside.jpg',
    'what?.cr2', 'dot.cr2.', 'Q', 'q/r.jpg'];
  const bytesOf = new Map(); // its time -> the repaired bytes of a source
  const base = Date.UTC(2024, 5, 1, 10, 0, 0) / 1000;
  names.forEach((n, i) => {
    const file = path.join(folder, n);
    const raw = !n.endsWith('.jpg') && n !== 'Q';
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, raw ? Buffer.concat([Buffer.alloc(100 + i, 'garbage '), cr2]) : jpg);
    fs.utimesSync(file, base + i * 3601, base + i * 3601);
    bytesOf.set(base + i * 3601, raw ? cr2 : jpg);
  });
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.goto('file://' + html);
  await page.getByLabel('Choose a folder').setInputFiles(folder);
  await page.waitForFunction(() => document.getElementById('state').dataset.runs === '1', null, { timeout: 60000 });
  const bytes = await savedBy(page, 'text=Download the repaired files');
  const zip = readZip(bytes);
  const report = csvRows((await savedBy(page, 'text=Download the report')).toString('utf8'));
  const key = (n) => n.normalize('NFC').toLowerCase();
  const keys = new Set([...zip.keys()].map(key));
  const folders = new Set([...zip.keys()].flatMap((n) => n.split('/').slice(0, -1).map((_, k, p) => key(p.slice(0, k + 1).join('/')))));
  check(`names: no two entries alike, case ignored: ${[...zip.keys()]}`, keys.size === zip.size);
  check('names: no file named as a folder', [...keys].every((n) => !folders.has(n)));
  for (const [name, e] of zip) {
    const parts = name.split('/');
    check(`names: ${name} is safe`, parts.every((p) => p !== '' && p !== '.' && p !== '..' && Buffer.byteLength(p) <= 255 &&
      !/[\\:*?"<>|]/.test(p) && !/^(con|prn|aux|nul|com\d|lpt\d)(\.|$)/i.test(p)));
    check(`names: ${name}: its CRC-32`, e.crc === zlib.crc32(e.data));
    const want = dosOf(e.mtime);
    check(`names: ${name}: its MS-DOS time and date`, e.time === want.time && e.date === want.date);
    if (!/\.preview(-\d+)?\.jpg$/.test(name) || name.includes('/inside')) {
      check(`names: ${name}: the bytes of the source of its time`, Buffer.compare(e.data, bytesOf.get(e.mtime) ?? Buffer.alloc(0)) === 0);
    }
  }
  const files = [...zip.keys()].filter((n) => !/\.preview(-\d+)?\.jpg$/.test(n) || n.includes('/inside'));
  check(`names: every file is in the zip (${files.length} of ${names.length})`, files.length === names.length &&
    new Set(files.map((n) => zip.get(n).mtime)).size === names.length);
  const previews = zip.size - files.length;
  check(`names: a preview for every raw file (${previews})`, previews === names.filter((n) => /\.cr2\.?$/i.test(n)).length);
  // The report says what each name became: the zip's own names, and the source's where it is safe.
  const targets = report.slice(1).map((r) => r[1]);
  check(`names: the report names every file, as the zip does: ${targets}`, targets.length === names.length &&
    new Set(targets).size === names.length && targets.every((t) => zip.has(t)));
  const rows = new Map(report.slice(1).map((r) => [r[0], r[1]]));
  check(`names: the report says what "../../../evil.cr2" became: ${rows.get('../../../evil.cr2')}`,
    rows.get('../../../evil.cr2') === '__/__/__/evil.cr2');
  check('names: a safe name is kept', rows.get('img_1.cr2') === 'img_1.cr2' || rows.get('IMG_1.CR2') === 'IMG_1.CR2');
  // Three readers, one tree: every entry, with its bytes.
  const file = path.join(folder, '..', `${path.basename(folder)}.zip`);
  fs.writeFileSync(file, bytes);
  for (const [program, extract, optional] of extractors) {
    if (!installed(program)) {
      if (process.env.CI && !optional) check(`${program} is required under CI`, false);
      else console.log(`skipped: ${program} is not installed`);
      continue;
    }
    const out = fs.mkdtempSync(path.join(os.tmpdir(), `cr2trim-page-${program}-`));
    try {
      extract(file, out);
    } catch (err) {
      check(`${program} extracts the zip: ${err.message}`, false);
    }
    const got = tree(out);
    check(`${program}: the zip's tree\n  got: ${[...got.keys()].sort()}\n  zip: ${[...zip.keys()].sort()}`,
      [...got.keys()].sort().join('\n') === [...zip.keys()].sort().join('\n'));
    check(`${program}: every file's bytes`, [...zip].every(([n, e]) => got.has(n) && Buffer.compare(got.get(n), e.data) === 0));
    fs.rmSync(out, { recursive: true, force: true });
  }
  fs.rmSync(file);
  // "Save into a folder": the same names; one it cannot write is passed over and named.
  const saved = await page.evaluate(async () => {
    const written = [];
    const folder = (prefix) => ({
      async getDirectoryHandle(name) { return folder(`${prefix}${name}/`); },
      async getFileHandle(name, options) {
        if (!(options && options.create)) throw new DOMException('missing', 'NotFoundError');
        if (name === 'nul_.jpg' || name.startsWith('_nul')) throw new TypeError('File name refused');
        return { async createWritable() { written.push(prefix + name); return new WritableStream(); } };
      },
    });
    await window.cr2trimSaveInto(folder(''));
    return { written, state: document.getElementById('state').textContent };
  });
  check(`Save into a folder: the zip's names, but one (${saved.written.length} of ${zip.size})`,
    saved.written.length === zip.size - 1 && saved.written.every((n) => zip.has(n)));
  check(`Save into a folder: says what it could not write: ${saved.state}`,
    saved.state === `Saved ${zip.size - 1} files. 1 could not be written: _nul.jpg (File name refused).`);
  await context.close();
  fs.rmSync(folder, { recursive: true, force: true });
}

// Fit and finish: no axe-core violation, light and dark; Tab reaches every control in
// order, each with a visible focus; no horizontal scroll at 320 px.
async function finish(browser) {
  const axe = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  for (const colorScheme of ['light', 'dark']) {
    // axe comes in from outside the page: its policy would refuse it, rightly.
    const context = await browser.newContext({ colorScheme, bypassCSP: true, viewport: { width: 320, height: 640 } });
    const page = await context.newPage();
    await page.goto('file://' + html);
    await page.getByLabel('Choose a folder').setInputFiles(path.join(top, 'examples/recovered'));
    await page.waitForFunction(() => document.getElementById('state').dataset.runs === '1');
    await page.addScriptTag({ content: axe });
    const found = await page.evaluate(async () => (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.length}`));
    check(`axe-core, ${colorScheme}: ${found}`, found.length === 0);
    const width = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    check(`no horizontal scroll at 320 px, ${colorScheme}: ${width}`, width[0] <= width[1]);
    if (colorScheme === 'light') {
      const order = [];
      for (let i = 0; i < 14; i++) {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => document.activeElement.id));
        const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
        if (outline === 'none') order.push('(no visible focus)');
      }
      // Stop is disabled once the run is done.
      // "Save into a folder" is there where the browser can write into folders.
      const into = await page.isVisible('#into');
      const glance = await page.locator('#glance button').evaluateAll((bs) => bs.map((b) => b.id));
      const want = ['folder', 'files', 'ext', ...glance, 'save', 'report', ...(into ? ['into'] : []), 'attention'];
      check(`Tab goes through the controls in order: ${order}`, order.slice(0, want.length).join() === want.join());
    }
    await context.close();
  }
}

const executablePath = chromiumPath();
if (executablePath === null) {
  if (process.env.CI) { console.log('FAIL: chromium is required under CI'); process.exit(1); }
  console.log('skipped: chromium is not installed');
  process.exit(0);
}
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', ...(root ? ['--no-sandbox'] : [])],
});
try {
  await compare(browser, path.join(top, 'examples/recovered'), 'examples');
  await sorting(browser);
  await controls(browser);
  await hostileNames(browser);
  await stopInFile(browser);
  await thumbnails(browser);
  await finish(browser);
  const samples = samplesDir();
  if (samples !== null) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-page-tree-'));
    makeTree(folder, samples);
    await compare(browser, folder, 'samples');
    fs.rmSync(folder, { recursive: true, force: true });
  }
  const large = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-page-large-'));
  makeLarge(path.join(large, 'large.cr2'));
  await compare(browser, large, 'a file larger than the memory bound');
  fs.rmSync(large, { recursive: true, force: true });
} finally {
  await browser.close();
}
done('page in chromium');
