#include "trim.h"

#include "files.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#ifdef __linux__
#include <cerrno>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t block_size = trim_block_size;

// Bytes tested per step of the scan: enough for the compiler to vectorise the test.
constexpr std::size_t chunk_size = 256;
constexpr std::size_t not_found = static_cast<std::size_t>(-1);

// True where the marker m stands at p.
template <std::size_t L>
bool marker_at(const unsigned char *p, const unsigned char (&m)[L])
{
	for (std::size_t i = 0; i < L; ++i)
		if (p[i] != m[i])
			return false;
	return true;
}

// Returns the first i in from .. end - 1 with the marker m at p + i, or not_found. Each
// chunk is tested without branches: a byte that is 0 where the marker starts and
// nonzero elsewhere, then the chunk's minimum; only a chunk that holds a match is
// walked byte by byte.
template <std::size_t L>
std::size_t find_in_chunks(const unsigned char *p, std::size_t from, std::size_t end,
                           const unsigned char (&m)[L])
{
	std::size_t i = from;
	for (; i + chunk_size <= end; i += chunk_size) {
		unsigned char least = 0xFF;
		for (std::size_t j = i; j < i + chunk_size; ++j) {
			unsigned miss = 0;
			for (std::size_t k = 0; k < L; ++k)
				miss |= static_cast<unsigned>(p[j + k] ^ m[k]);
			const auto byte = static_cast<unsigned char>(miss);
			least = byte < least ? byte : least;
		}
		if (least == 0)
			break;
	}
	for (; i < end; ++i)
		if (marker_at(p + i, m))
			return i;
	return not_found;
}

// Stars this close together, this many times in a row, make the chunk test cheaper
// than a search for each star; it then takes the next dense_span bytes.
constexpr std::size_t dense_gap = 16;
constexpr int dense_run = 32;
constexpr std::size_t dense_span = 64 * chunk_size;

// Returns the first i below starts with the marker m at p + i, or not_found. memchr
// finds each '*' that ends a marker (the rarest of its bytes in most data, and memchr
// the fastest search there is), and the bytes before it are compared. Where the stars
// crowd together (a run of '*'), the chunk test takes over, so that no input costs
// much more than random bytes.
template <std::size_t L>
std::size_t find_marker_of(const unsigned char *p, std::size_t starts, const unsigned char (&m)[L])
{
	constexpr std::size_t tail = L - 1;
	std::size_t i = 0; // the next candidate
	int crowded = 0;
	while (i < starts) {
		if (crowded >= dense_run) {
			const std::size_t end = std::min(starts, i + dense_span);
			const std::size_t at = find_in_chunks(p, i, end, m);
			if (at != not_found)
				return at;
			i = end;
			crowded = 0;
			continue;
		}
		const void *hit = std::memchr(p + i + tail, m[tail], starts - i);
		if (hit == nullptr)
			return not_found;
		const auto k =
		    static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - p) - tail;
		if (marker_at(p + k, m))
			return k;
		crowded = k - i < dense_gap ? crowded + 1 : 0;
		i = k + 1;
	}
	return not_found;
}

#ifdef __linux__
// Bytes asked of one copy_file_range call; it may move fewer.
constexpr std::size_t kernel_chunk = std::size_t{1} << 30;

// Moves what it can of source from *offset into target inside the kernel, as cp
// does, and leaves *offset where the source stopped and target where its output
// stopped. Returns copy_done, or copy_write_failed when target cannot be set to where
// the kernel stopped. The block copy always goes on from there: the kernel may refuse
// (another file system, a device, a cookie stream) or fail, and some kernels report
// the end of /proc and /sys files at once, so only a read can tell where the end is.
int copy_in_kernel(std::FILE *source, std::FILE *target, std::int64_t *offset)
{
	const int in = fileno(source);
	const int out = fileno(target);
	if (in < 0 || out < 0 || std::fflush(target) != 0)
		return copy_done;
	const off_t start = ftello(target);
	if (start < 0)
		return copy_done;
	loff_t in_pos = *offset;
	loff_t out_pos = start;
	ssize_t n;
	do
		n = copy_file_range(in, &in_pos, out, &out_pos, kernel_chunk, 0);
	while (n > 0 || (n < 0 && errno == EINTR));
	if (out_pos != start && fseeko(target, out_pos, SEEK_SET) != 0)
		return copy_write_failed;
	*offset = in_pos;
	return copy_done;
}
#endif

