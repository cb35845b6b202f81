// The page's speed and memory in headless Chromium, the page opened from a local server
// (or from disk with --file), each run timed from the moment the files are set until the
// zip's last byte is written, paired with cr2trim-batch --previews on the same files:
// a 1 GiB file without a marker, 2,000 small CR2 files with garbage in front, and the
// peak memory of the browser's processes above their idle level for 1 GiB and 4 GiB.
// The data and the downloads go to DATA_DIR (default: a folder in /var/tmp, on disk).
//   node bench/page.mjs PAGE_HTML CR2TRIM_BATCH [ROUNDS] [--file] [--firefox] [DATA_DIR]
// (--firefox: the same in Firefox ESR, without the small files; see firefoxRun)
// Needs web/node_modules (npm ci in web/).
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const top = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const require = createRequire(path.join(top, 'web/package.json'));
const args = process.argv.slice(2);
const flags = new Set(args.filter((a) => a.startsWith('--')));
const [html, batch, roundsArg, dataArg] = args.filter((a) => !a.startsWith('--'));
const rounds = Number(roundsArg || 3);
const data = dataArg ? path.resolve(dataArg) : fs.mkdtempSync('/var/tmp/cr2trim-page-bench-');
const MiB = 1024 * 1024;

// The test data, made once.
function makeData() {
  const big = path.join(data, 'big');
  if (!fs.existsSync(big)) {
    fs.mkdirSync(big);
    const fd = fs.openSync(path.join(big, 'video.mov'), 'w');
    const block = Buffer.alloc(MiB);
    for (let i = 0; i < 1024; i++) {
      for (let j = 0; j < MiB; j += 4) block.writeUInt32LE((Math.random() * 2 ** 32) >>> 0, j);
      for (let j = 0; j < MiB; j++) if (block[j] === 0x2a) block[j] = 0x2b; // no '*': no marker
      fs.writeSync(fd, block);
    }
    fs.closeSync(fd);
  }
  const huge = path.join(data, 'huge');
  if (!fs.existsSync(huge)) {
    fs.mkdirSync(huge);
    execFileSync('sh', ['-c', `for i in 1 2 3 4; do cat "${big}/video.mov"; done > "${huge}/video4.mov"`]);
  }
  const small = path.join(data, 'small');
  if (!fs.existsSync(small)) {
    const cr2 = fs.readFileSync(path.join(top, 'examples/recovered/recup_dir.2/f0003.cr2')).subarray(712);
    for (let i = 0; i < 2000; i++) {
      const d = path.join(small, `recup_dir.${i % 20}`);
      fs.mkdirSync(d, { recursive: true });
      const garbage = i % 10 === 0 ? 0 : (i * 37) % 3584;
      fs.writeFileSync(path.join(d, `f${i}.cr2`), Buffer.concat([Buffer.alloc(garbage), cr2]));
    }
  }
  return { big, huge, small };
}

// The memory of every process under this one (the browser's), in bytes: the sum of
// their proportional set sizes, so that pages they share count once.
function browserMemory() {
  const children = new Map();
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(pid));
    } catch (err) { /* gone */ }
  }
  let total = 0;
  const pending = [...(children.get(process.pid) || [])];
  while (pending.length > 0) {
    const pid = pending.pop();
    pending.push(...(children.get(pid) || []));
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const pss = rollup.match(/^Pss:\s+(\d+) kB/m);
      if (pss) total += Number(pss[1]) * 1024;
    } catch (err) { /* gone */ }
  }
  return total;
}

function serve() {
  const page = fs.readFileSync(html);
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ url: `http://127.0.0.1:${server.address().port}/cr2trim.html`, close: () => server.close() })));
}

