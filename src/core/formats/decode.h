// Decoding a JPEG to check its image data, with libjpeg (libjpeg-turbo): a recovered
// JPEG whose lower half is grey, a fragment of another file inside it, has segments
// that hold and data that does not. Builds without the decoder (Windows, the 32-bit
// test build) go by the structure alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check.h"
#include "jpeg.h"
#include "source.h"

// The memory one decode may take: enough for a 24-megapixel progressive JPEG.
constexpr std::size_t decode_memory_max = std::size_t{96} << 20;
// Pictures larger than this are checked by their structure alone.
constexpr std::uint64_t decode_pixels_max = std::uint64_t{150} << 20;

enum class decoded {
	not_tried, // no decoder in this build, or it was not asked for
	whole,     // every row decoded without a warning
	cut_short, // the data ran out: rows says how much of the picture is there
	corrupt,   // a corrupt-data warning, or an error, inside the picture
	too_large, // too large to decode within the bounds
	too_much,  // it asked for more work than a file of its size holds: the decode stopped
};

struct decode_result {
	decoded status = decoded::not_tried;
	unsigned rows = 0;   // rows of the full-size picture decoded before the data ran out
	unsigned height = 0; // of the picture
	unsigned scans = 0;  // of a progressive JPEG, the scans complete when it ran out
	bool progressive = false;
	int warning = 0;        // libjpeg's message code where corrupt
	char message[200] = {}; // and its text, as libjpeg words it
};

// True where this build has the decoder.
bool can_decode_jpeg();

// The work that the decodes of a file of size bytes may take together, in blocks of 8 x 8
// pixels decoded (a progressive JPEG's every scan counts its blocks again): some millions,
// and more with the file's size.
std::uint64_t decode_work_for(std::int64_t size);

// Decodes the length bytes at offset of src, at an eighth of its size (which still
// reads all of its data), through a source manager that reads src in blocks: the JPEG
// is never held in memory whole. It stops at the first warning that says the data is
// corrupt (nothing after it changes the outcome), and where it would take more work than
// *work, which it lowers by the work it took (nullptr: decode_work_for(length)).
decode_result decode_jpeg_at(const byte_source &src, std::int64_t offset, std::int64_t length,
                             std::uint64_t *work = nullptr);

// Refines the verdict of a JPEG file that starts at base in src by decoding it: broken
// image data makes it damaged, data that runs out truncated, and the detail says how
// much of the picture there is. Without decoding (no decoder, or not asked for), the
// detail says so.
void refine_jpeg_verdict(structure *st, const byte_source &src, std::int64_t base, bool decode);

// Sets j->rows, the rows of its picture that hold image data, and j->decode: by
// decoding where asked and possible, else by the structure (all rows where it is
// complete, none where it is not).
// A decode that needs more than the work left (*work, as decode_jpeg_at takes it) shows
// nothing.
void measure_jpeg(jpeg_found *j, const byte_source &src, std::int64_t base, bool decode,
                  std::uint64_t *work = nullptr);
