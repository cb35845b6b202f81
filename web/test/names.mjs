// The names the page saves files under (web/page/zip.js), under node: a table of
// hostile paths, as Chromium and Firefox give them, and what each becomes; then, for
// all of them at once, the rules every name keeps.
//   node web/test/names.mjs
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { check, finish, top } from './support.mjs';

const page = vm.createContext({ TextEncoder, Blob, Uint8Array, Math, Date });
vm.runInContext(`${fs.readFileSync(path.join(top, 'web/page/zip.js'), 'utf8')}\nthis.safeNames = safeNames;`, page);

const long = 'x'.repeat(250);
const cases = [
  // [paths as the browser gives them, the names saved]
  [['recup_dir.1/f0001.cr2', 'Überraschung 日本/Canon.jpg'], ['recup_dir.1/f0001.cr2', 'Überraschung 日本/Canon.jpg']],
  [['../../../evil.cr2'], ['__/__/__/evil.cr2']], // Chromium turns backslashes into slashes
  [['..\\..\\..\\evil.cr2'], ['.._.._.._evil.cr2']], // Firefox keeps them
  [['C:/Windows/evil.cr2', 'C:\\Windows\\evil.cr2'], ['C_/Windows/evil.cr2', 'C__Windows_evil.cr2']],
  [['/etc//passwd.cr2'], ['etc/passwd.cr2']],
  [['a/b.cr2', 'a/b.cr2'], ['a/b.cr2', 'a/b-2.cr2']], // a\b.cr2 beside a/b.cr2, in Chromium
  [['IMG_1.CR2', 'img_1.cr2'], ['IMG_1.CR2', 'img_1-2.cr2']],
  [['CON.cr2', 'nul', 'com1.jpg', 'Lpt9', 'console.cr2'], ['_CON.cr2', '_nul', '_com1.jpg', '_Lpt9', 'console.cr2']],
  [['what?*.cr2', 'a<b>:c|"d".jpg', 'tab\there.cr2'], ['what__.cr2', 'a_b__c__d_.jpg', 'tab_here.cr2']],
  [['dot.', 'space ', 'x/. /y.cr2'], ['dot_', 'space_', 'x/__/y.cr2']],
  // A file named as a folder, either way round, and case ignored.
  [['a.cr2', 'a.cr2.preview.jpg/x.jpg'], ['a.cr2', 'a.cr2.preview.jpg/x.jpg']],
  [['Photos', 'photos/a.cr2'], ['Photos', 'photos-2/a.cr2']],
  [['photos/a.cr2', 'photos/b.cr2', 'Photos'], ['photos/a.cr2', 'photos/b.cr2', 'Photos-2']],
  [['Photos/a.cr2', 'photos/A.CR2'], ['Photos/a.cr2', 'photos/A-2.CR2']],
  // Too long: cut at a character's end, the extension kept.
  [[`${long}.cr2`], [`${'x'.repeat(236)}.cr2`]],
  [[`${'日'.repeat(100)}.cr2`], [`${'日'.repeat(78)}.cr2`]],
  [[`${long}.cr2`, `${long}.CR2`], [`${'x'.repeat(236)}.cr2`, `${'x'.repeat(234)}-2.CR2`]],
  [[`${'d'.repeat(300)}/a.jpg`], [`${'d'.repeat(255)}/a.jpg`]],
];
const all = [];
for (const [paths, want] of cases) {
  const got = [...page.safeNames(paths).names];
  check(`${JSON.stringify(paths)}: ${JSON.stringify(got)}, not ${JSON.stringify(want)}`, JSON.stringify(got) === JSON.stringify(want));
  all.push(...paths);
}

// The rules, for every name at once (the cases side by side in one folder).
const { names, taken, take } = page.safeNames(all);
const key = (n) => n.normalize('NFC').toLowerCase();
const files = new Set(names.map(key));
const folders = new Set(names.flatMap((n) => n.split('/').slice(0, -1).map((_, k, p) => key(p.slice(0, k + 1).join('/')))));
check('no two names alike, case ignored', files.size === names.length);
check('no file named as a folder', [...files].every((n) => !folders.has(n)));
for (const n of names) {
  const parts = n.split('/');
  check(`${n}: relative, no empty part`, parts.every((p) => p !== ''));
  check(`${n}: no "." or ".."`, parts.every((p) => p !== '.' && p !== '..'));
  check(`${n}: no backslash, drive letter or character Windows refuses`, !/[\\:*?"<>|\u0000-\u001f]/.test(n));
  check(`${n}: no reserved device name`, parts.every((p) => !/^(con|prn|aux|nul|com\d|lpt\d)(\.|$)/i.test(p)));
  check(`${n}: no part ends in a dot or a space`, parts.every((p) => !/[. ]$/.test(p)));
  check(`${n}: parts of at most 255 bytes, a file's name at most 240`,
    parts.every((p) => Buffer.byteLength(p) <= 255) && Buffer.byteLength(parts[parts.length - 1]) <= 240);
}
// taken: every file and folder, case ignored; take adds a name.
check('taken: a file, case ignored', taken('IMG_1.cr2') && taken('_con.CR2'));
check('taken: a folder', taken('PHOTOS-2') && taken('a.cr2.preview.jpg'));
check('taken: not a name of the tree', !taken('a.cr2.preview-2.jpg'));
take('a.cr2.preview-2.jpg');
check('take: the name is taken from then on', taken('A.cr2.preview-2.JPG'));
finish('names');
