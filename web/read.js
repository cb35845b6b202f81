// The module's reads of the file it looks at: the worker sets Module.readAt(offset, n),
// which gives the bytes there (fewer only at the end of the file), or null where the
// file cannot be read. Module.taken(name) says whether a path is one of the files
// chosen, so that no preview takes its name.
mergeInto(LibraryManager.library, {
  js_read: function (offset, p, n) {
    var bytes = Module.readAt(offset, n);
    if (bytes === null) return -1;
    HEAPU8.set(bytes, p);
    return bytes.length;
  },
  js_taken: function (name) {
    return Module.taken(UTF8ToString(name)) ? 1 : 0;
  },
});
