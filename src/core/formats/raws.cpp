#include "raws.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jpeg.h"

namespace {

// A block that a directory points to: inside the file, or where it runs past the end.
struct blocks {
	explicit blocks(byte_window &window) : w(window) {}
	byte_window &w;
	std::string truncated;
	std::int64_t end = 0;

	// False where the block runs past the end.
	bool inside(std::uint64_t at, std::uint64_t length, const std::string &what)
	{
		const auto size = static_cast<std::uint64_t>(w.size());
		if (at > size || length > size - at) {
			if (truncated.empty())
				truncated = what + " (bytes " + std::to_string(at) + " to " +
				            std::to_string(at + length) +
				            ") runs past the end at " + std::to_string(size);
			return false;
		}
		end = std::max(end, static_cast<std::int64_t>(at + length));
		return true;
	}
};

// The verdict of a walk that found b, and damaged where not empty: the format is the
// row's, as the table names it.
structure verdict_of(const byte_window &w, const blocks &b, std::string damaged,
                     const std::string &whole)
{
	structure s;
	s.end = b.end;
	s.sound_start = true;
	if (w.failed()) {
		set_read_failed(&s);
	} else if (!damaged.empty()) {
		s.result = verdict::damaged;
		s.detail = std::move(damaged);
	} else if (!b.truncated.empty()) {
		s.result = verdict::truncated;
		s.detail = b.truncated;
		s.end = w.size(); // a structure cut short ends where the file does
	} else {
		s.result = verdict::whole;
		s.detail = whole;
	}
	return s;
}

// A file cut inside its header: its magic, which the format table found, holds.
structure cut_in_header(const byte_window &w)
{
	structure s;
	s.result = verdict::truncated;
	s.detail = "the file ends inside its header";
	s.sound_start = true;
	s.end = w.size();
	if (w.failed())
		set_read_failed(&s);
	return s;
}

structure unsound(const std::string &why)
{
	structure s;
	s.result = verdict::damaged;
	s.detail = why;
	return s;
}

} // namespace

// A RAF: a big-endian header whose directory at 84 gives the offset and length of the
// JPEG, of the raw data's header and of the raw data.
structure check_raf(byte_window &w)
{
	unsigned char h[108];
	if (!w.get(0, h, sizeof h))
		return cut_in_header(w);
	blocks b(w);
	b.end = sizeof h;
	static const char *const names[] = {"the JPEG", "the raw header", "the raw data"};
	std::string damaged;
	for (std::size_t i = 0; i < 3; ++i) {
		const std::uint32_t at = be32(h + 84 + 8 * i);
		const std::uint32_t length = be32(h + 88 + 8 * i);
		if (at == 0 && length == 0)
			continue;
		if (at < sizeof h && damaged.empty())
			damaged = std::string(names[i]) + " at " + std::to_string(at) +
			          " lies inside the header";
		b.inside(at, length, names[i]);
	}
	structure s =
	    verdict_of(w, b, damaged, "its JPEG, raw header and raw data, all inside the file");
	const std::uint32_t jpeg = be32(h + 84);
	if (jpeg >= sizeof h && jpeg < w.size()) {
		if (w.at(jpeg) != 0xFF || w.at(jpeg + 1) != 0xD8) {
			s.sound_start = false;
			s.result = verdict::damaged;
			s.detail = "no JPEG at " + std::to_string(jpeg) + ", where the header says";
		} else {
			s.images.push_back({jpeg, be32(h + 88)});
		}
	}
	if (!damaged.empty())
		s.sound_start = false;
	return s;
}

namespace {

constexpr int crw_max_depth = 8;
constexpr std::uint32_t crw_max_records = 10000;

struct crw_walk {
	byte_window &w;
	blocks b;
	std::string damaged;
	std::vector<image_block> images;
	std::uint32_t records = 0;

