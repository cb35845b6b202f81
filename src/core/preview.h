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
#include "jpeg.h"
#include "source.h"

// Walks the JPEG that starts at offset in file (size bytes long): its segments, and
// the entropy-coded data after each start of scan, to the end-of-image marker. True
// for a baseline or progressive JPEG (SOF0, SOF1 or SOF2: no lossless one, such as the
// raw data of a CR2) whose segments hold together, also where the file ends inside it;
// *out then says where it is, its size, and whether it is complete. *stop is where the
// walk stopped, true or false.
bool walk_jpeg(std::FILE *file, std::int64_t offset, std::int64_t size, jpeg_found *out,
               std::int64_t *stop);

// Finds the best viewable JPEG in the size bytes of file from base, whose structure
// st is (offsets in st and in *best count from base): through
// the images of the structure where they are JPEGs; else, where there is none (or the
// structure is damaged), by scanning the file for start-of-image markers. The best
// has the largest width times height; between equal sizes a complete one wins. False
// where there is none.
bool find_preview(std::FILE *file, std::int64_t base, std::int64_t size, const structure &st,
                  jpeg_found *best);
// The same for the bytes of src from base on.
bool find_preview_in(const byte_source &src, std::int64_t base, const structure &st,
                     jpeg_found *best);

// True where this build decodes JPEGs (with libjpeg-turbo) to check them.
bool can_decode_jpeg();

// Decodes j, at base + j->offset in file, at 1/8 of its size, which still reads all of
// its data, and sets j->decoded. False where it cannot be read or is not a JPEG that
// it can decode at all.
bool decode_jpeg(std::FILE *file, std::int64_t base, jpeg_found *j);
