// Finding where a recovered raw file really begins, and copying it from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The first three bytes of a little-endian TIFF header: "II" and the low byte of 42;
// and the first four of a big-endian one: "MM" and 42.
constexpr unsigned char header_marker[3] = {0x49, 0x49, 0x2A};
constexpr unsigned char big_endian_marker[4] = {0x4D, 0x4D, 0x00, 0x2A};

// Which of the two markers a scan looks for.
enum class marker_kind { little_endian, big_endian };

// The bytes of a marker after its first.
constexpr std::size_t marker_tail(marker_kind kind)
{
	return kind == marker_kind::little_endian ? sizeof header_marker - 1
	                                          : sizeof big_endian_marker - 1;
}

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
	unsigned char bytes[marker_tail(marker_kind::little_endian) + trim_block_size];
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

// What find_marker returns where there is no marker.
constexpr std::int64_t no_marker = -2;

// The scan for a marker in bytes, which every search for one calls: the first k below
// candidates at which the marker of kind starts in p, or no_marker. p holds the
// candidates and the tail of a marker at the last, candidates + marker_tail(kind)
// bytes.
std::int64_t find_marker(const unsigned char *p, std::size_t candidates, marker_kind kind);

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
