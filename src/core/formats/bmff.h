// The ISO base media file format's check (CR3, HEIF, AVIF, MP4, QuickTime).
#pragma once

#include <cstddef>

#include "check.h"
#include "source.h"

// True where p begins a box that a file of the family may start with: ftyp, or for an
// old QuickTime file moov, mdat, wide, free or skip.
bool bmff_starts(const unsigned char *p, std::size_t n);

structure check_bmff(byte_window &w);
