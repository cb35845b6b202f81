// The page in Firefox ESR (puppeteer-core over WebDriver BiDi) and in WebKitGTK
// (WebKitWebDriver with selenium-webdriver, under xvfb-run), against the folder program.
// Neither takes a folder from automation: the files are set one by one through "Choose
// files", in a flat copy of each tree, so the folder layout is untested here (the
// Chromium suite tests it). For each engine: the example folder opened from disk, as
// shipped; the tree of hard cases from a local logging server, which also takes the
// page's Content-Security-Policy reports, so that any request the page made would
// reach it; a file larger than the memory bound, from disk and from the server; files
// of hostile names, as the engine gives them; and Stop in the middle of a large file.
// The zip and the report, downloaded with the page's buttons, and the summary it shows
// are compared with what cr2trim-batch --previews writes.
//   node web/test/engines.mjs firefox|webkit PAGE_HTML CR2TRIM_BATCH
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { byBatch, check, finish, makeLarge, makeTree, readZip, samplesDir, top } from './support.mjs';

const [engine, ...rest] = process.argv.slice(2);
const [html, batch] = rest.map((p) => path.resolve(p));
const createCr2trim = createRequire(import.meta.url)(path.join(path.dirname(html), 'cr2trim-module.js'));
const decodes = (await createCr2trim()).ccall('cr2_decodes', 'number', [], []) === 1;

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    if (fs.existsSync(p)) return p;
  }
  return null;
}

// Firefox through puppeteer-core, over WebDriver BiDi.
async function firefox() {
  const { default: puppeteer } = await import('puppeteer-core');
  const browser = await puppeteer.launch({ browser: 'firefox', executablePath: onPath('firefox-esr'), headless: true,
    protocol: 'webDriverBiDi', extraPrefsFirefox: { 'browser.download.dir': downloads, 'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true, 'browser.download.always_ask_before_handling_new_types': false } });
  let page = null;
  return {
    async open(url) {
      if (page !== null) await page.close();
      page = await browser.newPage();
      await page.goto(url);
    },
    async setFiles(paths) { await (await page.$('#files')).uploadFile(...paths); },
    async click(id) { await page.click(`#${id}`); },
    run: (js) => page.evaluate(js),
    close: () => browser.close(),
  };
}

// WebKitGTK's MiniBrowser through WebKitWebDriver and selenium-webdriver.
async function webkit() {
  const { Builder, By } = (await import('selenium-webdriver')).default;
  const port = await new Promise((resolve) => {
    const probe = http.createServer().listen(0, '127.0.0.1', () => {
      const p = probe.address().port;
      probe.close(() => resolve(p));
    });
  });
  // MiniBrowser saves what is downloaded into the home folder, without asking.
  const service = spawn(onPath('WebKitWebDriver'), [`--port=${port}`],
    { stdio: 'ignore', env: { ...process.env, HOME: downloads } });
  const server = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    const up = await fetch(`${server}/status`).then(() => true, () => false);
    if (up) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const binary = fs.readdirSync('/usr/lib').map((d) => path.join('/usr/lib', d))
    .flatMap((d) => ['webkit2gtk-4.1', 'webkit2gtk-4.0'].map((w) => path.join(d, w, 'MiniBrowser')))
    .find((p) => fs.existsSync(p));
  const driver = await new Builder().usingServer(server).withCapabilities({
    browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary, args: ['--automation'] },
  }).build();
  return {
    open: (url) => driver.get(url),
    async setFiles(paths) { await driver.findElement(By.id('files')).sendKeys(paths.join('\n')); },
    async click(id) { await driver.findElement(By.id(id)).click(); },
    run: (js) => driver.executeScript(`return ${js}`),
    async close() {
      await driver.quit();
      service.kill();
    },
  };
}

// A server for the page that logs every other request it gets, the page's
// Content-Security-Policy reports among them.
function loggingServer() {
  const requests = [];
  const page = fs.readFileSync(html, 'utf8');
  const csp = page.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];
  const server = http.createServer((req, res) => {
    if (req.url === '/cr2trim.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8',
        'content-security-policy': `${csp}; report-uri /csp-report` });
      res.end(page);
      return;
    }
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push(`${req.method} ${req.url} ${body}`);
      res.writeHead(404);
      res.end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/cr2trim.html`, requests, close: () => server.close() })));
}

// Where the browser saves downloads, and the file it saved under name once it is
// whole (no partial file beside it, its size steady), taken away from there.
const downloads = fs.mkdtempSync(path.join(os.tmpdir(), `cr2trim-${engine}-downloads-`));
async function downloaded(b, button, name) {
  await b.click(button);
  const file = path.join(downloads, name);
  let size = -1;
  for (let i = 0; i < 600; i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const partial = fs.readdirSync(downloads).some((n) => n.startsWith(name) && n !== name);
    if (!fs.existsSync(file) || partial) continue;
    const now = fs.statSync(file).size;
    if (now === size && now > 0) {
      const data = fs.readFileSync(file);
      fs.rmSync(file);
      return data;
    }
    size = now;
  }
  throw new Error(`${engine}: ${name} was not downloaded`);
}

// Sets the files of folder (flat) on the page at url and waits for the run's end.
async function runOn(b, url, folder) {
  await b.open(url);
  await b.run(`(() => { window.violations = []; document.addEventListener('securitypolicyviolation',
    (e) => window.violations.push(e.violatedDirective)); })()`);
  await b.setFiles(fs.readdirSync(folder).sort().map((n) => path.join(folder, n)));
  for (let i = 0; i < 1200; i++) {
    if (await b.run(`document.getElementById('state').dataset.runs === '1'`)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${engine}: the run did not end`);
}