	// The heap [start, end): its directory's offset is in its last four bytes.
	// Recursive, but no deeper than crw_max_depth.
	// NOLINTNEXTLINE(misc-no-recursion)
	void heap(std::int64_t start, std::int64_t end, int depth, bool root)
	{
		unsigned char t[4];
		if (depth > crw_max_depth || end - start < 6 || !w.get(end - 4, t, 4))
			return fail("a heap of the file does not hold", root);
		const std::uint32_t dir = le32(t);
		unsigned char c[2];
		if (dir > static_cast<std::uint64_t>(end - start - 6) || !w.get(start + dir, c, 2))
			return fail("the directory's offset (" + std::to_string(dir) +
			                ") is out of range",
			            root);
		const std::uint32_t count = le16(c);
		if (std::uint64_t{count} * 10 + 2 > static_cast<std::uint64_t>(end - start - dir))
			return fail("the directory's " + std::to_string(count) +
			                " records run past its heap",
			            root);
		for (std::uint32_t i = 0; i < count && damaged.empty() && !w.failed(); ++i) {
			unsigned char e[10] = {};
			if (++records > crw_max_records ||
			    !w.get(start + dir + 2 + std::int64_t{10} * i, e, 10))
				return fail("too many records", false);
			record(start, end, le16(e), le32(e + 2), le32(e + 6), depth);
		}
	}

	// NOLINTNEXTLINE(misc-no-recursion)
	void record(std::int64_t start, std::int64_t end, std::uint16_t tag, std::uint32_t size,
	            std::uint32_t offset, int depth)
	{
		if ((tag & 0xC000) != 0)
			return; // the value is in the record itself
		if (static_cast<std::uint64_t>(offset) + size >
		    static_cast<std::uint64_t>(end - start)) {
			damaged = "record " + std::to_string(tag & 0x3FFF) + " runs past its heap";
			return;
		}
		const std::int64_t at = start + offset;
		const unsigned type = (tag >> 8) & 0x38;
		if (type == 0x28 || type == 0x30)
			heap(at, at + size, depth + 1, false);
		else if ((tag & 0x3FFF) == 0x2007)
			images.push_back({at, size});
	}

	void fail(const std::string &why, bool root)
	{
		// The root directory sits at the end: a file cut short has lost it.
		std::string &into = root ? b.truncated : damaged;
		if (into.empty())
			into = root ? why + ": the file was cut short" : why;
	}
};

} // namespace

