// The page in headless Chromium, against the folder program: the example folder and a
// tree of the real samples (garbage in front, a sound JPEG, a non-ASCII name, a file
// too small) chosen with "Choose a folder"; the zip and the report that the page saves
// are read back and compared with what cr2trim-batch --previews writes for the same
// folder (with --no-decode where the module was built without libjpeg), paths made
// relative to the chosen folder on both sides. No request may leave the page, and its
// Content-Security-Policy must hold.
//   node web/test/page.mjs PAGE_HTML CR2TRIM_BATCH
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { byBatch, check, finish as done, makeLarge, makeTree, readZip, samplesDir, top } from './support.mjs';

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
  check(`${label}: no request left the page: ${outside}`, outside.length === 0);
  check(`${label}: no Content-Security-Policy violation`,
    (await page.evaluate(() => window.violations)).length === 0);
  check(`${label}: no error on the page: ${errors}`, errors.length === 0);
  await context.close();
  fs.rmSync(work, { recursive: true, force: true });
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
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => document.activeElement.id));
        const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
        if (outline === 'none') order.push('(no visible focus)');
      }
      // Stop is disabled once the run is done.
      // "Save into a folder" is there where the browser can write into folders.
      const into = await page.isVisible('#into');
      check(`Tab goes through the controls in order: ${order}`, order.slice(0, into ? 7 : 6).join() ===
        ['folder', 'files', 'ext', 'save', 'report', ...(into ? ['into'] : []), 'attention'].join());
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
  await controls(browser);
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
