// The page: takes the files, hands them to the worker, draws what it says, and puts the
// repaired files and the report together for saving. Nothing leaves the computer.
/* global makeZip, safeNames */
'use strict';

const $ = (id) => document.getElementById(id);
const state = { files: [], results: [], header: '', running: false, worker: null, runs: 0, total: 0 };

// Paths in the order the folder program takes them: by the bytes of their UTF-8.
function byPath(files) {
  const utf8 = new TextEncoder();
  const keyed = files.map((f) => ({ f, key: utf8.encode(f.rel) }));
  keyed.sort(({ key: x }, { key: y }) => {
    for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
    return x.length - y.length;
  });
  return keyed.map((k) => k.f);
}

// "cr2, NEF" -> ["cr2", "nef"]; empty: every file.
function extensions() {
  return $('ext').value.split(/[\s,]+/).filter((e) => e !== '').map((e) => e.replace(/^\./, '').toLowerCase());
}

function wanted(rel, exts) {
  if (exts.length === 0) return true;
  const name = rel.slice(rel.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 && exts.includes(name.slice(dot + 1).toLowerCase());
}

// The files of a chosen folder, their paths under it.
function fromFolder(list) {
  return Array.from(list, (file) => ({ file, rel: file.webkitRelativePath.split('/').slice(1).join('/') }));
}

function fromFiles(list) {
  return Array.from(list, (file) => ({ file, rel: file.name }));
}

function human(n) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
  return u === 0 ? `${n} B` : `${n.toFixed(1)} ${units[u]}`;
}

// A small picture of the file's preview (or of the JPEG itself) in cell, made by a
// worker of its own, one at a time: the module decodes it at the smallest of libjpeg's
// scales (down to an eighth of its size) that is as wide as the thumbnail, within the
// bounds of the check, and averages that down to the width drawn. Never by the browser, which decodes a picture at its full size first
// (a 12000 by 12000 JPEG of 845 KB cost it over a gigabyte). The JPEG is read whole
// (the record offers none too large for that); a module without the decoder makes none.
const thumbnailWidth = 96;
const thumbs = { worker: null, queue: [], busy: false, idle: 0 };

function thumbnail(cell, blob) {
  thumbs.queue.push({ cell, blob });
  nextThumbnail();
}

// The thumbnail of what is first in the queue, then of the rest.
async function nextThumbnail() {
  if (thumbs.busy || thumbs.queue.length === 0) return;
  thumbs.busy = true;
  clearTimeout(thumbs.idle);
  const { cell, blob } = thumbs.queue.shift();
  try {
    if (thumbs.worker === null) thumbs.worker = newWorker();
    const bytes = await blob.arrayBuffer();
    const t = await new Promise((resolve) => {
      thumbs.worker.onmessage = (e) => resolve(e.data.thumb);
      thumbs.worker.postMessage({ type: 'thumb', bytes, width: thumbnailWidth }, [bytes]);
    });
    if (t) drawThumbnail(cell, t);
  } catch (err) {
    // Unreadable: no thumbnail.
  }
  thumbs.busy = false;
  // The worker's memory, grown for a large picture, never shrinks: it is let go with
  // the worker once nothing has waited for a while.
  if (thumbs.queue.length === 0) thumbs.idle = setTimeout(endThumbnails, 2000);
  nextThumbnail();
}

function endThumbnails() {
  if (thumbs.busy || thumbs.worker === null) return;
  thumbs.worker.terminate();
  thumbs.worker = null;
}

// Draws a thumbnail {width, height, pixels (RGBA)} into cell.
function drawThumbnail(cell, t) {
  const canvas = document.createElement('canvas');
  canvas.width = t.width;
  canvas.height = t.height;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(t.pixels.buffer), t.width, t.height), 0, 0);
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', 'preview');
  cell.appendChild(canvas);
}

// Thumbnails are made only for the rows that come into view (or near it): a card's
// worth of them would cost more than the repair.
const unseen = new WeakMap(); // row -> what draws its thumbnail
const shown = new IntersectionObserver((entries) => {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    shown.unobserve(e.target);
    const draw = unseen.get(e.target);
    unseen.delete(e.target);
    if (draw) draw();
  }
}, { rootMargin: '400px' });

function whenShown(tr, draw) {
  unseen.set(tr, draw);
  shown.observe(tr);
}

// Each row's verdict as its cell shows it: a symbol and a word (the colour, set by the
// style sheet from the glance, only repeats them), and its place in a sort by verdict.
const verdicts = {
  whole: { shown: '✓ whole', rank: 0 },
  cut_short: { shown: '✂ cut short', rank: 1 },
  broken: { shown: '✗ broken inside', rank: 2 },
  left: { shown: '○ left as it was', rank: 3 },
  too_small: { shown: '○ empty or too small', rank: 4 },
  failed: { shown: '! failed', rank: 5 },
};

