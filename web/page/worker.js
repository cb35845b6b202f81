// The page's worker: runs the library's module (concatenated before this script) on
// each file the page hands it, reading the file at the offsets the library asks for
// with FileReaderSync, and tells the page each file's report line, where its repaired
// bytes begin and where its preview lies, with their CRC-32 for the zip. The page
// only moves bytes and draws.
/* global createCr2trim */
'use strict';

const block = 8 * 1024 * 1024;
let cr2trim = null;
let stopped = false;

let buffer = 0; // block bytes in the module's memory, for its CRC-32

// The CRC-32 of the bytes from..to of file, read a block at a time and summed by the
// module, many times faster than here.
function crcOf(reader, file, from, to) {
  if (buffer === 0) buffer = cr2trim._malloc(block);
  let crc = 0;
  for (let at = from; at < to; at += block) {
    const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(at, Math.min(to, at + block))));
    // The memory may have grown since: take its view afresh.
    cr2trim.HEAPU8.set(bytes, buffer);
    crc = cr2trim.ccall('cr2_crc32', 'number', ['number', 'number', 'number'], [buffer, bytes.length, crc]);
  }
  return crc;
}

function look(reader, f, previews) {
  const file = f.file;
  cr2trim.readAt = (offset, n) => {
    try {
      return new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + n)));
    } catch (err) {
      return null;
    }
  };
  const call = (name, ...args) => cr2trim.ccall(name, 'number', args.map(() => 'number'), args);
  const looked = cr2trim.ccall('cr2_look', 'number', ['number', 'string', 'number', 'number'],
    [file.size, f.rel, 0, previews ? 1 : 0]);
  const result = { rel: f.rel, size: file.size, mtime: file.lastModified, written: looked === 0 };
  try {
    if (result.written) {
      result.cut = call('cr2_cut');
      result.crc = crcOf(reader, file, result.cut, file.size);
      const at = call('cr2_preview_offset');
      const length = call('cr2_preview_length');
      if (length > 0) result.preview = { at, length, crc: crcOf(reader, file, at, at + length) };
    }
  } catch (err) {
    // Moved, removed or unreadable while it was being read: a failed row.
    cr2trim.ccall('cr2_failed', null, [], []);
    result.written = false;
    delete result.preview;
  }
  result.line = cr2trim.ccall('cr2_report_line', 'string', ['string', 'string', 'string'],
    [f.rel, f.rel, null]);
  result.fields = JSON.parse(cr2trim.ccall('cr2_fields', 'string', [], []));
  return result;
}

async function run(files, options) {
  if (cr2trim === null) cr2trim = await createCr2trim();
  postMessage({ type: 'header', line: cr2trim.ccall('cr2_report_header', 'string', [], []) });
  const reader = new FileReaderSync();
  for (let i = 0; i < files.length && !stopped; i++) {
    postMessage({ type: 'file', i, result: look(reader, files[i], options.previews) });
    // Let a Stop from the page come in between two files.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  postMessage({ type: 'done', stopped });
}

onmessage = (e) => {
  if (e.data.type === 'stop') stopped = true;
  else if (e.data.type === 'start') {
    stopped = false;
    run(e.data.files, e.data.options);
  }
};