// A buffer of its own, for the calls that are not given one.
std::unique_ptr<trim_buffer> own_buffer()
{
	return std::unique_ptr<trim_buffer>(new (std::nothrow) trim_buffer);
}

constexpr std::int64_t read_error = -1;
constexpr std::size_t ii_tail = marker_tail(marker_kind::little_endian);

// The scan of source for the first "II*" at 0 .. size - 4. Returns the marker's offset,
// no_marker or read_error.
std::int64_t scan(std::FILE *source, std::int64_t size, trim_buffer *buf)
{
	if (size < 4)
		return no_marker;
	if (seek_to(source, 0) != 0)
		return read_error;
	unsigned char *const p = buf->bytes;
	// A marker starting at size - 4 or before lies wholly in the first size - 1 bytes.
	const std::int64_t limit = size - 1;
	std::int64_t base = 0; // stream offset of p[0]
	std::size_t kept = 0;  // bytes carried over from the previous block
	while (base + static_cast<std::int64_t>(kept) < limit) {
		const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
		    block_size, limit - base - static_cast<std::int64_t>(kept)));
		const std::size_t got = std::fread(p + kept, 1, want, source);
		if (got < want && std::ferror(source) != 0)
			return read_error;
		const std::size_t n = kept + got;
		const std::int64_t at =
		    n > ii_tail ? find_marker(p, n - ii_tail, marker_kind::little_endian)
		                : no_marker;
		if (at != no_marker)
			return base + at;
		if (got < want)
			return no_marker; // the stream is shorter than size; the rest reads as zero
		// The last two bytes may begin a marker that ends in the next block.
		const std::size_t carry = std::min(n, ii_tail);
		std::memmove(p, p + n - carry, carry);
		base += static_cast<std::int64_t>(n - carry);
		kept = carry;
	}
	return no_marker;
}

} // namespace

std::int64_t find_marker(const unsigned char *p, std::size_t candidates, marker_kind kind)
{
	const std::size_t at = kind == marker_kind::little_endian
	                           ? find_marker_of(p, candidates, header_marker)
	                           : find_marker_of(p, candidates, big_endian_marker);
	return at == not_found ? no_marker : static_cast<std::int64_t>(at);
}

std::int64_t find_header_offset(std::FILE *source, std::int64_t size, trim_buffer *buf)
{
	const std::int64_t at = scan(source, size, buf);
	return at == no_marker ? 0 : at;
}

std::int64_t find_header_offset(std::FILE *source, std::int64_t size)
{
	const auto buf = own_buffer();
	return buf != nullptr ? find_header_offset(source, size, buf.get()) : read_error;
}

int copy_blocks(std::FILE *source, std::FILE *target, std::int64_t offset, trim_buffer *buf)
{
	if (seek_to(source, offset) != 0)
		return copy_read_failed;
	for (;;) {
		const std::size_t got = std::fread(buf->bytes, 1, block_size, source);
		if (got > 0 && std::fwrite(buf->bytes, 1, got, target) != got)
			return copy_write_failed;
		if (got < block_size)
			return std::ferror(source) != 0 ? copy_read_failed : copy_done;
	}
}

int copy_blocks(std::FILE *source, std::FILE *target, std::int64_t offset)
{
	const auto buf = own_buffer();
	return buf != nullptr ? copy_blocks(source, target, offset, buf.get()) : copy_read_failed;
}

int copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset, trim_buffer *buf)
{
#ifdef __linux__
	if (copy_in_kernel(source, target, &offset) != copy_done)
		return copy_write_failed;
#endif
	return copy_blocks(source, target, offset, buf);
}

int copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset)
{
	const auto buf = own_buffer();
	return buf != nullptr ? copy_tail(source, target, offset, buf.get()) : copy_read_failed;
}
