// One file's decisions on its bytes alone: where the real file begins, what it is, and
// what the checks say of it. The folder program and the page both ask here, so that
// they agree byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "check.h"
#include "formats.h"
#include "record.h"
#include "source.h"
#include "trim.h"

// The sound starts of any format that the search for a start weighs at most, the
// signatures it checks at most (sound starts or not), and how far into the file it looks.
constexpr int start_candidates = 64;
constexpr int start_looks = 4096;
constexpr std::int64_t start_reach = std::int64_t{64} << 20;

struct cut_choice {
	std::int64_t cut = 0;    // where the repaired file begins
	std::int64_t first = -1; // the first "II*" the search met, -1 for none
	cut_reason how = cut_reason::not_recognised;
	std::string ext;                   // the file's extension, as given
	const format_row *named = nullptr; // what it announces
	structure start;                   // the check of what begins at cut
	bool read_failed = false;          // the source could not be read
	// A whole structure that is only part of the file (a thumbnail whose file lost its
	// start), the first met, -1 for none.
	std::int64_t part = -1;
	structure part_start;
};

// Bytes after the end of a whole structure that the reports mention: fewer are padding.
constexpr std::int64_t past_end_noted = 4096;
// A whole structure with at least this many bytes after it, and more than three times
// its own size, explains only a small part of the file: a thumbnail, a preview or a
// resource of a file around it, never that file's start.
constexpr std::int64_t small_part_after = std::int64_t{16} * 1024;

// What the record says of a file of size bytes cut as c says, whose repaired bytes
// (from the cut) the check st describes: its verdict, formats, detail, cut and outcome
// (cut, clean, unchanged or too small). The preview and the name are left alone.
file_record judge(const cut_choice &c, const structure &st, std::int64_t size);

// Chooses where to cut the file that src holds, whose name has the extension given
// (without the dot, any case; "" for none). With first_marker, at its first "II*".
cut_choice choose_cut(const byte_source &src, const std::string &extension, bool first_marker);

// True where a file's embedded preview is looked for: in a camera's raw file. A JPEG is
// its own picture; videos and documents are not searched.
inline bool wants_preview(const structure &st)
{
	return st.row != nullptr && st.row->kind == file_kind::raw;
}

// The name a file's preview is saved under, beside it: "NAME.preview.jpg", or where
// taken says that name belongs to a file of the folder itself (the user's own
// "IMG_1.CR2.preview.jpg"), "NAME.preview-2.jpg", "-3" and so on, so that neither is
// lost. name may hold the folders above it.
std::string preview_name(const std::string &name,
                         const std::function<bool(const std::string &)> &taken);

// The file name (without its folders) of a preview saved as saved_as, the name
// preview_name gave for name, where it is not the usual one; "" where it is. The
// report's preview column says it after "saved as ".
std::string preview_renamed(const std::string &name, const std::string &saved_as);

// The first marker of kind ("II*", "MM\0*") at from .. last (and before the last three
// bytes of w), -2 where there is none, -1 on a read error.
std::int64_t next_marker_at(byte_window &w, std::int64_t from, std::int64_t last, marker_kind kind);

// The extension of a file name: what follows its last dot, "" where there is none.
std::string extension_of(const std::string &name);