// One run of the page on folder: seconds from setting the files to the zip written,
// and the peak memory above idle.
async function pageRun(browser, url, folder) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForTimeout(300);
  const idle = browserMemory();
  let peak = idle;
  const sampler = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 50);
  const started = performance.now();
  await page.getByLabel('Choose a folder').setInputFiles(folder);
  await page.waitForFunction(() => document.getElementById('state').dataset.runs === '1', null, { timeout: 0, polling: 20 });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=Download the repaired files')]);
  const zip = await download.path(); // written whole
  const seconds = (performance.now() - started) / 1000;
  clearInterval(sampler);
  const size = fs.statSync(zip).size;
  await download.delete();
  await context.close();
  return { seconds, above: peak - idle, size };
}

// The same in Firefox (puppeteer-core over WebDriver BiDi), which takes no folder from
// automation: the files are set one by one (the small files' names then collide, so
// that case is left out), and as its downloads cannot be awaited the zip is read
// through to its last byte in the page, which is the reading a download makes.
async function firefoxRun(browser, url, folder) {
  const page = await browser.newPage();
  await page.goto(url);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const idle = browserMemory();
  let peak = idle;
  const sampler = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 50);
  const started = performance.now();
  const files = fs.readdirSync(folder).map((n) => path.join(folder, n));
  await (await page.$('#files')).uploadFile(...files);
  await page.waitForFunction(() => document.getElementById('state').dataset.runs === '1', { timeout: 0, polling: 20 });
  const size = await page.evaluate(async () => {
    const reader = makeZip(zipEntries()).stream().getReader();
    let n = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return n;
      n += value.length;
    }
  });
  const seconds = (performance.now() - started) / 1000;
  clearInterval(sampler);
  await page.close();
  return { seconds, above: peak - idle, size };
}

function batchRun(folder) {
  const out = path.join(data, 'fixed');
  fs.rmSync(out, { recursive: true, force: true });
  const started = performance.now();
  execFileSync(batch, ['-q', '--previews', folder, out], { stdio: 'ignore' });
  const seconds = (performance.now() - started) / 1000;
  fs.rmSync(out, { recursive: true, force: true });
  return seconds;
}

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const sets = makeData();
const server = await serve();
const url = flags.has('--file') ? `file://${path.resolve(html)}` : server.url;
const root = process.getuid && process.getuid() === 0;
const firefox = flags.has('--firefox');
const browser = firefox
  ? await require('puppeteer-core').launch({ browser: 'firefox', executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
    headless: true })
  : await require('playwright-core').chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--disable-gpu', ...(root ? ['--no-sandbox'] : [])] });
console.log(`${firefox ? 'Firefox' : 'Chromium'}, the page from ${flags.has('--file') ? 'disk' : 'a local server'}, ` +
  `${rounds} rounds, data in ${data}`);
console.log('| case | page | cr2trim-batch --previews | ratio | page rate | memory above idle |');
console.log('|---|---|---|---|---|---|');
const cases = [['1 GiB without a marker', sets.big, 1024 * MiB], ['2,000 small files', sets.small, 0],
  ['4 GiB without a marker', sets.huge, 4096 * MiB]].filter((c) => !firefox || c[2] > 0);
for (const [name, folder, bytes] of cases) {
  const page = [];
  const cli = [];
  let above = 0;
  for (let r = 0; r < rounds; r++) {
    const p = firefox ? await firefoxRun(browser, url, folder) : await pageRun(browser, url, folder);
    page.push(p.seconds);
    above = Math.max(above, p.above);
    cli.push(batchRun(folder));
  }
  const t = median(page);
  const b = median(cli);
  const rate = bytes > 0 ? `${(bytes / MiB / t).toFixed(0)} MiB/s` : '';
  console.log(`| ${name} | ${t.toFixed(2)} s | ${b.toFixed(2)} s | ${(t / b).toFixed(2)} | ${rate} | ${(above / MiB).toFixed(0)} MiB |`);
}
await browser.close();
server.close();
if (!dataArg) fs.rmSync(data, { recursive: true, force: true });
