// Hostile files made in code: each holds together as its format, yet claims far more
// work than its size can carry (IFDs, tracks, item extents, previews, scans), as files
// built to stall a checker do. The knobs set how large each is.
#pragma once

#include <cstdint>

#include "tiff_maker.h"

// A gray JPEG of width x height pixels (multiples of 8), every block flat. Baseline
// where ac_scans is 0, a restart marker after every block (a marker every third byte,
// to walk); else progressive:
// its DC scan, then ac_scans scans of coefficient 1 again and again (a sequence libjpeg
// accepts), the first of them inconsistent where asked.
bytes gray_jpeg(unsigned width, unsigned height, int ac_scans = 0, bool inconsistent = false);

// A big-endian TIFF of 14 KB whose IFDs overlap: each of its entries SubIFDs entries
// points at one shared array of 64 offsets, of IFDs that are the same bytes again.
bytes overlapping_sub_ifds();

// A movie of tracks tracks after an mdat of payload: each track one chunk at the
// payload's start, of samples samples of sample_size bytes each, all in one chunk. With
// brand "crx " and canon, a CR3 (Canon's box in moov: each track's sample is a preview
// candidate).
bytes many_tracks(const char *brand, const bytes &payload, unsigned tracks,
                  std::uint32_t sample_size, std::uint32_t samples, bool canon);

// A HEIF whose item locations have fields of no bytes: items items, each of 65535
// extents that take no room.
bytes empty_extents(std::uint32_t items);

// A big-endian NEF: IFD0 (Make, SubIFDs) and copies SubIFDs, each naming a JPEG: its own
// copy of jpeg, or where shared the same one.
bytes nef_of_jpegs(const bytes &jpeg, unsigned copies, bool shared);
