// The table of formats: how each one's start is recognised and checked, which names
// announce it, and, through its check, where its preview lies. A row per format; adding
// one is adding a row and its check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// What a name that announces the row accepts: any start of its family, or only its own.
using name_reach = row_trait<0>;
constexpr name_reach any_of_family{false}, this_row_only{true};
// Whether its start may stand inside other files (a raw's preview, an Exif block, a
// box): such a start inside a structure that checks whole is part of that structure.
using nesting = row_trait<1>;
constexpr nesting stands_alone{false}, may_nest{true};
// Whether its check's verdict is borne out by decoding the image, where the build can.
using decoding = row_trait<2>;
constexpr decoding structure_alone{false}, decoded_too{true};

// What a row's files are to the person who recovered them, and so what to do next: a
// camera's raw (a raw converter opens it, and it carries a JPEG, its preview, that is
// looked for; where the name asks for no format, only a raw is looked for), a picture
// any viewer opens, a video a player plays, or anything else.
enum class file_kind { raw, photo, video, other };

// Which TIFF header markers begin the row's starts: a start lost where such a marker
// stands in another file's Exif block or maker note is no start, and a file whose name
// announces the row and whose start is nowhere is cut at a marker (see choose_cut).
enum class header_markers {
	none,
	little_endian, // "II*" alone: a CR2 is never big-endian
	either_order,  // "II*" and "MM\0*"
};

// Words of a row, each list of its own type, so that one given in another's place does
// not build: words are parted by a space, and a '_' in one reads as a space.
template <int which>
struct row_words {
	std::string_view words;
};
// The major brands of an ftyp box that a row's start holds, where the row takes only
// those ("crx_"); "BRAND=NAME" where its files go by NAME, not the row's name.
using brand_words = row_words<0>;
// The beginnings of the Make tag of the makers whose files the row holds, each
// "MAKE=NAME" with the name those files go by ("NIKON=NEF").
using maker_words = row_words<1>;
// How the maker notes of the row's makers begin (they may hold a zero byte): a TIFF
// header that closely follows one (in the 16 bytes before it) is part of the note.
using note_words = row_words<2>;

struct format_row {
	const char *name;   // as reports name it, where the check names nothing finer
	const char *family; // rows of one family stand in for each other (see exact)
	// The names that announce it, lower case, a space after each: "ext" is a file
	// named .ext that goes by the upper case of ext, "ext=NAME" one that goes by NAME
	// (a '_' in it is a space).
	const char *extensions;
	// True where the n bytes at p (format_head of them, unless the file ends first),
	// at which one of the row's keys stands, begin this format, as far as its header
	// can tell; nullptr where a key alone tells. For a row that is not checked, a
	// chance match of its signature's bytes almost never passes; a checked row leaves
	// that to its check.
	bool (*starts)(const unsigned char *p, std::size_t n);
	// The check of a start; nullptr for formats that are only recognised and left
	// alone ("not checked").
	structure (*check)(byte_window &w);
	// What the search for starts inside a file looks for: every start of the row
	// has one of these at its place.
	format_key keys[6];
	file_kind kind;
	name_reach exact;
	nesting nests;
	// The columns that most rows leave as they are.
	header_markers markers = header_markers::none;
	decoding decode = structure_alone;
	brand_words brands = {};
	maker_words makers = {};
	note_words notes = {};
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

// How the table takes a file's extension. Names that say nothing: none at all, numbers
// ("001": the pieces recovery software and splitting tools number), and the words the
// table lists beside its rows.
name_kind name_kind_of(const std::string &extension);

// The name a file whose ftyp box has the major brand (four characters) goes by, as a
// row's brands give it: "CR3", "AVIF", "MOV"; "" for a brand no row lists.
std::string brand_format(std::string_view brand);

// The name the TIFF files of the maker whose Make tag is make go by ("NEF" for
// "NIKON CORPORATION"), as a row's makers give it; "" for a maker no row lists.
std::string maker_format(std::string_view make);

// True where the n bytes at p hold the beginning of a maker note, as a row's notes
// give them.
bool holds_maker_note(const unsigned char *p, std::size_t n);

// Checks what starts at byte at of src, as the table recognises it.
structure check_start(const byte_source &src, std::int64_t at);

// The format's name as the check found it, without the byte order: "NEF", "CR3".
std::string plain_format(const structure &st);

// The whole table, *n rows.
const format_row *format_rows(std::size_t *n);

// The name of a format with its article, as a detail reads it: "a JPEG", "an MP4",
// "an X3F", "a FLAC".
std::string with_article(const std::string &name);
