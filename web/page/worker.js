// The page's worker: runs the library's module (concatenated before this script) on
// each file the page hands it, reading the file at the offsets the library asks for
// with FileReaderSync, and tells the page each file's record (where its repaired bytes
// begin, where its preview lies, what to show) and report line, with the CRC-32 of
// what is saved for the zip. The page only moves bytes and draws.
/* global createCr2trim, nameKey */
'use strict';

const block = 1024 * 1024; // bytes summed at a time
let cr2trim = null;

let buffer = 0; // block bytes in the module's memory, for its CRC-32

// WebKit lets a worker of a page opened from disk (file://) read no file that the page
// was given. The page then reads each file whole and hands it over, up to this size;
// a larger file fails, with a word on opening the page from a local server.
const handedOverAtMost = 128 * 1024 * 1024;
const asked = new Map(); // file index -> the page's answer, awaited

// Files up to this size are read whole, at once, and a few ahead of the one looked at:
// each read costs the browser about a millisecond however small the file, more than
// the checks take, and reads made side by side overlap.
const readWholeAtMost = 4 * 1024 * 1024;
const readAhead = 8;
const ahead = new Map(); // file index -> its bytes (a promise), or null

function readAheadOf(files, i) {
  for (let k = i; k < Math.min(files.length, i + readAhead); k++) {
    if (ahead.has(k)) continue;
    const file = files[k].file;
    ahead.set(k, file.size <= readWholeAtMost ? file.arrayBuffer().catch(() => null) : null);
  }
}

// The chunks of the bytes from..to of file, streamed: the fastest way to read a file
// here. (A reader of our own buffers, 'byob', made Chromium stop after some forty
// files, and was no faster.)
async function* chunks(file, from, to) {
  const reader = file.slice(from, to).stream().getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    yield value;
  }
}

// The browser's chunks of a file are not counted as this worker's memory, so its
// garbage collector lets them pile up: a 4 GiB file left a gigabyte of them behind. A
// large allocation of its own (never touched, so it costs no memory) now and then
// makes it collect them.
function nudgeCollector() {
  return new ArrayBuffer(64 * 1024 * 1024).byteLength;
}

// The CRC-32 of the bytes from..to of file, summed by the module, many times faster
// than JavaScript would.
async function crcOf(file, from, to) {
  if (buffer === 0) buffer = cr2trim._malloc(block);
  let crc = 0;
  let read = 0;
  let nudged = 0;
  const parts = file.all ? [file.all.subarray(from, to)] : chunks(file, from, to);
  for await (const value of parts) {
    for (let at = 0; at < value.length; at += block) {
      const part = value.subarray(at, Math.min(value.length, at + block));
      // The memory may have grown since: take its view afresh.
      cr2trim.HEAPU8.set(part, buffer);
      crc = cr2trim.ccall('cr2_crc32', 'number', ['number', 'number', 'number'], [buffer, part.length, crc]);
    }
    read += value.length;
    if (read - nudged > 16 * 1024 * 1024) {
      nudged = read;
      nudgeCollector();
    }
  }
  return crc;
}

// Reads of a large file: the checks read a little at a time, mostly forward, and each
// read costs the browser about a millisecond, so they are served from the last blocks
// read, of 1 MiB each.
const cacheBlock = 1024 * 1024;
function cachedReads(reader, file) {
  const blocks = new Map(); // block number -> its bytes, the last two
  const blockAt = (k) => {
    let bytes = blocks.get(k);
    if (bytes === undefined) {
      bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(k * cacheBlock, (k + 1) * cacheBlock)));
      blocks.set(k, bytes);
      if (blocks.size > 2) blocks.delete(blocks.keys().next().value);
    }
    return bytes;
  };
  return (offset, n) => {
    const k = Math.floor(offset / cacheBlock);
    if (n > cacheBlock || Math.floor((offset + n - 1) / cacheBlock) !== k) {
      return new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + n)));
    }
    const bytes = blockAt(k);
    const at = offset - k * cacheBlock;
    return bytes.subarray(at, Math.min(bytes.length, at + n));
  };
}

// Whether this worker can read file: a byte of it, read here.
function readable(reader, file) {
  try {
    reader.readAsArrayBuffer(file.slice(0, 1));
    return true;
  } catch (err) {
    return false;
  }
}

// The whole of file i, read by the page where this worker cannot read it: an
// ArrayBuffer, or null where the page could not read it either.
function handedOver(i) {
  return new Promise((resolve) => {
    asked.set(i, resolve);
    postMessage({ type: 'read', i });
  });
}

// A file whose bytes the page handed over, read as the worker would read the file.
function inMemory(bytes) {
  const all = new Uint8Array(bytes);
  return { size: all.length, all, read: (offset, n) => all.subarray(offset, Math.min(all.length, offset + n)) };
}

