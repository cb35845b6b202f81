// Finding where a recovered CR2 file really begins, and copying it from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The first three bytes of a little-endian TIFF header: "II" and the low byte of 42.
constexpr unsigned char header_marker[3] = {0x49, 0x49, 0x2A};

// The scan and the copy move the source through one buffer of this many bytes. The
// fuzzer builds with a small one, so that short inputs cross many block boundaries.
#ifndef CR2TRIM_BLOCK_SIZE
#define CR2TRIM_BLOCK_SIZE (std::size_t{256} * 1024)
#endif
constexpr std::size_t trim_block_size = CR2TRIM_BLOCK_SIZE;

// Results of copy_tail.
constexpr int copy_done = 0;
constexpr int copy_read_failed = 1;
constexpr int copy_write_failed = 2;

// Returns the first offset k in 0 .. size - 4 at which the header marker starts in
// source, 0 when there is none (or size < 4), or -1 when the source cannot be
// positioned or read. A marker in the last three bytes is not looked at. Bytes past
// a stream that is shorter than size count as zero. Leaves source anywhere.
std::int64_t find_header_offset(std::FILE *source, std::int64_t size);

// Writes every byte of source from offset to its real end into target, in order.
// Returns copy_done, copy_read_failed (positioning or reading source failed) or
// copy_write_failed (a write to target failed). Neither flushes nor closes.
// Where the system can copy between files by itself (copy_file_range on Linux), it
// does, and copy_blocks reads on from where it stopped to the real end; elsewhere this
// is copy_blocks.
int copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset);

// The portable copy: fixed blocks through the streams. Same contract as copy_tail.
int copy_blocks(std::FILE *source, std::FILE *target, std::int64_t offset);