namespace {

// Root heaps of a CRW that a search for its end walks, at most.
constexpr int crw_max_ends = 64;

// Whether the root heap of a CRW from start ends at end, walked whole.
bool crw_whole(const byte_window &w, std::int64_t start, std::int64_t end, crw_walk *c)
{
	c->heap(start, end, 0, true);
	return c->b.truncated.empty() && c->damaged.empty() && !w.failed();
}

// Whether the four bytes at q, t, may be the last of a root heap from start: the offset
// of a directory whose records would end just before them, by their count alone.
bool crw_may_end(std::int64_t start, std::int64_t q, const unsigned char *t)
{
	const std::int64_t directory = le32(t);
	const std::int64_t records = q - start - directory - 2;
	return records >= 0 && records % 10 == 0 && records / 10 <= crw_max_records;
}

// The same, the directory's count read: its records end just before q.
bool crw_heap_end(byte_window &w, std::int64_t start, std::int64_t q, const unsigned char *t)
{
	const std::int64_t dir = le32(t);
	unsigned char c[2];
	return crw_may_end(start, q, t) && w.get(start + dir, c, 2) &&
	       le16(c) == (q - start - dir - 2) / 10;
}

// Where the root heap from start ends, for a CRW with other bytes after it (another
// file appended): the first end whose heap walks whole, or 0.
std::int64_t crw_find_end(byte_window &w, std::int64_t start)
{
	int walked = 0;
	for (std::int64_t q = start + 2; q + 4 < w.size() && walked < crw_max_ends; ++q) {
		std::size_t n = 0;
		const unsigned char *p = w.from(q, &n);
		if (p == nullptr)
			return 0;
		unsigned char t[4];
		if (n < 4) {
			if (!w.get(q, t, 4))
				return 0;
			p = t;
		} else {
			// What is at hand, by the arithmetic alone; the window moves only for
			// a candidate.
			std::size_t i = 0;
			while (i + 4 < n &&
			       !crw_may_end(start, q + static_cast<std::int64_t>(i), p + i))
				++i;
			q += static_cast<std::int64_t>(i);
			std::memcpy(t, p + i, 4);
			p = t;
		}
		if (!crw_heap_end(w, start, q, p))
			continue;
		++walked;
		crw_walk c{w, blocks(w), "", {}, 0};
		if (crw_whole(w, start, q + 4, &c))
			return q + 4;
	}
	return 0;
}

// A trailer that editors add after a CRW's root heap: its header and its footer of 64
// bytes begin with this mark; the footer ends the file.
constexpr char crw_trailer[] = "CANON OPTIONAL DATA";
constexpr std::int64_t crw_trailer_footer = 64;
constexpr std::int64_t crw_trailer_max = std::int64_t{1} << 20;

bool crw_trailer_at(byte_window &w, std::int64_t pos)
{
	unsigned char m[sizeof crw_trailer];
	return w.get(pos, m, sizeof m) && std::memcmp(m, crw_trailer, sizeof m) == 0;
}

// Where the structure that ends its root heap at end ends, a trailer after it included;
// -1 where the trailer runs past the end of the file.
std::int64_t crw_past_trailer(byte_window &w, std::int64_t end)
{
	if (!crw_trailer_at(w, end))
		return end;
	const std::int64_t last = std::min(w.size(), end + crw_trailer_max) - crw_trailer_footer;
	for (std::int64_t pos = end + 1; pos <= last; ++pos)
		if (w.at(pos) == 'C' && crw_trailer_at(w, pos))
			return pos + crw_trailer_footer;
	return -1;
}

} // namespace

// A CRW: "II", the header's length, "HEAPCCDR"; then the root heap, whose directory's
// offset is in its last four bytes: the file's end, unless other bytes follow it.
structure check_crw(byte_window &w)
{
	unsigned char h[14];
	if (!w.get(0, h, sizeof h))
		return cut_in_header(w);
	const std::uint32_t length = le32(h + 2);
	if (length < sizeof h)
		return unsound("the header's length (" + std::to_string(length) +
		               ") is out of range");
	if (length >= w.size())
		return cut_in_header(w);
	std::int64_t end = w.size();
	crw_walk probe{w, blocks(w), "", {}, 0};
	if (!crw_whole(w, length, end, &probe) && !w.failed()) {
		const std::int64_t e = crw_find_end(w, length);
		end = e > 0 ? e : end;
	}
	crw_walk c{w, blocks(w), "", {}, 0};
	c.heap(length, end, 0, true);
	const std::int64_t after = end < w.size() ? crw_past_trailer(w, end) : end;
	if (after < 0 && c.b.truncated.empty())
		c.b.truncated = "its trailer (" + std::string(crw_trailer) + ") runs past the end";
	if (c.b.truncated.empty())
		c.b.end = after;
	structure s = verdict_of(w, c.b, c.damaged,
	                         std::to_string(c.records) + " records, all inside the file");
	s.images = std::move(c.images);
	return s;
}