// The page's zip of folder's files, its report and its summary, compared with the batch's.
async function compare(b, url, folder, label) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-engine-'));
  const want = byBatch(batch, folder, work, decodes);
  await runOn(b, url, folder);
  const got = await b.run(`(async () => {
    // Thumbnails are drawn as their rows come into view.
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    for (const tr of document.querySelectorAll('#rows tr')) {
      tr.scrollIntoView();
      await frame();
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { summary: document.getElementById('summary').textContent, violations: window.violations,
      thumbnails: document.querySelectorAll('#rows canvas').length };
  })()`);
  got.report = (await downloaded(b, 'report', 'report.csv')).toString('utf8');
  const zip = readZip(await downloaded(b, 'save', 'repaired.zip'));
  check(`${label}: the zip holds the batch's files\n  zip: ${[...zip.keys()]}\n  batch: ${[...want.files.keys()]}`,
    [...zip.keys()].sort().join() === [...want.files.keys()].sort().join());
  for (const [name, data] of want.files) {
    const entry = zip.get(name);
    check(`${label} ${name}: the same bytes`, entry !== undefined && Buffer.compare(entry.data, data) === 0);
    // A preview keeps the time of its raw file; a file of the user's keeps its own.
    const source = fs.existsSync(path.join(folder, name)) ? path.join(folder, name)
      : path.join(folder, name.replace(/\.preview(-\d+)?\.jpg$/, ''));
    check(`${label} ${name}: the source's modification time`, entry !== undefined &&
      entry.mtime === Math.floor(fs.statSync(source).mtimeMs / 1000));
  }
  check(`${label}: the report, line for line\n--- batch\n${want.report}--- page\n${got.report}`, got.report === want.report);
  check(`${label}: the summary\n--- batch\n${want.summary}--- page\n${got.summary}`, got.summary === want.summary);
  const previews = [...want.files.keys()].filter((n) => n.endsWith('.preview.jpg')).length;
  check(`${label}: a thumbnail for each preview and each sound JPEG (${got.thumbnails})`, got.thumbnails >= previews);
  check(`${label}: no Content-Security-Policy violation: ${got.violations}`, got.violations.length === 0);
  fs.rmSync(work, { recursive: true, force: true });
}

// A file past the memory bound: the zip and the report, as the batch's. WebKit's worker cannot read it from a page opened from disk: there it must fail
// with a word on opening the page from a server.
async function large(b, url, folder, fromDisk) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'cr2trim-engine-'));
  const want = byBatch(batch, folder, work, decodes);
  await runOn(b, url, folder);
  const got = await b.run(`(() => ({ row: document.querySelector('#rows tr').textContent,
    entries: zipEntries().length }))()`);
  got.report = (await downloaded(b, 'report', 'report.csv')).toString('utf8');
  const label = `a file larger than the memory bound${fromDisk ? ', the page opened from disk' : ''}`;
  if (engine === 'webkit' && fromDisk) {
    check(`${label}: fails with what to do (${got.row})`, got.row.includes('open it from a local server') &&
      got.entries === 0);
  } else {
    check(`${label}: the report\n--- batch\n${want.report}--- page\n${got.report}`, got.report === want.report);
    const zip = readZip(await downloaded(b, 'save', 'repaired.zip'));
    for (const [name, data] of want.files) {
      check(`${label} ${name}: the same bytes`, zip.has(name) && Buffer.compare(zip.get(name).data, data) === 0);
    }
  }
  fs.rmSync(work, { recursive: true, force: true });
}

