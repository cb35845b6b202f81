#include "check.h"

#include "files.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// No camera writes more; past these the bytes are not a TIFF structure.
constexpr std::uint32_t max_entries = 1000;
constexpr std::size_t max_ifds = 128;
constexpr std::uint32_t max_sub_ifds = 64;
constexpr std::uint64_t max_data_blocks = 1 << 20; // strips or tiles of one image

// TIFF tags that the walk follows.
constexpr std::uint16_t tag_make = 0x010F;
constexpr std::uint16_t tag_strip_offsets = 0x0111;
constexpr std::uint16_t tag_strip_byte_counts = 0x0117;
constexpr std::uint16_t tag_tile_offsets = 0x0144;
constexpr std::uint16_t tag_tile_byte_counts = 0x0145;
constexpr std::uint16_t tag_sub_ifds = 0x014A;
constexpr std::uint16_t tag_jpeg_offset = 0x0201;
constexpr std::uint16_t tag_jpeg_length = 0x0202;
constexpr std::uint16_t tag_exif_ifd = 0x8769;
constexpr std::uint16_t tag_dng_version = 0xC612;

constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_ifd = 13;

// Bytes per value of each TIFF field type; 0 for types this walk does not know.
std::uint64_t type_size(std::uint16_t type)
{
	static const unsigned char sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
	return type < sizeof sizes ? sizes[type] : 0;
}

// One IFD entry as stored: the value field holds the value itself when it fits in
// four bytes, else the offset of the values.
struct entry {
	std::uint16_t tag;
	std::uint16_t type;
	std::uint32_t count;
	unsigned char field[4];
};

// Pairs of an offset and a length that must lie inside the file.
struct data_refs {
	const entry *offsets = nullptr;
	const entry *lengths = nullptr;
};

class walk {
      public:
	walk(std::FILE *f, std::int64_t base, std::int64_t size) : f_(f), base_(base), size_(size)
	{
	}
	walk(const unsigned char *data, std::size_t size)
	    : f_(nullptr), base_(0), size_(static_cast<std::int64_t>(size)), mem_(data),
	      mem_size_(size)
	{
	}
	structure run();

      private:
	bool read(std::uint64_t at, void *p, std::size_t n);
	std::uint16_t u16(const unsigned char *p) const;
	std::uint32_t u32(const unsigned char *p) const;
	bool value(const entry &e, std::uint64_t i, std::uint64_t *v);
	void check_ifd(std::uint32_t at, const std::string &name, bool first);
	void check_entry(const entry &e, const std::string &name, data_refs refs[3]);
	void check_data(const data_refs &refs, const std::string &name, const char *what);
	void follow(const entry &e, const std::string &name);
	void cut_short(const std::string &what);
	void unsound(const std::string &what);
	// IFD0 past the end is not the file's start; any other IFD there was cut off.
	void past_end(bool ifd0, const std::string &what)
	{
		ifd0 ? unsound(what) : cut_short(what);
	}
	bool header();
	structure verdict_of();
	bool made_by(const entry &make, const char *maker);

	void load_window();

	std::FILE *f_;
	std::int64_t base_;
	std::int64_t size_;
	// The bytes from base_ on that are at hand: the whole input where it is in memory,
	// else the first window_size of the file, read at once.
	const unsigned char *mem_ = nullptr;
	std::size_t mem_size_ = 0;
	std::vector<unsigned char> window_;
	bool big_ = false;
	bool failed_ = false;
	bool dng_ = false;
	bool nikon_ = false;
	bool cr2_ = false;
	std::string truncated_;
	std::string damaged_;
	std::uint32_t raw_ifd_ = 0; // a CR2's, from its header
	std::vector<std::uint32_t> seen_;
	std::vector<image_block> images_;
	std::vector<std::pair<std::uint32_t, std::string>> queue_;
};

// Most structures lie in the first KiB of a file: one read brings them all in.
constexpr std::size_t window_size = std::size_t{64} * 1024;