// An MRW: "\0MRM" and the length of the blocks that follow (each a tag and a length);
// the raw data comes after them. The PRD block gives its size.
structure check_mrw(byte_window &w)
{
	unsigned char h[8];
	if (!w.get(0, h, sizeof h))
		return cut_in_header(w);
	const std::uint64_t data = 8 + std::uint64_t{be32(h + 4)};
	blocks b(w);
	std::uint64_t raw = 0;
	std::uint64_t pos = 8;
	std::string damaged;
	for (int n = 0; pos + 8 <= data && n < 64; ++n) {
		unsigned char t[8];
		if (!w.get(static_cast<std::int64_t>(pos), t, 8)) {
			b.inside(pos, 8, "a block");
			break;
		}
		if (t[0] != 0 || !b.inside(pos, 8 + std::uint64_t{be32(t + 4)}, "a block"))
			break;
		// The PRD block: a version (8 bytes), the sensor's height and width, the
		// image's, then the bits per sample of the raw data (12, packed, or 16).
		unsigned char prd[17];
		if (std::memcmp(t + 1, "PRD", 3) == 0 &&
		    w.get(static_cast<std::int64_t>(pos + 8), prd, sizeof prd))
			raw = std::uint64_t{be16(prd + 8)} * be16(prd + 10) *
			      (prd[16] == 12 ? 12 : 16) / 8;
		pos += 8 + be32(t + 4);
	}
	if (pos + 8 <= data && b.truncated.empty())
		damaged = "a block at " + std::to_string(pos) + " does not hold";
	b.inside(data, raw, "the raw data");
	structure s = verdict_of(w, b, damaged, "its blocks and raw data, all inside the file");
	// Its preview lies in its blocks, never in the raw data after them.
	s.preview_reach =
	    static_cast<std::int64_t>(std::min(data, static_cast<std::uint64_t>(w.size())));
	return s;
}

namespace {

// Where the directory of an X3F with other bytes after it begins, found by its mark
// "SECd" where the four bytes after its entries point back to it; *end is then where
// the file ends. -1 where there is none.
std::int64_t x3f_find_directory(byte_window &w, std::int64_t *end)
{
	for (std::int64_t pos = 0; pos + 16 <= w.size();) {
		std::size_t n = 0;
		const unsigned char *p = w.from(pos, &n);
		if (p == nullptr)
			return -1;
		const auto *s = static_cast<const unsigned char *>(std::memchr(p, 'S', n));
		if (s == nullptr) {
			pos += static_cast<std::int64_t>(n);
			continue;
		}
		pos += s - p;
		unsigned char d[12];
		unsigned char t[4];
		const std::int64_t e =
		    w.get(pos, d, 12) ? pos + 16 + std::int64_t{12} * le32(d + 8) : -1;
		if (std::memcmp(d, "SECd", 4) == 0 && e > 0 && e <= w.size() &&
		    w.get(e - 4, t, 4) && le32(t) == pos) {
			*end = e;
			return pos;
		}
		++pos;
	}
	return -1;
}

} // namespace

// An X3F: "FOVb"; the directory of its sections is where the file's last four bytes
// say, unless other bytes follow the file.
structure check_x3f(byte_window &w)
{
	unsigned char t[4];
	unsigned char d[12];
	blocks b(w);
	if (w.size() < 16 || !w.get(w.size() - 4, t, 4))
		return cut_in_header(w);
	std::int64_t dir = le32(t);
	std::int64_t end = w.size();
	if ((!w.get(dir, d, 12) || std::memcmp(d, "SECd", 4) != 0) &&
	    ((dir = x3f_find_directory(w, &end)) < 0 || !w.get(dir, d, 12))) {
		b.truncated = "the directory, at the end of the file, is missing";
		return verdict_of(w, b, "", "");
	}
	const std::uint32_t count = le32(d + 8);
	std::string damaged;
	for (std::uint32_t i = 0; i < count && i < 1000 && b.truncated.empty(); ++i) {
		unsigned char e[12];
		if (!w.get(dir + 12 + 12 * std::int64_t{i}, e, 12)) {
			damaged = "the directory runs past the end";
			break;
		}
		b.inside(le32(e), le32(e + 4), "section " + std::to_string(i));
	}
	b.end = std::max(b.end, end);
	return verdict_of(w, b, damaged, std::to_string(count) + " sections, all inside the file");
}
