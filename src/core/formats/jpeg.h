// The JPEG segment walk: where a JPEG ends, and whether its segments hold together.
// Both the check of JPEG files and the search for a raw file's preview use it.
#pragma once

#include <cstdint>
#include <vector>

#include "check.h"
#include "source.h"

// A JPEG inside a file.
struct jpeg_found {
	std::int64_t offset = 0; // of its start-of-image marker
	std::int64_t length = 0; // to the end of its end-of-image marker, or of the file
	unsigned width = 0;      // from its SOF header
	unsigned height = 0;
	bool complete = false;     // it ends with its end-of-image marker
	bool by_structure = false; // found through the file's structure, not by scanning
	bool has_image = false;    // a baseline or progressive frame and a scan were reached
	// Set by measure_jpeg (decode.h): the rows of the picture that hold image data, and
	// whether a decode confirmed them.
	unsigned rows = 0;
	bool decoded = false;  // decoded to its end without a warning
	bool measured = false; // rows come from a decode, not from the structure alone
};

// No camera makes a side longer than this: a JPEG that claims one is not a photo.
constexpr unsigned jpeg_max_side = 65000;

// How a walk ended.
enum class jpeg_end {
	complete,  // at its end-of-image marker
	cut_short, // the file ends inside it
	broken,    // a segment that does not hold, or no baseline or progressive frame
};

// Walks the JPEG that starts at offset in w: its segments, and the entropy-coded data
// after each start of scan, to the end-of-image marker. *out says where it is and its
// size; *stop is where the walk stopped. Only a baseline or progressive frame (SOF0,
// SOF1 or SOF2: no lossless one, such as the raw data of a CR2) holds; out->has_image
// says whether the walk reached its image data.
// Where pieces is given, it gets the spans of the application segments (APP0 to APP15)
// that the walk passed, each followed by a segment that holds or by the file's end.
jpeg_end walk_jpeg_at(byte_window &w, std::int64_t offset, jpeg_found *out, std::int64_t *stop,
                      std::vector<image_block> *pieces = nullptr);

// The check of a JPEG file that starts at the start of w.
structure check_jpeg(byte_window &w);
