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

structure verdict_of(const char *format, const byte_window &w, const blocks &b, std::string damaged,
                     const std::string &whole)
{
	structure s;
	s.format = format;
	s.end = b.end;
	s.sound_start = true;
	if (w.failed()) {
		s.result = verdict::damaged;
		s.read_failed = true;
		s.detail = "the file could not be read";
	} else if (!damaged.empty()) {
		s.result = verdict::damaged;
		s.detail = std::move(damaged);
	} else if (!b.truncated.empty()) {
		s.result = verdict::truncated;
		s.detail = b.truncated;
	} else {
		s.result = verdict::whole;
		s.detail = whole;
	}
	return s;
}

structure unsound(const char *format, const std::string &why)
{
	structure s;
	s.result = verdict::damaged;
	s.format = format;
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
		return unsound("RAF", "the file ends inside its header");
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
	structure s = verdict_of("RAF", w, b, damaged,
	                         "its JPEG, raw header and raw data, all inside the file");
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

// A CRW: "II", the header's length, "HEAPCCDR"; then the root heap to the file's end.
structure check_crw(byte_window &w)
{
	unsigned char h[14];
	if (!w.get(0, h, sizeof h))
		return unsound("CRW", "the file ends inside its header");
	const std::uint32_t length = le32(h + 2);
	if (length < sizeof h || length >= w.size())
		return unsound("CRW", "the header's length (" + std::to_string(length) +
		                          ") is out of range");
	crw_walk c{w, blocks(w), "", {}, 0};
	c.heap(length, w.size(), 0, true);
	if (c.b.truncated.empty())
		c.b.end = w.size();
	structure s = verdict_of("CRW", w, c.b, c.damaged,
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
		return unsound("MRW", "the file ends inside its header");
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
		unsigned char prd[16];
		if (std::memcmp(t + 1, "PRD", 3) == 0 &&
		    w.get(static_cast<std::int64_t>(pos + 8), prd, 16))
			raw = std::uint64_t{be16(prd + 8)} * be16(prd + 10) *
			      (prd[13] == 12 ? 12 : 16) / 8;
		pos += 8 + be32(t + 4);
	}
	if (pos + 8 <= data && b.truncated.empty())
		damaged = "a block at " + std::to_string(pos) + " does not hold";
	b.inside(data, raw, "the raw data");
	return verdict_of("MRW", w, b, damaged, "its blocks and raw data, all inside the file");
}

// An X3F: "FOVb"; the directory of its sections is where the file's last four bytes
// say.
structure check_x3f(byte_window &w)
{
	unsigned char t[4];
	unsigned char d[12];
	blocks b(w);
	if (w.size() < 16 || !w.get(w.size() - 4, t, 4))
		return unsound("X3F", "the file ends inside its header");
	const std::uint32_t dir = le32(t);
	if (!w.get(dir, d, 12) || std::memcmp(d, "SECd", 4) != 0) {
		b.truncated = "the directory, at the end of the file, is missing";
		return verdict_of("X3F", w, b, "", "");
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
	b.end = std::max<std::int64_t>(b.end, w.size());
	return verdict_of("X3F", w, b, damaged,
	                  std::to_string(count) + " sections, all inside the file");
}
