// Takes docs/page.png, the README's picture of the page: a real run on the example
// folder in headless Chromium, the table narrowed to nothing.
//   node web/screenshot.mjs PAGE_HTML OUT_PNG
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.join(path.dirname(new URL(import.meta.url).pathname), 'package.json'));
const { chromium } = require('playwright-core');
const [html, out] = process.argv.slice(2).map((p) => path.resolve(p));
const top = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--disable-gpu', ...(root ? ['--no-sandbox'] : [])] });
const page = await browser.newPage({ viewport: { width: 1000, height: 900 }, deviceScaleFactor: 1 });
await page.goto(`file://${html}`);
await page.getByLabel('Choose a folder').setInputFiles(path.join(top, 'examples/recovered'));
await page.waitForFunction(() => document.getElementById('state').dataset.runs === '1');
await page.waitForTimeout(500); // the thumbnails
await page.screenshot({ path: out, fullPage: true });
await browser.close();
