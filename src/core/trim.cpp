#include "trim.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#ifdef __linux__
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// One buffer serves the scan and the copy, so memory stays fixed whatever the file's
// size. The tool is single-threaded; these functions are not reentrant.
constexpr std::size_t block_size = trim_block_size;
constexpr std::size_t marker_tail = sizeof header_marker - 1;
unsigned char buffer[marker_tail + block_size];

// Bytes tested per step of the scan: enough for the compiler to vectorise the test.
constexpr std::size_t chunk_size = 256;
constexpr std::size_t not_found = static_cast<std::size_t>(-1);

int seek_to(std::FILE *stream, std::int64_t offset)
{
#ifdef _WIN32
	return _fseeki64(stream, offset, SEEK_SET);
#else
	return fseeko(stream, static_cast<off_t>(offset), SEEK_SET);
#endif
}

bool marker_at(const unsigned char *p)
{
	return p[0] == header_marker[0] && p[1] == header_marker[1] && p[2] == header_marker[2];
}

// Returns the first i with the marker in p[i .. i + 2], all below n, or not_found.
// Each chunk is tested without branches: a byte that is 0 where the marker starts and
// nonzero elsewhere, then the chunk's minimum. Dense runs of 'I' or '*' therefore cost
// no more than random bytes; only a chunk that holds a match is walked byte by byte.
std::size_t find_marker(const unsigned char *p, std::size_t n)
{
	if (n < sizeof header_marker)
		return not_found;
	const std::size_t starts = n - marker_tail;
	std::size_t i = 0;
	for (; i + chunk_size <= starts; i += chunk_size) {
		unsigned char least = 0xFF;
		for (std::size_t j = i; j < i + chunk_size; ++j) {
			const auto miss = static_cast<unsigned char>((p[j] ^ header_marker[0]) |
			                                             (p[j + 1] ^ header_marker[1]) |
			                                             (p[j + 2] ^ header_marker[2]));
			least = miss < least ? miss : least;
		}
		if (least == 0)
			break;
	}
	for (; i < starts; ++i)
		if (marker_at(p + i))
			return i;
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

} // namespace

std::int64_t find_header_offset(std::FILE *source, std::int64_t size)
{
	if (size < 4)
		return 0;
	if (seek_to(source, 0) != 0)
		return -1;
	// A marker starting at size - 4 or before lies wholly in the first size - 1 bytes.
	const std::int64_t limit = size - 1;
	std::int64_t base = 0; // stream offset of buffer[0]
	std::size_t kept = 0;  // bytes carried over from the previous block
	while (base + static_cast<std::int64_t>(kept) < limit) {
		const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
		    block_size, limit - base - static_cast<std::int64_t>(kept)));
		const std::size_t got = std::fread(buffer + kept, 1, want, source);
		if (got < want && std::ferror(source) != 0)
			return -1;
		const std::size_t n = kept + got;
		const std::size_t at = find_marker(buffer, n);
		if (at != not_found)
			return base + static_cast<std::int64_t>(at);
		if (got < want)
			return 0; // the stream is shorter than size; the rest reads as zero
		// The last two bytes may begin a marker that ends in the next block.
		const std::size_t carry = std::min(n, marker_tail);
		std::memmove(buffer, buffer + n - carry, carry);
		base += static_cast<std::int64_t>(n - carry);
		kept = carry;
	}
	return 0;
}

int copy_blocks(std::FILE *source, std::FILE *target, std::int64_t offset)
{
	if (seek_to(source, offset) != 0)
		return copy_read_failed;
	for (;;) {
		const std::size_t got = std::fread(buffer, 1, block_size, source);
		if (got > 0 && std::fwrite(buffer, 1, got, target) != got)
			return copy_write_failed;
		if (got < block_size)
			return std::ferror(source) != 0 ? copy_read_failed : copy_done;
	}
}

int copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset)
{
#ifdef __linux__
	if (copy_in_kernel(source, target, &offset) != copy_done)
		return copy_write_failed;
#endif
	return copy_blocks(source, target, offset);
}
