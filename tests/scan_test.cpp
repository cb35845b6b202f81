// The header scan: a table of the cases that matter and a differential check against
// the per-candidate reference on generated inputs.
#include <cstdio>
#include <random>

#include "reference.h"
#include "support.h"
#include "trim.h"

namespace {

constexpr std::size_t B = trim_block_size;

using scan_function = std::int64_t (*)(std::FILE *, std::int64_t);

// What find scans in a real file holding data, given size; -2 if there is no file.
std::int64_t scan(const bytes &data, std::int64_t size, scan_function find = find_header_offset)
{
	std::FILE *f = stream_of(data);
	if (f == nullptr)
		return -2;
	const std::int64_t r = find(f, size);
	std::fclose(f);
	return r;
}

std::int64_t scan(const bytes &data)
{
	return scan(data, static_cast<std::int64_t>(data.size()));
}

std::int64_t scan_reference(const bytes &data)
{
	return scan(data, static_cast<std::int64_t>(data.size()), reference::find_header_offset);
}

// n zero bytes with the marker at at, when at < n.
bytes zeros_with_marker(std::size_t n, std::size_t at)
{
	return with_marker_at(bytes(n, 0), at);
}

struct scan_case {
	const char *what;
	bytes data;
	std::int64_t expected;
};

TEST(FindHeaderOffset, Table)
{
	const scan_case cases[] = {
	    {"empty", {}, 0},
	    {"one byte", text("I"), 0},
	    {"the marker alone has no candidate", text("II*"), 0},
	    {"marker at 0 in four bytes", {0x49, 0x49, 0x2A, 0x00}, 0},
	    {"marker in the last three of four bytes", {0x00, 0x49, 0x49, 0x2A}, 0},
	    {"III* then a byte", text("III*x"), 1},
	    {"IIII* then a byte", text("IIII*x"), 2},
	    {"marker with one byte after it", text("xII*y"), 1},
	    {"marker in the last three bytes", text("abcdefgII*"), 0},
	    {"II at the very end", text("abcdefgII"), 0},
	    {"I* is not the marker", text("abI*cd*II"), 0},
	    {"no marker at all", text("no marker in here at all"), 0},
	    {"a stray marker in the garbage wins", text("xxII*yyyyII*\0more"), 2},
	    {"big-endian header is not recognised", {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00}, 0},
	    {"zero byte inside", {0x49, 0x00, 0x49, 0x2A, 0x00}, 0},
	    {"512 bytes of garbage", concat(repeated(0xFF, 512), text("II*\0CR")), 512},
	    {"only I", repeated(0x49, 3 * B + 7), 0},
	    {"only *", repeated(0x2A, 3 * B + 7), 0},
	    {"II repeated",
	     [] {
		     bytes d;
		     for (std::size_t i = 0; i < B + 100; ++i)
			     d.push_back(i % 3 == 2 ? 0x00 : 0x49);
		     return d;
	     }(),
	     0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(scan(c.data), c.expected);
	}
}

TEST(FindHeaderOffset, MarkerAcrossEveryBlockBoundary)
{
	for (std::size_t boundary : {B, 2 * B, 3 * B}) {
		for (std::size_t back = 0; back <= 3; ++back) {
			const std::size_t at = boundary - back;
			SCOPED_TRACE("marker at " + std::to_string(at));
			EXPECT_EQ(scan(zeros_with_marker(3 * B + 10, at)),
			          static_cast<std::int64_t>(at));
		}
	}
	// The last candidate sits just before a boundary and the file ends right after.
	EXPECT_EQ(scan(zeros_with_marker(B + 2, B - 2)), static_cast<std::int64_t>(B - 2));
	EXPECT_EQ(scan(zeros_with_marker(B + 1, B - 2)), 0);
}

TEST(FindHeaderOffset, SizeBoundsTheCandidates)
{
	const bytes d = zeros_with_marker(100, 50);
	EXPECT_EQ(scan(d, 54), 50) << "the last candidate is size - 4";
	EXPECT_EQ(scan(d, 53), 0) << "a marker in the last three bytes of size is not seen";
	// A file that shrank after its size was taken: what is missing reads as zero.
	EXPECT_EQ(scan(d, 1'000'000), 50);
	EXPECT_EQ(scan(bytes(100, 0), 1'000'000), 0);
}

// Inputs rich in letter (0x49 unless given), 0x2A and 0x00, so that near-misses and
// runs are common.
bytes rich(std::size_t n, std::mt19937 &gen, unsigned char letter = 0x49)
{
	bytes d(n);
	for (auto &b : d) {
		const auto r = gen() % 100;
		b = r < 40   ? letter
		    : r < 65 ? 0x2A
		    : r < 85 ? 0x00
		             : static_cast<unsigned char>(gen());
	}
	return d;
}

// Breaks every marker, then plants one at at (none when at >= n).
bytes rich_with_one_marker(std::size_t n, std::size_t at, std::mt19937 &gen)
{
	return with_marker_at(without_marker(rich(n, gen)), at);
}

TEST(FindHeaderOffset, AgreesWithReferenceOnSmallInputs)
{
	std::mt19937 gen(1);
	for (std::size_t n = 0; n <= 300; ++n) {
		for (int round = 0; round < 8; ++round) {
			const bytes d = round < 4 ? rich(n, gen)
			                          : rich_with_one_marker(n, gen() % (n + 4), gen);
			ASSERT_EQ(scan(d), scan_reference(d)) << "size " << n << " round " << round;
		}
	}
}

TEST(FindHeaderOffset, AgreesWithReferenceAroundTheBlockSize)
{
	std::mt19937 gen(2);
	for (std::size_t n : {B - 2, B + 1, B + 3, 2 * B - 1, 2 * B + 2}) {
		// No marker; one near the start, the end and each boundary; one at random.
		std::vector<std::size_t> spots = {n, 0, n - 4, n - 3, gen() % n};
		for (std::size_t boundary = B; boundary < n + 3; boundary += B)
			for (std::size_t back = 0; back <= 4; ++back)
				spots.push_back(boundary - back);
		for (std::size_t at : spots) {
			const bytes d = rich_with_one_marker(n, at, gen);
			ASSERT_EQ(scan(d), scan_reference(d))
			    << "size " << n << " marker at " << at;
		}
	}
}

} // namespace

namespace {

// The first marker of kind at from or after in data, by the plain definition, or
// no_marker.
std::int64_t next_by_definition(const bytes &d, std::size_t from,
                                marker_kind kind = marker_kind::little_endian)
{
	const bytes m = kind == marker_kind::little_endian ? text("II*") : text("MM\0*");
	for (std::size_t k = from; k + 4 <= d.size(); ++k)
		if (std::equal(m.begin(), m.end(), d.begin() + static_cast<std::ptrdiff_t>(k)))
			return static_cast<std::int64_t>(k);
	return no_marker;
}

// The scan over bytes finds each marker of either kind in turn, also where markers and
// their stars crowd together, and none that runs past the bytes it is given.
TEST(FindMarker, FindsEveryMarkerOfEitherKindInTurn)
{
	std::mt19937 gen(3);
	for (const marker_kind kind : {marker_kind::little_endian, marker_kind::big_endian}) {
		const unsigned char letter = kind == marker_kind::little_endian ? 'I' : 'M';
		for (std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{300}, B + 3}) {
			const bytes d = rich(n, gen, letter);
			// Walks from marker to marker, as the search for a later cut does.
			for (std::size_t from = 0, i = 0; i < 50; ++i) {
				const std::int64_t want = next_by_definition(d, from, kind);
				const std::int64_t got =
				    from + 4 > n ? no_marker
				                 : find_marker(d.data() + from, n - 3 - from, kind);
				ASSERT_EQ(got == no_marker ? got
				                           : got + static_cast<std::int64_t>(from),
				          want)
				    << "size " << n << " from " << from;
				if (want == no_marker)
					break;
				from = static_cast<std::size_t>(want) + 1 + gen() % 3;
			}
		}
	}
}

// The two steps of the single-file program, at every size about the block's: the scan
// finds the first marker (0 where there is none), and the copy writes the file from it.
TEST(FindHeaderOffset, ThenCopyTailWritesTheFileFromTheFirstMarker)
{
	std::mt19937 gen(4);
	trim_buffer buf;
	for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{300},
	                      B - 1, B + 2, 2 * B + 5}) {
		for (std::size_t at : {n, std::size_t{0}, std::size_t{1}, n / 2, n - 4, n - 3}) {
			if (at > n)
				continue;
			SCOPED_TRACE("size " + std::to_string(n) + " marker at " +
			             std::to_string(at));
			const bytes d = rich_with_one_marker(n, at, gen);
			const std::int64_t first = next_by_definition(d, 0);
			std::FILE *source = stream_of(d);
			std::FILE *target = std::tmpfile();
			const std::int64_t offset =
			    find_header_offset(source, static_cast<std::int64_t>(n), &buf);
			EXPECT_EQ(offset, first == no_marker ? 0 : first);
			EXPECT_EQ(copy_tail(source, target, offset, &buf), copy_done);
			EXPECT_EQ(contents(target),
			          bytes(d.begin() + static_cast<std::ptrdiff_t>(offset), d.end()));
			std::fclose(source);
			std::fclose(target);
		}
	}
}

} // namespace
