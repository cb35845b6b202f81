// The table of formats: how each one's start is recognised and checked, which names
// announce it, and, through its check, where its preview lies. A row per format; adding
// one is adding a row and its check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "source.h"

// Bytes that stand at a fixed place in a format's start: what the search for starts
// inside a file looks for.
struct format_key {
	const char *bytes;
	std::size_t length; // 0 ends a row's keys
	std::size_t at;     // where in the start they stand
};

// A yes-or-no trait of a row, each of its own type, so that a row names its traits
// and a trait given in another's place does not build.
template <int which>
struct row_trait {
	bool yes;
	constexpr operator bool() const { return yes; }
};

// What a row's files are, where the name asks for no format: only a camera's raw is
// looked for then.
using raw_kind = row_trait<0>;
constexpr raw_kind not_raw{false}, camera_raw{true};
// What a name that announces the row accepts: any start of its family, or only its own.
using name_reach = row_trait<1>;
constexpr name_reach any_of_family{false}, this_row_only{true};
// Whether its start may stand inside other files (a raw's preview, an Exif block, a
// box): such a start inside a structure that checks whole is part of that structure.
using nesting = row_trait<2>;
constexpr nesting stands_alone{false}, may_nest{true};

struct format_row {
	const char *name;   // as reports name it, where the check names nothing finer
	const char *family; // rows of one family stand in for each other (see exact)
	// The names that announce it, lower case, a space after each: "ext" is a file
	// named .ext that goes by the upper case of ext, "ext=NAME" one that goes by NAME
	// (a '_' in it is a space).
	const char *extensions;
	// True where the n bytes at p (format_head of them, unless the file ends first)
	// begin this format, as far as its header can tell. For a row that is not
	// checked, a chance match of its signature's bytes almost never passes; a
	// checked row leaves that to its check.
	bool (*starts)(const unsigned char *p, std::size_t n);
	// The check of a start; nullptr for formats that are only recognised and left
	// alone ("not checked").
	structure (*check)(byte_window &w);
	// What the search for starts inside a file looks for: every start of the row
	// has one of these at its place.
	format_key keys[6];
	raw_kind raw;
	name_reach exact;
	nesting nests;
};

// The bytes of the start that recognition looks at: enough for three packets of an
// MPEG transport stream.
constexpr std::size_t format_head = 512;

// The row whose start the n bytes at p are, or nullptr.
const format_row *format_at(const unsigned char *p, std::size_t n);

// The row that a file's extension (any case, without the dot) announces, or nullptr.
const format_row *format_named(const std::string &extension);

// The row whose name is name ("JPEG", "MPEG-TS"), or nullptr.
const format_row *format_called(const std::string &name);

// True where a start of row is a file of the kind that named announces.
bool announces(const format_row *named, const format_row *row);

// The name that a format's files go by, the same for its several extensions
// ("jpeg" and "jpg" are "JPEG", "nrw" is "NEF"): "" for an unknown extension.
std::string canonical_name(const std::string &name);

// What a file's extension (any case, without the dot) says of its contents.
enum class name_kind {
	announces,    // a format of the table (format_named gives its row)
	says_nothing, // no extension, or one that names no format (see name_kind_of)
	unknown,      // a real extension of a format the table does not know
};

// How the table takes a file's extension. Names that say nothing: none at all, "dat",
// "bin", "chk" (what a disk check saves lost clusters as), "tmp", "unknown", and
// numbers ("001": the pieces recovery software and splitting tools number).
name_kind name_kind_of(const std::string &extension);

// Checks what starts at byte at of src, as the table recognises it.
structure check_start(const byte_source &src, std::int64_t at);

// The format's name as the check found it, without the byte order: "NEF", "CR3".
std::string plain_format(const structure &st);

// The whole table, *n rows.
const format_row *format_rows(std::size_t *n);

// The name of a format with its article, as a detail reads it: "a JPEG", "an MP4",
// "an X3F", "a FLAC".
std::string with_article(const std::string &name);