// The verdict's cell: the verdict, then what it means and what to do next.
function verdictCell(td, key, says) {
  const badge = document.createElement('span');
  badge.className = 'verdict';
  badge.dataset.glance = key;
  badge.textContent = key === '' ? '' : verdicts[key].shown;
  const words = document.createElement('span');
  words.className = 'says';
  words.textContent = says;
  td.append(badge, words);
}

function row(r, file, index) {
  const tr = document.createElement('tr');
  const f = r.record;
  // The counts of the glance it is in (the library's); the failure shown first, over
  // the verdict it had.
  const into = f.counted_in.split(' ');
  const key = into.includes('failed') ? 'failed' : into.includes('too_small') ? 'too_small' : f.glance;
  tr.dataset.in = f.counted_in;
  // Why it failed, or what the verdict means and what to do next, in the summary's
  // words (the library's); but a file this browser would not hand over, as the page's own.
  const says = r.tooLarge && !r.written ? 'Failed: this browser lets a page opened from disk read files of at most ' +
    '128 MiB; open it from a local server (see the README) for larger ones' : f.row_words;
  const shownAs = r.out === r.rel ? r.rel : `${r.rel} (saved as ${r.out})`;
  const cells = [shownAs, f.plain_format || '—', says, f.cut > 0 ? String(f.cut) : '', f.detail, ''];
  cells.forEach((c, i) => {
    const td = document.createElement('td');
    if (i === 2) verdictCell(td, key, c);
    else td.textContent = c;
    tr.appendChild(td);
  });
  // What the columns sort by: "Cut at" as a number, the verdict by its rank.
  sortKeys.set(tr, [shownAs, f.plain_format, key === '' ? 9 : verdicts[key].rank, f.cut, f.detail, index]);
  const cell = tr.lastChild;
  // The picture the library chose to show: the preview, or a JPEG itself, where it is
  // not too large to draw.
  const at = f.picture_offset;
  if (f.picture_length > 0) whenShown(tr, () => thumbnail(cell, file.slice(at, at + f.picture_length)));
  tr.dataset.attention = f.attention ? 'yes' : 'no';
  return tr;
}

// Sorting: by the column whose header was clicked, ascending, then descending at the
// next click; rows alike keep the path order, which is also the order at first.
const sortKeys = new WeakMap(); // row -> its values, column by column, its index last
const sorting = { column: -1, descending: false };
const collator = new Intl.Collator(undefined, { numeric: true });

function compareBy(column) {
  return (a, b) => {
    const x = sortKeys.get(a)[column];
    const y = sortKeys.get(b)[column];
    return typeof x === 'number' ? x - y : collator.compare(x, y);
  };
}

// The rows in the order asked for.
function sortRows() {
  const rows = Array.from($('rows').children);
  const last = rows.length > 0 ? sortKeys.get(rows[0]).length - 1 : 0;
  const byIndex = compareBy(last);
  const by = sorting.column < 0 ? byIndex : compareBy(sorting.column);
  const sign = sorting.descending ? -1 : 1;
  rows.sort((a, b) => sign * by(a, b) || byIndex(a, b));
  $('rows').append(...rows);
  document.querySelectorAll('#table th').forEach((th, i) => {
    if (i === sorting.column) th.setAttribute('aria-sort', sorting.descending ? 'descending' : 'ascending');
    else th.removeAttribute('aria-sort');
  });
}

function sortBy(column) {
  sorting.descending = sorting.column === column && !sorting.descending;
  sorting.column = column;
  sortRows();
}

// The glance filter: the rows of one count, or all.
function showOnly(key) {
  $('table').dataset.glance = key;
  for (const b of $('glance').querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.key === key));
}

function filterButton(key, words) {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = `glance-${key}`;
  b.dataset.key = key;
  b.textContent = words;
  b.setAttribute('aria-pressed', 'false');
  // A count pressed again shows all the files again.
  b.addEventListener('click', () => showOnly($('table').dataset.glance === key ? 'all' : key));
  return b;
}

// The run at a glance, in the library's words ({files, counts: [{key, words}]}): each
// count a filter, the count of all the files one that shows them all.
function drawGlance(glance) {
  const p = $('glance');
  p.textContent = '';
  p.append(filterButton('all', glance.files), ': ');
  glance.counts.forEach((c, i) => {
    if (i > 0) p.append(', ');
    // The files not done have no rows.
    p.append(c.key === 'not_done' ? c.words : filterButton(c.key, c.words));
  });
  p.hidden = false;
  showOnly('all');
}

