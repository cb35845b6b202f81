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

struct format_row {
	const char *name;       // as reports name it, where the check names nothing finer
	const char *family;     // rows of one family stand in for each other (see exact)
	const char *extensions; // lower case, each followed by a space
	// True where the n bytes at p (format_head of them, unless the file ends first)
	// begin this format.
	bool (*starts)(const unsigned char *p, std::size_t n);
	// The check of a start; nullptr for formats that are only recognised and left
	// alone ("not checked").
	structure (*check)(byte_window &w);
	format_key keys[6];
	bool raw;   // a camera's raw file
	bool exact; // a name that announces this row accepts no other of its family
	// Its start may stand inside other files (a raw's preview, an Exif block, a box): such
	// a start inside a structure that checks whole is part of that structure.
	bool nests;
};

// The bytes of the start that recognition looks at: enough for three packets of an
// MPEG transport stream.
constexpr std::size_t format_head = 512;

// The row whose start the n bytes at p are, or nullptr.
const format_row *format_at(const unsigned char *p, std::size_t n);

// The row that a file's extension (any case, without the dot) announces, or nullptr.
const format_row *format_named(const std::string &extension);

// True where a start of row is a file of the kind that named announces.
bool announces(const format_row *named, const format_row *row);

// The name that a format's files go by, the same for its several extensions
// ("jpeg" and "jpg" are "JPEG", "nrw" is "NEF"): "" for an unknown extension.
std::string canonical_name(const std::string &name);

// Checks what starts at byte at of src, as the table recognises it.
structure check_start(const byte_source &src, std::int64_t at);

// The format's name as the check found it, without the byte order: "NEF", "CR3".
std::string plain_format(const structure &st);

// The whole table, *n rows.
const format_row *format_rows(std::size_t *n);
