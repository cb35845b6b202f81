/*
 * Serves reads at any offset of a file, from a stream or from memory, through a bounded window. A
 * byte_window checks each request against its own size, then either points straight into memory or
 * refills one buffer of up to span_max bytes through the source's read callback. Lookups go
 * through span and load, so one failed fetch makes the later ones fail too. A pointer into the
 * buffer holds only until the next refill.
 */
#include "source.h"

#include <algorithm>
#include <cstring>

#include "files.h"

namespace {

std::int64_t read_stream(void *ctx, std::int64_t offset, unsigned char *p, std::size_t n)
{
	auto *f = static_cast<std::FILE *>(ctx);
	// Seeking before each read lets several windows share one stream, whose position another may
	// have moved.
	if (seek_to(f, offset) != 0)
		return -1;
	const std::size_t got = std::fread(p, 1, n, f);
	if (got < n && std::ferror(f) != 0)
		return -1;
	return static_cast<std::int64_t>(got);
}

std::int64_t read_memory(void *ctx, std::int64_t offset, unsigned char *p, std::size_t n)
{
	std::memcpy(p, static_cast<const unsigned char *>(ctx) + offset, n);
	return static_cast<std::int64_t>(n);
}

} // namespace

byte_source stream_source(std::FILE *f, std::int64_t size)
{
	return {read_stream, f, size, nullptr};
}

byte_source memory_source(const unsigned char *data, std::size_t size)
{
	// Reads stay inside size: read_memory never sees an offset past it.
	return {read_memory, const_cast<unsigned char *>(data), static_cast<std::int64_t>(size),
	        data};
}

byte_window::byte_window(const byte_source &src, std::int64_t base, std::int64_t size)
    : src_(src), base_(base), size_(std::max<std::int64_t>(size, 0))
{
}

byte_window byte_window::sub(std::int64_t pos, std::int64_t n) const
{
	// Out-of-range requests are cut, not refused: in a window of 100 bytes, pos 90 and n 50 give
	// the last 10.
	pos = std::clamp<std::int64_t>(pos, 0, size_);
	return byte_window(src_, base_ + pos, std::min(n, size_ - pos));
}

bool byte_window::load(std::int64_t pos, std::size_t n)
{
	if (failed_ || pos < 0 || pos > size_ || static_cast<std::int64_t>(n) > size_ - pos)
		return false;
	if (src_.bytes != nullptr)
		return true;
	if (pos >= start_ &&
	    pos + static_cast<std::int64_t>(n) <= start_ + static_cast<std::int64_t>(len_))
		return true;
	if (buf_.empty())
		buf_.resize(static_cast<std::size_t>(
		    std::clamp<std::int64_t>(size_, 1, static_cast<std::int64_t>(span_max))));
	// The block starts at pos and reaches as far as the buffer or the window allows, which covers
	// n because span caps it at span_max.
	const auto want = static_cast<std::size_t>(
	    std::min<std::int64_t>(static_cast<std::int64_t>(buf_.size()), size_ - pos));
	const std::int64_t got = src_.read(src_.ctx, base_ + pos, buf_.data(), want);
	fetched_ += std::max<std::int64_t>(got, 0);
	if (got != static_cast<std::int64_t>(want)) {
		failed_ = true; // a read error, or a file shorter than it was said to be
		// The failed read may have overwritten part of the buffer, so its old contents no longer
		// count.
		len_ = 0;
		return false;
	}
	start_ = pos;
	len_ = want;
	return true;
}

const unsigned char *byte_window::span(std::int64_t pos, std::size_t n)
{
	if (n > span_max || !load(pos, n))
		return nullptr;
	if (src_.bytes != nullptr)
		return src_.bytes + base_ + pos;
	return buf_.data() + (pos - start_);
}

bool byte_window::get(std::int64_t pos, void *p, std::size_t n)
{
	auto *out = static_cast<unsigned char *>(p);
	while (n > 0) {
		const std::size_t part = std::min(n, span_max);
		const unsigned char *s = span(pos, part);
		if (s == nullptr)
			return false;
		std::memcpy(out, s, part);
		out += part;
		pos += static_cast<std::int64_t>(part);
		n -= part;
	}
	return true;
}

int byte_window::at(std::int64_t pos)
{
	const unsigned char *s = span(pos, 1);
	return s == nullptr ? -1 : *s;
}

const unsigned char *byte_window::from(std::int64_t pos, std::size_t *n)
{
	if (pos < 0 || pos >= size_)
		return nullptr;
	std::int64_t left =
	    std::min<std::int64_t>(size_ - pos, static_cast<std::int64_t>(span_max));
	// Cut to what is buffered, or span would fetch again bytes already held: with 65536 bytes from
	// 0 in the buffer, pos 65000 yields 536.
	if (src_.bytes == nullptr && pos >= start_ &&
	    pos < start_ + static_cast<std::int64_t>(len_))
		left = start_ + static_cast<std::int64_t>(len_) - pos;
	*n = static_cast<std::size_t>(left);
	return span(pos, *n);
}

std::int64_t byte_window::next_ff(std::int64_t pos)
{
	while (pos >= 0 && pos < size_) {
		std::size_t n = 0;
		const unsigned char *s = from(pos, &n);
		// A read error gives -1 just as a missing 0xFF does; failed() tells the two apart.
		if (s == nullptr)
			return -1;
		const void *hit = std::memchr(s, 0xFF, n);
		if (hit != nullptr)
			return pos + (static_cast<const unsigned char *>(hit) - s);
		pos += static_cast<std::int64_t>(n);
	}
	return -1;
}
