// The structure checks: whether what starts at some byte of a file is a file of a known
// format (a TIFF raw, a CR3, a RAF, a JPEG, ...), and whether all of its structure lies
// inside the file. formats.h says which check reads which format.
//
// They read hostile bytes: every offset and count is checked against the file's size in
// 64-bit arithmetic before anything is read, the walks are bounded, and loops are caught.
// "Whole" means that the structure is complete, not that every pixel is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "source.h"

enum class verdict {
	whole,          // every structure it reaches lies inside the file
	truncated,      // the start is sound, but something it leads to runs past the end
	damaged,        // the start, or the image data, is broken inside the file
	not_recognised, // no known start here
	not_checked,    // a known format that the checks leave alone (a PDF, a ZIP, ...)
};

// An image that the structure holds in one piece: a single strip, or a JPEG (where raw
// files keep their previews). Its offset lies inside the file; its length may not.
struct image_block {
	std::int64_t offset;
	std::int64_t length;
};

struct format_row;

struct structure {
	verdict result = verdict::not_recognised;
	// By content: "CR2", "NEF (big-endian)", "CRM", "AVIF" ...; where the check names
	// nothing finer, check_start gives the row's name ("JPEG", "RAF").
	std::string format;
	std::string detail;       // what was found wrong, or a summary of a whole file
	bool read_failed = false; // the file could not be read: the verdict means nothing
	std::vector<image_block> images = {}; // preview candidates, in the order met
	// Spans of it that hold data of their own (a JPEG's application segments, each
	// followed by a segment that holds): a start inside one is part of this structure.
	std::vector<image_block> pieces = {};
	// The start itself holds (a TIFF header and IFD0, a JPEG's headers, a first box):
	// a file begins here, whatever is wrong further on.
	bool sound_start = false;
	// Where the structure ends, from its start: for a whole one, bytes past it are not
	// part of the file.
	std::int64_t end = 0;
	// Where a scan for its preview stops, where the check knows better than end: a
	// structure whose data runs past the end keeps its preview before that data.
	std::int64_t preview_reach = 0;
	const format_row *row = nullptr; // the format's row, where recognised
	std::int64_t examined = 0;       // bytes the check read, to bound its work on any input
};

// Checks what starts at byte base of file, size bytes to the file's end, as the format
// table recognises it. Leaves file anywhere.
structure check_structure(std::FILE *file, std::int64_t base, std::int64_t size);

// The TIFF walk, for TIFF itself and the raws built on it, also those with a magic of
// their own (ORF, RW2): the header, the IFD chain, SubIFDs and the Exif IFD, and the
// data each points to. w starts at the header.
structure check_tiff(byte_window &w);

// The detail of a damaged verdict where a walk of the structure reached its bound on
// the work it does (IFDs, boxes, samples, extents, ...): no real file holds that much.
extern const char *const too_much_structure;

// Makes *s the verdict on a file that could not be read: damaged, read_failed, and the
// detail that says so.
void set_read_failed(structure *s);
// That detail, also of a part of a file that could not be read.
const char *read_failed_detail();

// The verdict as the reports print it: "whole", "truncated", "damaged",
// "not recognised", "not checked".
const char *verdict_name(verdict v);