void walk::load_window()
{
	window_.resize(static_cast<std::size_t>(std::min<std::int64_t>(size_, window_size)));
	if (seek_to(f_, base_) != 0 ||
	    std::fread(window_.data(), 1, window_.size(), f_) != window_.size()) {
		failed_ = true;
		return;
	}
	mem_ = window_.data();
	mem_size_ = window_.size();
}

bool walk::read(std::uint64_t at, void *p, std::size_t n)
{
	if (failed_ || at > static_cast<std::uint64_t>(size_) ||
	    n > static_cast<std::uint64_t>(size_) - at)
		return false;
	if (at + n <= mem_size_) {
		if (n > 0)
			std::memcpy(p, mem_ + at, n);
		return true;
	}
	if (f_ == nullptr)
		return false;
	if (seek_to(f_, base_ + static_cast<std::int64_t>(at)) != 0 ||
	    std::fread(p, 1, n, f_) != n) {
		failed_ = true; // a read error, or a file shorter than it was said to be
		return false;
	}
	return true;
}

std::uint16_t walk::u16(const unsigned char *p) const
{
	return static_cast<std::uint16_t>(big_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

std::uint32_t walk::u32(const unsigned char *p) const
{
	const std::uint32_t hi = u16(big_ ? p : p + 2);
	const std::uint32_t lo = u16(big_ ? p + 2 : p);
	return (hi << 16) | lo;
}

void walk::cut_short(const std::string &what)
{
	if (truncated_.empty())
		truncated_ = what;
}

void walk::unsound(const std::string &what)
{
	if (damaged_.empty())
		damaged_ = what;
}

// The name of the IFD that follows name in its chain: IFD0, IFD1, IFD2 ...
std::string next_name(const std::string &name)
{
	if (name.rfind("IFD", 0) == 0 && name.size() > 3 &&
	    name.find_first_not_of("0123456789", 3) == std::string::npos)
		return "IFD" + std::to_string(std::stoul(name.substr(3)) + 1);
	return "IFD after " + name;
}

std::string hex(std::uint32_t v)
{
	static const char digits[] = "0123456789abcdef";
	std::string s = "0x";
	for (int shift = 12; shift >= 0; shift -= 4)
		s += digits[(v >> shift) & 0xF];
	return s;
}

// The i-th value of a SHORT, LONG or IFD entry, read from the field or from where it
// points. False where the entry is of another type or its values are not in the file.
bool walk::value(const entry &e, std::uint64_t i, std::uint64_t *v)
{
	const std::uint64_t size = type_size(e.type);
	if ((e.type != type_short && e.type != type_long && e.type != type_ifd) || i >= e.count)
		return false;
	unsigned char b[4];
	if (size * e.count <= 4)
		std::memcpy(b, e.field + i * size, static_cast<std::size_t>(size));
	else if (!read(u32(e.field) + i * size, b, static_cast<std::size_t>(size)))
		return false;
	*v = size == 2 ? u16(b) : u32(b);
	return true;
}

bool walk::made_by(const entry &make, const char *maker)
{
	const std::size_t n = std::strlen(maker);
	std::vector<char> m(n);
	// An ASCII value of more than four bytes lies out of line.
	return make.type == 2 && make.count > 4 && make.count >= n &&
	       read(u32(make.field), m.data(), n) && std::memcmp(m.data(), maker, n) == 0;
}

bool walk::header()
{
	unsigned char h[16] = {};
	const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(size_, 16));
	if (!read(0, h, n))
		return false;
	if (n < 8) {
		if (n >= 3 && std::memcmp(h, "II*", 3) == 0)
			unsound("the file ends inside its TIFF header");
		return false;
	}
	if (std::memcmp(h, "II*\0", 4) != 0 && std::memcmp(h, "MM\0*", 4) != 0) {
		if (std::memcmp(h, "II*", 3) == 0)
			unsound("the marker is not followed by a TIFF header");
		return false;
	}
	big_ = h[0] == 'M';
	cr2_ = n >= 11 && h[8] == 'C' && h[9] == 'R';
	if (cr2_ && h[10] != 2) {
		unsound("CR2 major version " + std::to_string(h[10]) + ", not 2");
		return true;
	}
	const std::uint32_t ifd0 = u32(h + 4);
	if (ifd0 < 8 || ifd0 >= static_cast<std::uint64_t>(size_)) {
		unsound("IFD0 offset " + std::to_string(ifd0) + " is out of range");
		return true;
	}
	if (cr2_) {
		const std::uint32_t raw = n >= 16 ? u32(h + 12) : 0;
		if (raw < 16)
			unsound("the raw IFD offset " + std::to_string(raw) + " is out of range");
		raw_ifd_ = raw;
	}
	check_ifd(ifd0, "IFD0", true);
	return true;
}

void walk::check_ifd(std::uint32_t at, const std::string &name, bool first)
{
	if (std::find(seen_.begin(), seen_.end(), at) != seen_.end()) {
		unsound(name + " at " + std::to_string(at) + " closes a loop of IFDs");
		return;
	}
	if (seen_.size() >= max_ifds) {
		unsound("more than " + std::to_string(max_ifds) + " IFDs");
		return;
	}
	seen_.push_back(at);
	unsigned char c[2];
	if (!read(at, c, 2)) {
		past_end(first, name + " at " + std::to_string(at) + " lies past the end");
		return;
	}
	const std::uint32_t count = u16(c);
	if (count == 0 || count > max_entries) {
		unsound(name + " has " + std::to_string(count) + " entries");
		return;
	}
	std::vector<unsigned char> raw(12 * std::size_t{count} + 4);
	if (!read(std::uint64_t{at} + 2, raw.data(), raw.size())) {
		past_end(first, name + " at " + std::to_string(at) + " runs past the end");
		return;
	}
	std::vector<entry> entries(count);
	data_refs refs[3]; // strips, tiles, the JPEG
	for (std::uint32_t i = 0; i < count; ++i) {
		const unsigned char *p = raw.data() + 12 * std::size_t{i};
		entries[i] = {u16(p), u16(p + 2), u32(p + 4), {p[8], p[9], p[10], p[11]}};
	}
	for (const entry &e : entries)
		check_entry(e, name, refs);
	check_data(refs[0], name, "strip");
	check_data(refs[1], name, "tile");
	check_data(refs[2], name, "JPEG");
	const std::uint32_t next = u32(raw.data() + raw.size() - 4);
	if (next != 0)
		queue_.emplace_back(next, next_name(name));
}

void walk::check_entry(const entry &e, const std::string &name, data_refs refs[3])
{
	const std::uint64_t bytes = type_size(e.type) * e.count;
	if (bytes > 4 && (u32(e.field) >= static_cast<std::uint64_t>(size_) ||
	                  bytes > static_cast<std::uint64_t>(size_) - u32(e.field)))
		cut_short(name + " tag " + hex(e.tag) + " data runs past the end");
	switch (e.tag) {
	case tag_strip_offsets:
		refs[0].offsets = &e;
		break;
	case tag_strip_byte_counts:
		refs[0].lengths = &e;
		break;
	case tag_tile_offsets:
		refs[1].offsets = &e;
		break;
	case tag_tile_byte_counts:
		refs[1].lengths = &e;
		break;
	case tag_jpeg_offset:
		refs[2].offsets = &e;
		break;
	case tag_jpeg_length:
		refs[2].lengths = &e;
		break;
	case tag_dng_version:
		dng_ = true;
		break;
	case tag_make:
		nikon_ = nikon_ || made_by(e, "NIKON");
		break;
	case tag_sub_ifds:
	case tag_exif_ifd:
		follow(e, name);
		break;
	default:
		break;
	}
}

// Queues the IFDs that a SubIFDs or Exif IFD entry points to.
void walk::follow(const entry &e, const std::string &name)
{
	const bool sub = e.tag == tag_sub_ifds;
	for (std::uint64_t i = 0; i < std::min<std::uint64_t>(e.count, max_sub_ifds); ++i) {
		std::uint64_t at;
		if (!value(e, i, &at))
			return;
		queue_.emplace_back(static_cast<std::uint32_t>(at),
		                    (sub ? "SubIFD" + std::to_string(i) : std::string("Exif IFD")) +
		                        " of " + name);
	}
}

// Every block that an IFD's offsets and lengths describe must lie inside the file.
void walk::check_data(const data_refs &refs, const std::string &name, const char *what)
{
	if (refs.offsets == nullptr)
		return;
	std::uint64_t first = 0;
	std::uint64_t first_length = 0;
	if (refs.offsets->count == 1 && value(*refs.offsets, 0, &first) &&
	    first < static_cast<std::uint64_t>(size_) &&
	    (refs.lengths == nullptr || value(*refs.lengths, 0, &first_length)))
		images_.push_back(
		    {static_cast<std::int64_t>(first), static_cast<std::int64_t>(first_length)});
	const std::uint64_t n = std::min<std::uint64_t>(refs.offsets->count, max_data_blocks);
	for (std::uint64_t i = 0; i < n && truncated_.empty() && !failed_; ++i) {
		std::uint64_t at = 0;
		std::uint64_t length = 0;
		if (!value(*refs.offsets, i, &at))
			return;
		if (refs.lengths != nullptr && !value(*refs.lengths, i, &length))
			return;
		const auto size = static_cast<std::uint64_t>(size_);
		if (at > size || length > size - at)
			cut_short(name + " " + what + " " + std::to_string(i) + " (bytes " +
			          std::to_string(at) + " to " + std::to_string(at + length) +
			          ") runs past the end at " + std::to_string(size));
	}
}

structure walk::run()
{
	structure s = verdict_of();
	s.images = std::move(images_);
	return s;
}

structure walk::verdict_of()
{
	if (f_ != nullptr && size_ > 0)
		load_window();
	const bool tiff = !failed_ && header();
	while (damaged_.empty() && !failed_ && !queue_.empty()) {
		const auto next = queue_.front();
		queue_.erase(queue_.begin());
		check_ifd(next.first, next.second, false);
	}
	// The raw IFD of a CR2 is normally one of the chain from IFD0 already.
	if (raw_ifd_ != 0 && damaged_.empty() && !failed_ &&
	    std::find(seen_.begin(), seen_.end(), raw_ifd_) == seen_.end())
		check_ifd(raw_ifd_, "raw IFD", false);
	std::string format = cr2_ ? "CR2" : dng_ ? "DNG" : nikon_ ? "NEF" : "TIFF";
	if (big_)
		format += " (big-endian)";
	if (failed_)
		return {verdict::damaged, format, "the file could not be read", true};
	if (!tiff && damaged_.empty())
		return {verdict::not_tiff, "", "no TIFF header", false};
	if (!damaged_.empty())
		return {verdict::damaged, format, damaged_, false};
	if (!truncated_.empty())
		return {verdict::truncated, format, truncated_, false};
	return {verdict::whole, format,
	        std::to_string(seen_.size()) + " IFDs and their data, all inside the file", false};
}

} // namespace

structure check_structure(std::FILE *file, std::int64_t base, std::int64_t size)
{
	return walk(file, base, size).run();
}

structure check_structure_in(const unsigned char *data, std::size_t size)
{
	return walk(data, size).run();
}

const char *verdict_name(verdict v)
{
	switch (v) {
	case verdict::whole:
		return "whole";
	case verdict::truncated:
		return "truncated";
	case verdict::damaged:
		return "damaged";
	case verdict::not_tiff:
		return "not TIFF";
	}
	return "";
}
