// The structure check: reads the TIFF structure of a raw file (CR2, NEF, DNG or any
// TIFF, in either byte order) and says whether all of it lies inside the file.
//
// It reads hostile bytes: every offset and count is checked against the file's size
// in 64-bit arithmetic before anything is read, the walk is bounded, and loops are
// caught. "Whole" means that the structure is complete, not that every pixel is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class verdict {
	whole,     // every structure it reaches lies inside the file
	truncated, // header and IFD0 are sound, but something they lead to runs past the end
	damaged,   // the header, the CR2 signature or IFD0 is unsound: not the file's start
	not_tiff,  // no TIFF header at all
};

// An image that an IFD holds in one piece: a single strip, or a JPEG (where raw files
// keep their previews). Its offset lies inside the file; its length may not.
struct image_block {
	std::int64_t offset;
	std::int64_t length;
};

struct structure {
	verdict result;
	std::string format; // "CR2", "NEF", "DNG", "TIFF", with " (big-endian)" where so
	std::string detail; // what was found wrong, or a summary of a whole file
	bool read_failed;   // the file could not be read: the verdict means nothing
	std::vector<image_block> images = {}; // in the order the walk met them
};

// Checks the TIFF structure that starts at byte base of file and runs for size bytes
// (to the file's end). Leaves file anywhere.
structure check_structure(std::FILE *file, std::int64_t base, std::int64_t size);

// The same for the size bytes at data, a file held in memory.
structure check_structure_in(const unsigned char *data, std::size_t size);

// The verdict as the reports print it: "whole", "truncated", "damaged", "not TIFF".
const char *verdict_name(verdict v);