// Hostile names as this engine gives them (Firefox keeps the backslashes of a Linux
// file name): the zip's names are safe and distinct, case ignored, and it holds every
// file, with its bytes (told apart by their times), and a preview for each raw file.
async function hostileNames(b, url) {
  const dir = folder('names');
  const cr2 = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0003.cr2')).subarray(712);
  const jpg = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0005.jpg'));
  const names = ['..\\..\\..\\evil.cr2', 'C:\\Windows\\evil.cr2', 'CON.cr2', 'IMG_1.CR2', 'img_1.cr2', 'what?.cr2',
    'dot.cr2.', 'nul.jpg', `${'x'.repeat(246)}.cr2`];
  const bytesOf = new Map();
  const base = Date.UTC(2024, 5, 1, 10, 0, 0) / 1000;
  names.forEach((n, i) => {
    const raw = !n.endsWith('.jpg');
    fs.writeFileSync(path.join(dir, n), raw ? Buffer.concat([Buffer.alloc(100 + i, 'garbage '), cr2]) : jpg);
    fs.utimesSync(path.join(dir, n), base + i * 3601, base + i * 3601);
    bytesOf.set(base + i * 3601, raw ? cr2 : jpg);
  });
  await runOn(b, url, dir);
  const zip = readZip(await downloaded(b, 'save', 'repaired.zip'));
  const label = `hostile names (${[...zip.keys()].map((n) => n.slice(0, 40)).join(', ')})`;
  check(`${label}: no two alike, case ignored`, new Set([...zip.keys()].map((n) => n.toLowerCase())).size === zip.size);
  for (const name of zip.keys()) {
    check(`${label}: ${name} is safe`, !name.includes('/') && Buffer.byteLength(name) <= 255 &&
      !/[\\:*?"<>|]/.test(name) && !/^(con|prn|aux|nul|com\d|lpt\d)(\.|$)/i.test(name) && !/[. ]$/.test(name));
  }
  const files = [...zip].filter(([n]) => !/\.preview(-\d+)?\.jpg$/.test(n));
  check(`${label}: every file, with its bytes`, files.length === names.length &&
    files.every(([, e]) => Buffer.compare(e.data, bytesOf.get(e.mtime) ?? Buffer.alloc(0)) === 0));
  check(`${label}: a preview for each raw file`, zip.size - files.length === names.length - 1);
}

// Stop in the middle of a large file: the run ends without it, both files not done.
async function stopInFile(b, url) {
  const dir = folder('stop');
  makeLarge(path.join(dir, 'a-large.cr2'));
  fs.copyFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0005.jpg'), path.join(dir, 'b.jpg'));
  await b.open(url);
  await b.setFiles([path.join(dir, 'a-large.cr2'), path.join(dir, 'b.jpg')]);
  for (let i = 0; i < 600 && !(await b.run(`document.getElementById('state').dataset.looking === '0'`)); i++) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
  await b.click('stop');
  for (let i = 0; i < 600 && !(await b.run(`document.getElementById('state').dataset.runs === '1'`)); i++) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const got = await b.run(`(() => ({ state: document.getElementById('state').textContent,
    rows: document.querySelectorAll('#rows tr').length, summary: document.getElementById('summary').textContent }))()`);
  check(`Stop in a file: the run stopped without it (${got.state}, ${got.rows} rows)`, got.state.startsWith('Stopped') && got.rows === 0);
  check(`Stop in a file: both files not done\n${got.summary}`, got.summary.includes('  not done               2\n'));
}

const needs = { firefox: 'firefox-esr', webkit: 'WebKitWebDriver' }[engine];
if (needs === undefined) throw new Error(`no engine ${engine}: firefox or webkit`);
if (onPath(needs) === null) {
  if (process.env.CI) { console.log(`FAIL: ${needs} is required under CI`); process.exit(1); }
  console.log(`skipped: ${needs} is not installed`);
  process.exit(0);
}
const b = await (engine === 'firefox' ? firefox() : webkit());
const server = await loggingServer();
const made = [];
const folder = (name) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `cr2trim-${engine}-${name}-`));
  made.push(dir);
  return dir;
};
try {
  const examples = folder('examples');
  for (const [rel, data] of (await import('./support.mjs')).tree(path.join(top, 'examples/recovered'))) {
    fs.writeFileSync(path.join(examples, rel.replaceAll('/', ' - ')), data);
    const from = fs.statSync(path.join(top, 'examples/recovered', rel));
    fs.utimesSync(path.join(examples, rel.replaceAll('/', ' - ')), from.atime, from.mtime);
  }
  await compare(b, `file://${html}`, examples, 'examples, from disk');
  const samples = samplesDir();
  if (samples !== null) {
    const hard = folder('tree');
    makeTree(hard, samples, true);
    await compare(b, server.url, hard, 'the tree of hard cases, from a server');
  }
  const big = folder('large');
  makeLarge(path.join(big, 'large.cr2'));
  await large(b, `file://${html}`, big, true);
  await large(b, server.url, big, false);
  await hostileNames(b, `file://${html}`);
  await stopInFile(b, server.url);
  check(`no request left the page: ${server.requests}`, server.requests.length === 0);
} finally {
  await b.close();
  server.close();
  for (const dir of [...made, downloads]) fs.rmSync(dir, { recursive: true, force: true });
}
finish(`page in ${engine}`);
