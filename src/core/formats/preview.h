// The embedded JPEG of a raw file: found through its TIFF structure or by walking the
// JPEG segments of what a scan for start-of-image markers finds, and checked by
// decoding it. When the raw data of a recovered file is lost, its preview often is not.
//
// Every offset and length is checked against the file's size; the walk never reads
// past the file and its work grows only with the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "check.h"
#include "decode.h"
#include "jpeg.h"
#include "source.h"

// Finds the best viewable JPEG in the bytes of src from base on, whose structure
// st is (offsets in st and in *best count from base): through the images of the
// structure where they are JPEGs; else, where there is none (or the structure is
// damaged), by scanning for start-of-image markers (only up to the end of a whole
// structure: what follows is another file's). The best shows the most of its picture:
// width times the rows that hold data, which for a JPEG cut short only a decode tells
// (with decode, where the build has the decoder; else a partial one counts none). False
// where there is none.
bool find_preview_in(const byte_source &src, std::int64_t base, const structure &st,
                     jpeg_found *best, bool decode = true);

// The preview that the front ends save for a raw file.
struct preview_choice {
	bool found = false;
	jpeg_found jpeg;
	bool complete = false; // it ends with its end-of-image marker (and decodes, where it was)
	unsigned rows = 0;     // of a partial one, the rows its decode showed; 0 where unknown
};

// The preview of the raw file from base in src, whose structure st is: the best JPEG,
// unless its decode shows nothing of its picture.
preview_choice choose_preview(const byte_source &src, std::int64_t base, const structure &st,
                              bool decode);
