// A zip of stored (uncompressed) entries, as parts of a Blob: the files' bytes are
// never read into memory here, only referenced (File.slice), so the zip of a card
// costs what its headers cost; the worker gives each entry's CRC-32. Names are UTF-8 (flag bit 11); each entry keeps its
// modification time in the extended-timestamp field (0x5455), since photographers
// sort by it; sizes and offsets past 4 GiB get the ZIP64 fields.

const ZIP64 = 0xffffffff;

// MS-DOS time and date of a time in ms, local time as zip tools read it.
function dosTime(ms) {
  const d = new Date(Math.max(ms, Date.UTC(1980, 0, 2)));
  return {
    time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    date: ((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
  };
}

class Bytes {
  constructor() { this.parts = []; }
  u16(v) { this.parts.push(v & 0xff, (v >>> 8) & 0xff); return this; }
  u32(v) { for (let i = 0; i < 4; i++) this.parts.push(Math.floor(v / 2 ** (8 * i)) & 0xff); return this; }
  u64(v) { return this.u32(v % 2 ** 32).u32(Math.floor(v / 2 ** 32)); }
  raw(b) { for (const x of b) this.parts.push(x); return this; }
  get length() { return this.parts.length; }
  array() { return new Uint8Array(this.parts); }
}

// The extra fields of an entry: the extended timestamp, and ZIP64 sizes (and offset,
// in the central directory) where they do not fit in 32 bits.
function extra(entry, offset, central) {
  const e = new Bytes();
  e.u16(0x5455).u16(5).raw([1]).u32(Math.floor(entry.mtime / 1000) >>> 0);
  const big = entry.size >= ZIP64;
  const far = central && offset >= ZIP64;
  if (big || far) {
    const z = new Bytes();
    if (big) z.u64(entry.size).u64(entry.size);
    if (far) z.u64(offset);
    e.u16(0x0001).u16(z.length).raw(z.parts);
  }
  return e;
}

function header(entry, offset, central) {
  const name = new TextEncoder().encode(entry.name);
  const { time, date } = dosTime(entry.mtime);
  const x = extra(entry, offset, central);
  const big = entry.size >= ZIP64;
  const version = big || offset >= ZIP64 ? 45 : 20;
  const h = new Bytes();
  h.u32(central ? 0x02014b50 : 0x04034b50);
  if (central) h.u16(0x0300 | version); // made by Unix
  h.u16(version).u16(0x0800).u16(0).u16(time).u16(date).u32(entry.crc);
  h.u32(big ? ZIP64 : entry.size).u32(big ? ZIP64 : entry.size);
  h.u16(name.length).u16(x.length);
  if (central) {
    // comment, disk, internal attributes, external (a regular file, 0644), offset
    h.u16(0).u16(0).u16(0).u32(0o100644 * 65536).u32(offset >= ZIP64 ? ZIP64 : offset);
  }
  return h.raw(name).raw(x.parts).array();
}

// The Blob of a zip of entries {name, mtime (ms), crc, size, data (a Blob of size bytes)}.
function makeZip(entries) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const e of entries) {
    const h = header(e, offset, false);
    central.push(header(e, offset, true));
    parts.push(h, e.data);
    offset += h.length + e.size;
  }
  const start = offset;
  let size = 0;
  for (const c of central) { parts.push(c); size += c.length; }
  const n = entries.length;
  if (n >= 0xffff || start >= ZIP64 || size >= ZIP64) {
    const z = new Bytes();
    z.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(n).u64(n).u64(size).u64(start);
    z.u32(0x07064b50).u32(0).u64(start + size).u32(1);
    parts.push(z.array());
  }
  const end = new Bytes();
  end.u32(0x06054b50).u16(0).u16(0).u16(Math.min(n, 0xffff)).u16(Math.min(n, 0xffff));
  end.u32(Math.min(size, ZIP64)).u32(Math.min(start, ZIP64)).u16(0);
  parts.push(end.array());
  return new Blob(parts, { type: 'application/zip' });
}

// Names every zip tool and file system takes: each path the page saves is relative,
// its parts free of "..", drive letters, backslashes and the characters and names
// Windows refuses, each part at most 255 bytes of UTF-8 (a file's at most 240, which
// leaves room for ".preview-99.jpg"), and no two alike where case is ignored (as on
// Windows and macOS), a file never named as a folder.
const fileBytes = 240;
const folderBytes = 255;
const reservedName = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\.|$)/i;
const utf8 = new TextEncoder();

// The key two names collide by: case ignored, accents composed.
function nameKey(name) {
  return name.normalize('NFC').toLowerCase();
}

// s cut to at most n bytes of UTF-8, at the end of a character.
function cutTo(s, n) {
  let out = '';
  let used = 0;
  for (const ch of s) {
    used += utf8.encode(ch).length;
    if (used > n) break;
    out += ch;
  }
  return out;
}

// name made to fit n bytes with suffix put before its extension (a file's; a folder's
// name has none).
function fitted(name, n, suffix, file) {
  const dot = name.lastIndexOf('.');
  const ext = file && dot > 0 && name.length - dot <= 16 ? name.slice(dot) : '';
  const stem = name.slice(0, name.length - ext.length);
  if (suffix === '' && utf8.encode(name).length <= n) return name;
  return cutTo(stem, n - utf8.encode(suffix + ext).length) + suffix + ext;
}

// One part of a path, safe: the characters Windows refuses (and backslashes, which
// zip tools take for folders) become "_", as do the dots and spaces it drops from the
// end (so "." and ".." are no more), and a reserved device name gets a "_" in front.
function safePart(part) {
  const s = part.replace(/[\u0000-\u001f\u007f<>:"\\|?*]/g, '_').replace(/[. ]+$/, (m) => '_'.repeat(m.length));
  return reservedName.test(s) ? '_' + s : s;
}

// dir + name, or where taken says that is taken, name with "-2", "-3"... before its
// extension, within n bytes.
function uniqueIn(dir, name, n, file, taken) {
  let candidate = dir + fitted(name, n, '', file);
  for (let k = 2; taken(candidate); k++) candidate = dir + fitted(name, n, `-${k}`, file);
  return candidate;
}

// The names the files of paths (under the chosen folder, "/" between folders, in the
// order they are saved) are saved under, and taken(name): whether a file or a folder
// of the tree has a name that collides with name, to which take(name) adds a name.
function safeNames(paths) {
  const files = new Set(); // keys of the names of files
  const folders = new Set(); // keys of the names of folders
  const folderAs = new Map(); // a folder as it came -> its name as saved
  const names = [];
  const taken = (n) => files.has(nameKey(n)) || folders.has(nameKey(n));
  for (const p of paths) {
    const parts = p.split('/').filter((x) => x !== '');
    let dir = '';
    let given = '';
    for (const part of parts.slice(0, -1)) {
      given += part + '/';
      if (!folderAs.has(given)) {
        // Folders that differ by case alone are one on Windows: their files are kept apart.
        const d = uniqueIn(dir, safePart(part), folderBytes, false, (c) => files.has(nameKey(c)));
        folderAs.set(given, d);
        folders.add(nameKey(d));
      }
      dir = folderAs.get(given) + '/';
    }
    const name = uniqueIn(dir, safePart(parts[parts.length - 1] || '_'), fileBytes, true, taken);
    files.add(nameKey(name));
    names.push(name);
  }
  return { names, taken, take: (n) => files.add(nameKey(n)) };
}