function progress(done, bytes) {
  const total = state.total;
  const seconds = (performance.now() - state.started) / 1000;
  const rate = seconds > 0 ? bytes / seconds : 0;
  const left = rate > 0 ? Math.round((total - bytes) / rate) : 0;
  $('progress').textContent = `${done}/${state.files.length} files, ${human(bytes)} of ${human(total)}, ` +
    `${human(Math.round(rate))}/s, ${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')} left`;
}

function finish(stopped, summary, glance) {
  state.running = false;
  state.runs += 1;
  $('state').dataset.runs = String(state.runs); // for the tests: a run has ended
  $('stop').disabled = true;
  $('save').disabled = false;
  $('report').disabled = false;
  $('into').disabled = false;
  $('state').textContent = stopped ? 'Stopped.' : 'Done.';
  drawGlance(glance);
  sortRows();
  $('summary').textContent = summary;
  $('summary-box').hidden = false;
}

// How many folders the files lie in, the chosen one included, as the folder program
// counts them (the browser lists no empty folder).
function folderCount(files) {
  const folders = new Set(['']);
  for (const f of files) {
    const parts = f.rel.split('/');
    for (let i = 1; i < parts.length; i++) folders.add(parts.slice(0, i).join('/'));
  }
  return folders.size;
}

function start(files) {
  if (state.running) return;
  const exts = extensions();
  const folders = folderCount(files);
  state.files = byPath(files.filter((f) => f.rel !== '' && wanted(f.rel, exts)));
  // The names they are saved under, safe in every zip tool and file system.
  const { names } = safeNames(state.files.map((f) => f.rel));
  state.files.forEach((f, i) => { f.out = names[i]; });
  state.total = state.files.reduce((n, f) => n + f.file.size, 0);
  state.results = [];
  state.running = true;
  state.started = performance.now();
  $('rows').textContent = '';
  $('summary-box').hidden = true;
  $('glance').hidden = true;
  showOnly('all');
  $('save').disabled = true;
  $('report').disabled = true;
  $('into').disabled = true;
  $('stop').disabled = false;
  $('state').textContent = 'Working…';
  let bytes = 0;
  const worker = state.worker;
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'header') state.header = m.line;
    else if (m.type === 'looking') $('state').dataset.looking = String(m.i); // for the tests
    else if (m.type === 'read') {
      // The worker cannot read this file itself (WebKit, the page opened from disk).
      state.files[m.i].file.arrayBuffer().then((bytes) => worker.postMessage({ type: 'bytes', i: m.i, bytes }, [bytes]),
        () => worker.postMessage({ type: 'bytes', i: m.i, bytes: null }));
    } else if (m.type === 'file') {
      state.results[m.i] = m.result;
      bytes += m.result.size;
      $('rows').appendChild(row(m.result, state.files[m.i].file, m.i));
      progress(m.i + 1, bytes);
    } else if (m.type === 'done') finish(m.stopped, m.summary, m.glance);
  };
  state.folders = folders;
  worker.postMessage({ type: 'start', files: state.files, options: { previews: true, folders } });
}

// The worker that checks the files, made from the page's own copy of its script.
function newWorker() {
  const worker = new Worker(URL.createObjectURL(new Blob([$('worker-source').textContent], { type: 'text/javascript' })));
  worker.postMessage({ type: 'load' });
  return worker;
}

// Stop: the worker is ended at once, however far into a file (a check of a large file
// runs in one go, deaf to messages); the files done are kept, and a new worker counts
// them and those not done for the summary.
function stop() {
  if (!state.running) return;
  state.worker.terminate();
  state.worker = newWorker();
  state.worker.onmessage = (e) => {
    if (e.data.type === 'done') finish(true, e.data.summary, e.data.glance);
  };
  const counted = state.results.filter(Boolean).map((r) => ({ rel: r.rel, line: r.line }));
  const rest = state.files.filter((f, i) => !state.results[i]).map((f) => ({ rel: f.rel, size: f.file.size }));
  state.worker.postMessage({ type: 'summary', counted, rest, folders: state.folders });
}

// The repaired tree and its previews, as the folder program writes them.
function zipEntries() {
  const entries = [];
  state.results.forEach((r, i) => {
    if (!r || !r.written) return;
    const file = state.files[i].file;
    const f = r.record;
    entries.push({ name: r.out, mtime: r.mtime, crc: r.crc, size: r.size - f.cut, data: file.slice(f.cut) });
    if (r.preview) {
      const at = f.preview_offset;
      entries.push({ name: f.preview_name, mtime: r.mtime, crc: r.preview.crc, size: f.preview_length,
        data: file.slice(at, at + f.preview_length) });
    }
  });
  return entries;
}

