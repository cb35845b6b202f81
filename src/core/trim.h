// Finding where a recovered raw file really begins, and copying it from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The first three bytes of a little-endian TIFF header: "II" and the low byte of 42.
constexpr unsigned char header_marker[3] = {0x49, 0x49, 0x2A};

// The scan and the copy move the source through a buffer of this many bytes. The
// fuzzer builds with a small one, so that short inputs cross many block boundaries.
#ifndef CR2TRIM_BLOCK_SIZE
#define CR2TRIM_BLOCK_SIZE (std::size_t{256} * 1024)
#endif
constexpr std::size_t trim_block_size = CR2TRIM_BLOCK_SIZE;

// The caller's buffer for the scan and the copy: memory stays fixed whatever the
// file's size, and callers that each own one can run at once, on other threads.
struct trim_buffer {
	// Two bytes carried from the block before, where a marker may begin.
	unsigned char bytes[sizeof header_marker - 1 + trim_block_size];
};

// Results of the copies.
constexpr int copy_done = 0;
constexpr int copy_read_failed = 1;
constexpr int copy_write_failed = 2;

// Returns the first offset k in 0 .. size - 4 at which the header marker starts in
// source, 0 when there is none (or size < 4), or -1 when the source cannot be
// positioned or read. A marker in the last three bytes is not looked at. Bytes past
// a stream that is shorter than size count as zero. Leaves source anywhere.
std::int64_t find_header_offset(std::FILE *source, std::int64_t size, trim_buffer *buf);
// The same with a buffer of its own; -1 also where there is no memory for it.
std::int64_t find_header_offset(std::FILE *source, std::int64_t size);

// What find_next_marker returns where no marker is left.
constexpr std::int64_t no_marker = -2;

// Returns the first offset k in from .. size - 4 at which the marker starts, no_marker
// where there is none, or -1 on a read error.
std::int64_t find_next_marker(std::FILE *source, std::int64_t from, std::int64_t size,
                              trim_buffer *buf);

// The same for a file of size bytes held in memory at data.
std::int64_t find_marker_in(const unsigned char *data, std::size_t size, std::size_t from);

// Writes every byte of source from offset to its real end into target, in order.
// Returns copy_done, copy_read_failed (positioning or reading source failed) or
// copy_write_failed (a write to target failed). Neither flushes nor closes.
// Where the system can copy between files by itself (copy_file_range on Linux), it
// does, and copy_blocks reads on from where it stopped to the real end; elsewhere this
// is copy_blocks.
int copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset, trim_buffer *buf);
int copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset);

// The portable copy: fixed blocks through the streams. Same contract as copy_tail.
int copy_blocks(std::FILE *source, std::FILE *target, std::int64_t offset, trim_buffer *buf);
int copy_blocks(std::FILE *source, std::FILE *target, std::int64_t offset);
