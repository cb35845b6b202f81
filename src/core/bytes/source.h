// The bytes of a file as the checks read them: at any offset, from an open stream, from
// memory, or from whatever a front end provides (the page reads through a callback).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

struct byte_source {
	// Reads n bytes at offset into p. Returns the count read, fewer than n only at the
	// end of the file, or -1 on a read error.
	std::int64_t (*read)(void *ctx, std::int64_t offset, unsigned char *p, std::size_t n);
	void *ctx;
	std::int64_t size;
	const unsigned char *bytes; // the whole file, where it is in memory; else nullptr
};

// The size bytes of an open stream, read with seek_to and fread.
byte_source stream_source(std::FILE *f, std::int64_t size);

// The size bytes at data.
byte_source memory_source(const unsigned char *data, std::size_t size);

// The bytes of src from base on, size of them, through a window of its own: most reads
// of a check lie close together. Reads past the end fail without counting as errors;
// a read error (or a file shorter than its size) sets failed() for good.
class byte_window {
      public:
	byte_window(const byte_source &src, std::int64_t base, std::int64_t size);

	// Copies n bytes at pos into p; false where they are not all in the file.
	bool get(std::int64_t pos, void *p, std::size_t n);
	// The byte at pos, or -1 past the end or where it cannot be read.
	int at(std::int64_t pos);
	// The first 0xFF at or after pos, or -1 where there is none.
	std::int64_t next_ff(std::int64_t pos);
	// Where the n bytes at pos lie in memory, n at most span_max; nullptr where they are
	// not all in the file.
	const unsigned char *span(std::int64_t pos, std::size_t n);

	// Where the bytes from pos lie in memory, and in *n how many of them are at hand
	// there (at least one, at most span_max): the rest of what was read already, so that
	// a walk forward reads each block once. nullptr at the end or on a read error.
	const unsigned char *from(std::int64_t pos, std::size_t *n);
	// A window of its own on the n bytes from pos (n cut to what the file holds).
	byte_window sub(std::int64_t pos, std::int64_t n) const;

	std::int64_t size() const { return size_; }
	bool failed() const { return failed_; }
	// Bytes fetched from the source so far.
	std::int64_t fetched() const { return fetched_; }

	static constexpr std::size_t span_max = std::size_t{64} * 1024;

      private:
	bool load(std::int64_t pos, std::size_t n);

	byte_source src_;
	std::int64_t base_;
	std::int64_t size_;
	std::vector<unsigned char> buf_;
	std::int64_t start_ = 0;
	std::size_t len_ = 0;
	bool failed_ = false;
	std::int64_t fetched_ = 0;
};

// Big- and little-endian numbers in bytes.
inline std::uint16_t be16(const unsigned char *p)
{
	return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const unsigned char *p)
{
	return (std::uint32_t{be16(p)} << 16) | be16(p + 2);
}
inline std::uint64_t be64(const unsigned char *p)
{
	return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}
inline std::uint16_t le16(const unsigned char *p)
{
	return static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}
inline std::uint32_t le32(const unsigned char *p)
{
	return (std::uint32_t{le16(p + 2)} << 16) | le16(p);
}