// The report, as the folder program's --report writes it, paths under the chosen folder.
function reportText() {
  return state.header + state.results.filter(Boolean).map((r) => r.line).join('');
}

// Writes the repaired tree into a folder the user picked (where the browser can): each
// file through createWritable, which shows it only once it is whole; a file that exists
// there is never replaced. Modification times cannot be set this way. A file that
// cannot be written is passed over, and named with why: the others are written.
async function saveInto(root, entries) {
  let saved = 0;
  let kept = 0;
  const failed = [];
  const folders = new Map(); // path -> its handle, made once
  const folderOf = async (parts) => {
    let dir = root;
    for (let k = 1; k <= parts.length; k++) {
      const path = parts.slice(0, k).join('/');
      if (!folders.has(path)) folders.set(path, dir.getDirectoryHandle(parts[k - 1], { create: true }));
      dir = await folders.get(path);
    }
    return dir;
  };
  for (const e of entries) {
    const parts = e.name.split('/');
    const name = parts[parts.length - 1];
    try {
      const dir = await folderOf(parts.slice(0, -1));
      const exists = await dir.getFileHandle(name).then(() => true, () => false);
      if (exists) {
        kept++;
        continue;
      }
      const handle = await dir.getFileHandle(name, { create: true });
      const out = await handle.createWritable();
      await e.data.stream().pipeTo(out);
      saved++;
    } catch (err) {
      failed.push(`${e.name} (${(err && err.message) || err})`);
    }
  }
  return { saved, kept, failed };
}

// What saving into a folder did, in a sentence or two.
function savedText({ saved, kept, failed }) {
  let text = `Saved ${saved} files${kept > 0 ? `; ${kept} ${kept === 1 ? 'was' : 'were'} there already and left alone` : ''}.`;
  if (failed.length > 0) text += ` ${failed.length} could not be written: ${failed.join('; ')}.`;
  return text;
}

async function saveIntoFolder(pick) {
  try {
    const root = await pick();
    $('state').textContent = 'Saving…';
    $('state').textContent = savedText(await saveInto(root, zipEntries()));
  } catch (err) {
    if (err && err.name !== 'AbortError') $('state').textContent = `Saving failed: ${err.message}`;
  }
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// The files of what is dropped on the page: a folder's with their paths under it, as if
// it were chosen; several things dropped keep their names at the top.
async function fromDrop(items) {
  const entries = Array.from(items, (i) => i.webkitGetAsEntry()).filter(Boolean);
  const one = entries.length === 1 && entries[0].isDirectory;
  const files = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      const rel = entry.fullPath.replace(/^\//, '');
      files.push({ file, rel: one ? rel.split('/').slice(1).join('/') : rel });
      return;
    }
    // readEntries gives some entries a call (100 in Chromium): call it until it gives none.
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const e of batch) await walk(e);
    }
  };
  for (const e of entries) await walk(e);
  return files;
}

// The worker, made as the page opens: it takes a moment to start, and has it before
// the files are chosen.
state.worker = newWorker();

document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  if (!e.dataTransfer) return;
  const files = e.dataTransfer.items ? await fromDrop(e.dataTransfer.items) : [];
  // Files that come without entries (not from the file system) go by their names.
  start(files.length > 0 ? files : fromFiles(e.dataTransfer.files));
});
$('folder').addEventListener('change', (e) => start(fromFolder(e.target.files)));
$('files').addEventListener('change', (e) => start(fromFiles(e.target.files)));
$('stop').addEventListener('click', stop);
$('save').addEventListener('click', () => download(makeZip(zipEntries()), 'repaired.zip'));
$('report').addEventListener('click', () => download(new Blob([reportText()], { type: 'text/csv' }), 'report.csv'));
if (typeof window.showDirectoryPicker === 'function') {
  $('into').hidden = false;
  $('into-note').hidden = false;
  $('into').addEventListener('click', () => saveIntoFolder(() => window.showDirectoryPicker({ mode: 'readwrite' })));
}
// For the tests: the same saving, into a folder handle they make, as no automation can
// answer the folder picker.
window.cr2trimSaveInto = (root) => saveIntoFolder(async () => root);
document.querySelectorAll('#table th button.sort').forEach((b, i) => b.addEventListener('click', () => sortBy(i)));
$('attention').addEventListener('change', (e) => {
  $('table').dataset.attention = e.target.checked ? 'only' : 'all';
});