async function look(reader, f, i, previews) {
  let file = f.file;
  let read = cachedReads(reader, file);
  let tooLarge = false;
  const whole = await ahead.get(i);
  ahead.delete(i);
  if (whole) {
    file = inMemory(whole);
    read = file.read;
  }
  if (file === f.file && file.size > 0 && !readable(reader, file)) {
    const bytes = file.size <= handedOverAtMost ? await handedOver(i) : null;
    tooLarge = file.size > handedOverAtMost;
    if (bytes !== null) {
      file = inMemory(bytes);
      read = file.read;
    }
  }
  cr2trim.readAt = (offset, n) => {
    try {
      return read(offset, n);
    } catch (err) {
      return null;
    }
  };
  // The source's own name says what the file is; the safe one names its preview.
  let record = JSON.parse(cr2trim.ccall('cr2_examine', 'string', ['number', 'string', 'string', 'number', 'number'],
    [file.size, f.rel, f.out, 0, previews ? 1 : 0]));
  const result = { rel: f.rel, out: f.out, size: file.size, mtime: f.file.lastModified, written: record.saves_target, tooLarge };
  try {
    if (result.written) {
      result.crc = await crcOf(file, record.cut, file.size);
      if (record.saves_preview) {
        const at = record.preview_offset;
        cr2trim.take(record.preview_name);
        result.preview = { crc: await crcOf(file, at, at + record.preview_length) };
      }
    }
  } catch (err) {
    // Moved, removed or unreadable while it was being read: a failed row.
    record = JSON.parse(cr2trim.ccall('cr2_failed', 'string', [], []));
    result.written = record.saves_target;
    delete result.preview;
  }
  result.record = record;
  result.line = cr2trim.ccall('cr2_report_line', 'string', ['string', 'string'], [f.rel, f.out]);
  cr2trim.ccall('cr2_count', null, [], []);
  return result;
}

// The module, made once: at the page's word as it opens, or at the first run.
let loading = null;
function loaded() {
  if (loading === null) loading = createCr2trim();
  return loading;
}

async function run(files, options) {
  cr2trim = await loaded();
  postMessage({ type: 'header', line: cr2trim.ccall('cr2_report_header', 'string', [], []) });
  cr2trim.ccall('cr2_begin', null, [], []);
  // The names of the files and folders saved, and of the previews so far, which no
  // preview may take, case ignored (zip.js's nameKey).
  const names = new Set();
  for (const f of files) {
    const parts = f.out.split('/');
    for (let k = 1; k <= parts.length; k++) names.add(nameKey(parts.slice(0, k).join('/')));
  }
  cr2trim.taken = (name) => names.has(nameKey(name));
  cr2trim.take = (name) => names.add(nameKey(name));
  const reader = new FileReaderSync();
  for (let i = 0; i < files.length; i++) {
    readAheadOf(files, i);
    postMessage({ type: 'looking', i });
    postMessage({ type: 'file', i, result: await look(reader, files[i], i, options.previews) });
  }
  const summary = cr2trim.ccall('cr2_summary', 'string', ['number'], [options.folders]);
  const glance = JSON.parse(cr2trim.ccall('cr2_glance', 'string', [], []));
  ahead.clear();
  postMessage({ type: 'done', stopped: false, summary, glance });
}

// The summary of a run that was stopped: the page ends the worker that ran it, however
// far into a file it was, and a new one counts the files done (by their report lines)
// and those not done.
async function summarize(counted, rest, folders) {
  cr2trim = await loaded();
  cr2trim.ccall('cr2_begin', null, [], []);
  for (const c of counted) cr2trim.ccall('cr2_recount', null, ['string', 'string'], [c.rel, c.line]);
  for (const f of rest) cr2trim.ccall('cr2_not_done', null, ['string', 'number'], [f.rel, f.size]);
  const summary = cr2trim.ccall('cr2_summary', 'string', ['number'], [folders]);
  postMessage({ type: 'done', stopped: true, summary,
    glance: JSON.parse(cr2trim.ccall('cr2_glance', 'string', [], [])) });
}

// A thumbnail at most width pixels wide of the JPEG in bytes (an ArrayBuffer), made by
// the module (web/thumbnail.cpp): {width, height, pixels (RGBA)}, or null.
async function thumbnail(bytes, width) {
  cr2trim = await loaded();
  const n = bytes.byteLength;
  const p = cr2trim._malloc(Math.max(n, 1));
  cr2trim.HEAPU8.set(new Uint8Array(bytes), p);
  const at = cr2trim.ccall('cr2_thumbnail', 'number', ['number', 'number', 'number'], [p, n, width]);
  cr2trim._free(p);
  if (at === 0) return null;
  const w = cr2trim.ccall('cr2_thumbnail_width', 'number', [], []);
  const h = cr2trim.ccall('cr2_thumbnail_height', 'number', [], []);
  return { width: w, height: h, pixels: cr2trim.HEAPU8.slice(at, at + w * h * 4) };
}

onmessage = (e) => {
  if (e.data.type === 'load') loaded();
  else if (e.data.type === 'bytes') {
    asked.get(e.data.i)(e.data.bytes);
    asked.delete(e.data.i);
  } else if (e.data.type === 'start') run(e.data.files, e.data.options);
  else if (e.data.type === 'summary') summarize(e.data.counted, e.data.rest, e.data.folders);
  else if (e.data.type === 'thumb') {
    thumbnail(e.data.bytes, e.data.width).then((t) => postMessage({ type: 'thumb', thumb: t }, t ? [t.pixels.buffer] : []));
  }
};
