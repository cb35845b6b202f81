// The TIFF walk, and the entry points of the checks.
#include "check.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "formats.h"

namespace {

// No camera writes more; past these the bytes are not a TIFF structure.
constexpr std::uint32_t max_entries = 1000;
constexpr std::size_t max_ifds = 128;
// The smallest IFD: an entry count, one entry and the next IFD's offset.
constexpr std::uint64_t min_ifd_bytes = 2 + 12 + 4;
constexpr std::uint32_t max_sub_ifds = 64;
constexpr std::uint64_t max_data_blocks = 1 << 20; // strips or tiles of one image

// TIFF tags that the walk follows.
constexpr std::uint16_t tag_rw2_jpeg = 0x002E; // an RW2's full-size JPEG
constexpr std::uint16_t tag_compression = 0x0103;
constexpr std::uint16_t tag_make = 0x010F;
constexpr std::uint16_t tag_strip_offsets = 0x0111;
constexpr std::uint16_t tag_strip_byte_counts = 0x0117;
constexpr std::uint16_t tag_rw2_raw_offset = 0x0118; // an RW2's raw data, in place of strips
constexpr std::uint16_t tag_tile_offsets = 0x0144;
constexpr std::uint16_t tag_tile_byte_counts = 0x0145;
constexpr std::uint16_t tag_sub_ifds = 0x014A;
constexpr std::uint16_t tag_jpeg_offset = 0x0201;
constexpr std::uint16_t tag_jpeg_length = 0x0202;
constexpr std::uint16_t tag_exif_ifd = 0x8769;
constexpr std::uint16_t tag_dng_version = 0xC612;

constexpr std::uint16_t type_undefined = 7;
constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_ifd = 13;

// Compression schemes whose strips or tiles are each a JPEG.
constexpr std::uint64_t compression_old_jpeg = 6; // a CR2's
constexpr std::uint64_t compression_jpeg = 7;
// No JPEG is shorter: its tables alone take more. A shorter block holds no picture to
// check (sample files stripped of their images keep a few words of text there).
constexpr std::uint64_t jpeg_min = 100;

// Bytes per value of each TIFF field type; 0 for types this walk does not know.
std::uint64_t type_size(std::uint16_t type)
{
	static const unsigned char sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
	return type < sizeof sizes ? sizes[type] : 0;
}

bool is_data_tag(std::uint16_t tag)
{
	return tag == tag_strip_offsets || tag == tag_strip_byte_counts ||
	       tag == tag_tile_offsets || tag == tag_tile_byte_counts || tag == tag_jpeg_offset ||
	       tag == tag_jpeg_length;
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

// The raws built on TIFF whose header has a magic of its own in place of 42.
enum class raw_magic { none, orf, rw2 };

class tiff_walk {
      public:
	explicit tiff_walk(byte_window &w) : w_(w) {}
	structure run();

      private:
	// The values of one entry, by index, read a block at a time.
	class values {
	      public:
		values(tiff_walk &walk, const entry &e) : walk_(walk), e_(e) {}
		bool get(std::uint64_t i, std::uint64_t *v);

	      private:
		tiff_walk &walk_;
		const entry &e_;
		std::vector<unsigned char> buf_;
		std::uint64_t first_ = 0; // the index of the first value held
		std::size_t held_ = 0;
	};

	bool read(std::uint64_t at, void *p, std::size_t n);
	std::uint16_t u16(const unsigned char *p) const { return big_ ? be16(p) : le16(p); }
	std::uint32_t u32(const unsigned char *p) const { return big_ ? be32(p) : le32(p); }
	bool value(const entry &e, std::uint64_t i, std::uint64_t *v);
	void check_ifd(std::uint32_t at, const std::string &name, bool first);
	void check_entry(const entry &e, const std::string &name, bool first, data_refs refs[3]);
	void keep_ref(const entry &e, data_refs refs[3]) const;
	void take_tag(const entry &e, const std::string &name);
	void check_data(const data_refs &refs, const std::string &name, const char *what,
	                bool jpeg);
	void one_image(const data_refs &refs);
	bool checked_before(const entry &offsets, const entry &lengths);
	void check_blocks(const entry &offsets, const entry &lengths, bool sized,
	                  const std::string &name, const char *what);
	void check_jpeg_at(std::uint64_t at, std::uint64_t length, const std::string &name);
	void check_ends(const data_refs &refs, const std::string &name);
	bool jpeg_blocks(const entry *compression);
	void follow(const entry &e, const std::string &name);
	void enqueue(std::uint32_t at, const std::string &name);
	bool queued(std::uint32_t at) const;
	bool rw2() const { return magic_ == raw_magic::rw2; }
	void reaches(std::uint64_t end) { end_ = std::max(end_, end); }
	void cut_short(const std::string &what);
	void unsound(const std::string &what);
	void note(const std::string &what);
	bool header();
	bool magic_holds(const unsigned char *h, std::size_t n);
	bool offsets_hold(const unsigned char *h, std::size_t n);
	bool first_visit(std::uint32_t at, const std::string &where);
	bool read_table(std::uint32_t at, const std::string &name, const std::string &where,
	                std::vector<unsigned char> *raw);
	void check_entries(const std::vector<unsigned char> &raw, const std::string &name,
	                   bool first);
	structure verdict_of();
	void walk_rest();
	std::string format_name() const;
	void judge(structure *s) const;
	void name_maker(const entry &make);

	byte_window &w_;
	bool big_ = false;
	bool dng_ = false;
	bool cr2_ = false;
	bool ifd0_read_ = false;            // IFD0's table lies inside the file
	raw_magic magic_ = raw_magic::none; // TIFF with a magic of its own
	std::string maker_; // the name the Make tag gives its files, as the table says
	std::string truncated_;
	std::string damaged_;
	// A JPEG pointer that lands on other bytes: the structure is damaged, yet its start
	// (the header and IFD0's table) holds.
	std::string not_jpeg_;
	std::string notes_; // faults that readers pass over
	std::uint64_t end_ = 8;
	std::uint32_t raw_ifd_ = 0; // a CR2's, from its header
	std::vector<std::uint32_t> seen_;
	std::vector<image_block> images_;
	// The IFDs to walk, each offset once; those before next_ are walked.
	std::vector<std::pair<std::uint32_t, std::string>> queue_;
	std::size_t next_ = 0;
	std::uint64_t followed_ = 0; // SubIFD and Exif IFD offsets read
	// A bound on the walk was reached: damaged, but the start holds all the same.
	bool bounded_ = false;
	std::uint64_t arrays_read_ = 0; // bytes of arrays of values read
	// The arrays of offsets and lengths checked: type, count and place of each.
	std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t, std::uint16_t,
	                       std::uint32_t, std::uint32_t>>
	    checked_;
};

bool tiff_walk::read(std::uint64_t at, void *p, std::size_t n)
{
	return at <= static_cast<std::uint64_t>(w_.size()) &&
	       w_.get(static_cast<std::int64_t>(at), p, n);
}

void tiff_walk::cut_short(const std::string &what)
{
	if (truncated_.empty())
		truncated_ = what;
}

void tiff_walk::unsound(const std::string &what)
{
	if (damaged_.empty())
		damaged_ = what;
}

void tiff_walk::note(const std::string &what)
{
	if (notes_.empty())
		notes_ = what;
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
bool tiff_walk::value(const entry &e, std::uint64_t i, std::uint64_t *v)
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

void tiff_walk::name_maker(const entry &make)
{
	// An ASCII value of more than four bytes lies out of line; no maker's name is
	// longer than 16.
	char m[17] = {};
	if (make.type != 2 || make.count <= 4)
		return;
	const std::size_t n = std::min<std::size_t>(make.count, 16);
	if (!read(u32(make.field), m, n))
		return;
	const std::string format = maker_format(m);
	if (!format.empty())
		maker_ = format;
}

// Reads the header and walks IFD0; false where the bytes do not begin as a TIFF.
bool tiff_walk::header()
{
	unsigned char h[16] = {};
	const auto n = static_cast<std::size_t>(std::min<std::int64_t>(w_.size(), 16));
	if (!read(0, h, n) || n < 3 ||
	    (std::memcmp(h, "II", 2) != 0 && std::memcmp(h, "MM", 2) != 0))
		return false;
	if (n < 8) {
		cut_short("the file ends inside its TIFF header");
		return true;
	}
	big_ = h[0] == 'M';
	if (magic_holds(h, n) && offsets_hold(h, n))
		check_ifd(u32(h + 4), "IFD0", true);
	return true;
}

// The magic of the header h, of n bytes (at least 8): TIFF's 42 or a raw's own, and a
// CR2's major version. False, the verdict damaged, where it is none of them.
bool tiff_walk::magic_holds(const unsigned char *h, std::size_t n)
{
	const std::uint16_t magic = u16(h + 2);
	if (magic == 0x4F52 || magic == 0x5352) // "RO", "RS"
		magic_ = raw_magic::orf;
	else if (magic == 0x0055)
		magic_ = raw_magic::rw2;
	else if (magic != 42) {
		unsound("the marker is not followed by a TIFF header");
		return false;
	}
	cr2_ = !big_ && magic == 42 && n >= 11 && h[8] == 'C' && h[9] == 'R';
	if (cr2_ && h[10] != 2) {
		unsound("CR2 major version " + std::to_string(h[10]) + ", not 2");
		return false;
	}
	return true;
}

// IFD0's offset in the header h, of n bytes, and a CR2's raw IFD offset (kept for
// later). False, the fault noted, where IFD0 is out of range or past the end.
bool tiff_walk::offsets_hold(const unsigned char *h, std::size_t n)
{
	const std::uint32_t ifd0 = u32(h + 4);
	if (ifd0 < 8) {
		unsound("IFD0 offset " + std::to_string(ifd0) + " is out of range");
		return false;
	}
	// A file cut before its IFD0, or garbage that begins like a header: only the
	// first is truncated, and a start that holds needs its IFD0.
	if (ifd0 >= static_cast<std::uint64_t>(w_.size())) {
		cut_short("IFD0 at " + std::to_string(ifd0) + " lies past the end");
		return false;
	}
	if (cr2_) {
		const std::uint32_t raw = n >= 16 ? u32(h + 12) : 0;
		if (raw < 16)
			unsound("the raw IFD offset " + std::to_string(raw) + " is out of range");
		raw_ifd_ = raw;
	}
	return true;
}

// Walks the IFD at, named name (IFD0 is first), unless it was walked before or there are
// too many: its entries, the data they point to, and the IFD after it, queued.
void tiff_walk::check_ifd(std::uint32_t at, const std::string &name, bool first)
{
	const std::string where = name + " at " + std::to_string(at);
	std::vector<unsigned char> raw;
	if (!first_visit(at, where) || !read_table(at, name, where, &raw))
		return;
	ifd0_read_ = ifd0_read_ || first;
	reaches(std::uint64_t{at} + 2 + raw.size());
	check_entries(raw, name, first);
	const std::uint32_t next = u32(raw.data() + raw.size() - 4);
	if (next != 0)
		enqueue(next, next_name(name));
}

// Marks the IFD at, described as where, walked; false, noted, where it was walked
// before (a loop) or max_ifds are.
bool tiff_walk::first_visit(std::uint32_t at, const std::string &where)
{
	if (std::find(seen_.begin(), seen_.end(), at) != seen_.end()) {
		note(where + " closes a loop of IFDs");
		return false;
	}
	if (seen_.size() >= max_ifds) {
		note("more than " + std::to_string(max_ifds) + " IFDs");
		return false;
	}
	seen_.push_back(at);
	return true;
}

// Reads the table of the IFD at into *raw: its entries and the next IFD's offset, its
// count before them. False, the fault noted, where it is cut off or its count no IFD's.
bool tiff_walk::read_table(std::uint32_t at, const std::string &name, const std::string &where,
                           std::vector<unsigned char> *raw)
{
	unsigned char c[2];
	if (!read(at, c, 2)) {
		cut_short(where + " lies past the end");
		return false;
	}
	// No IFD is empty or holds more entries than any camera writes: such a count is
	// not an IFD's (another file's bytes where an IFD should be).
	const std::uint32_t count = u16(c);
	if (count == 0 || count > max_entries) {
		unsound(name + " has " + std::to_string(count) + " entries");
		return false;
	}
	raw->assign(12 * std::size_t{count} + 4, 0);
	if (!read(std::uint64_t{at} + 2, raw->data(), raw->size())) {
		cut_short(where + " runs past the end");
		return false;
	}
	return true;
}

// Checks each entry of the IFD table raw, then the strips, tiles and JPEG they locate.
void tiff_walk::check_entries(const std::vector<unsigned char> &raw, const std::string &name,
                              bool first)
{
	const auto count = static_cast<std::uint32_t>((raw.size() - 4) / 12);
	std::vector<entry> entries(count);
	data_refs refs[3]; // strips, tiles, the JPEG
	const entry *compression = nullptr;
	for (std::uint32_t i = 0; i < count; ++i) {
		const unsigned char *p = raw.data() + 12 * std::size_t{i};
		entries[i] = {u16(p), u16(p + 2), u32(p + 4), {p[8], p[9], p[10], p[11]}};
		if (entries[i].tag == tag_compression)
			compression = &entries[i];
	}
	for (const entry &e : entries)
		check_entry(e, name, first, refs);
	check_data(refs[0], name, "strip", jpeg_blocks(compression));
	check_data(refs[1], name, "tile", jpeg_blocks(compression));
	check_data(refs[2], name, "JPEG", true);
}

// True where the IFD at is waiting in the queue.
bool tiff_walk::queued(std::uint32_t at) const
{
	return std::any_of(queue_.begin() + static_cast<std::ptrdiff_t>(next_), queue_.end(),
	                   [at](const auto &q) { return q.first == at; });
}

// Queues the IFD at, named name, unless it is walked or queued already: a file holds no
// more IFDs than its size has room for, nor more than max_ifds.
void tiff_walk::enqueue(std::uint32_t at, const std::string &name)
{
	if (std::find(seen_.begin(), seen_.end(), at) != seen_.end()) {
		note(name + " at " + std::to_string(at) + " closes a loop of IFDs");
		return;
	}
	if (bounded_ || queued(at))
		return;
	const std::uint64_t room = std::min<std::uint64_t>(
	    max_ifds, static_cast<std::uint64_t>(w_.size()) / min_ifd_bytes);
	if (seen_.size() + (queue_.size() - next_) >= room) {
		bounded_ = true;
		return;
	}
	queue_.emplace_back(at, name);
}

// Checks one entry of the IFD name: a type the walk knows, values inside the file; then
// keeps or follows what it points to.
void tiff_walk::check_entry(const entry &e, const std::string &name, bool first, data_refs refs[3])
{
	if (type_size(e.type) == 0) {
		const std::string what = name + " tag " + hex(e.tag) + " has an unknown type (" +
		                         std::to_string(e.type) + ")";
		// An image that cannot be found is no image.
		is_data_tag(e.tag) && first ? unsound(what) : note(what);
		return;
	}
	const std::uint64_t bytes = type_size(e.type) * e.count;
	const auto size = static_cast<std::uint64_t>(w_.size());
	if (bytes > 4 && (u32(e.field) >= size || bytes > size - u32(e.field)))
		cut_short(name + " tag " + hex(e.tag) + " data runs past the end");
	else if (bytes > 4)
		reaches(u32(e.field) + bytes);
	keep_ref(e, refs);
	take_tag(e, name);
}

// Keeps e in refs (strips, tiles, the JPEG) where it gives the offsets or the lengths of
// their blocks: an RW2 gives the offset of its raw data in place of strips.
void tiff_walk::keep_ref(const entry &e, data_refs refs[3]) const
{
	switch (e.tag) {
	case tag_strip_offsets:
		if (!rw2())
			refs[0].offsets = &e;
		break;
	case tag_rw2_raw_offset:
		if (rw2())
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
	default:
		break;
	}
}

// Acts on the other tags the walk reads in the IFD name: an RW2's JPEG, a DNG's version,
// the maker, and the IFDs pointed to.
void tiff_walk::take_tag(const entry &e, const std::string &name)
{
	switch (e.tag) {
	case tag_rw2_jpeg:
		if (magic_ != raw_magic::none && e.type == type_undefined && e.count > 4 &&
		    u32(e.field) < static_cast<std::uint64_t>(w_.size()))
			images_.push_back({u32(e.field), e.count});
		break;
	case tag_dng_version:
		dng_ = true;
		break;
	case tag_make:
		name_maker(e);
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
void tiff_walk::follow(const entry &e, const std::string &name)
{
	const bool sub = e.tag == tag_sub_ifds;
	// Each offset takes four bytes of the file, all IFDs together (a thousand SubIFDs
	// entries may point at one array).
	const std::uint64_t most = static_cast<std::uint64_t>(w_.size()) / 4 + max_sub_ifds;
	for (std::uint64_t i = 0; i < std::min<std::uint64_t>(e.count, max_sub_ifds); ++i) {
		std::uint64_t at;
		if (bounded_ || ++followed_ > most) {
			bounded_ = true;
			return;
		}
		if (!value(e, i, &at))
			return;
		enqueue(static_cast<std::uint32_t>(at),
		        (sub ? "SubIFD" + std::to_string(i) : std::string("Exif IFD")) + " of " +
		            name);
	}
}

// Whether an IFD of this compression keeps a JPEG in each strip or tile: compression 7,
// and a CR2's 6 (its preview and its lossless raw data).
bool tiff_walk::jpeg_blocks(const entry *compression)
{
	std::uint64_t c = 0;
	return compression != nullptr && value(*compression, 0, &c) &&
	       (c == compression_jpeg || (cr2_ && c == compression_old_jpeg));
}

// A JPEG that name points to at at must begin with its start-of-image marker where it
// lies inside the file: where it does not, the pointer lands in other bytes (a raw
// file's head glued before another file).
void tiff_walk::check_jpeg_at(std::uint64_t at, std::uint64_t length, const std::string &name)
{
	unsigned char m[2];
	const auto size = static_cast<std::uint64_t>(w_.size());
	// Two bytes through a window of their own: the walk's window stays where it reads.
	if (length < jpeg_min || at > size || size - at < 2 ||
	    !w_.sub(static_cast<std::int64_t>(at), 2).get(0, m, 2))
		return;
	if (m[0] != 0xFF || m[1] != 0xD8)
		if (not_jpeg_.empty())
			not_jpeg_ = name + "'s JPEG at " + std::to_string(at) + " is not a JPEG";
}

// The first and the last of the JPEGs that refs describe must each begin as one.
void tiff_walk::check_ends(const data_refs &refs, const std::string &name)
{
	const std::uint64_t count = refs.offsets->count;
	for (const std::uint64_t i : {std::uint64_t{0}, count - 1}) {
		std::uint64_t at = 0;
		std::uint64_t length = jpeg_min; // where no length is given
		if (count == 0 || !value(*refs.offsets, i, &at) ||
		    (refs.lengths != nullptr && !value(*refs.lengths, i, &length)))
			return;
		check_jpeg_at(at, length, name);
	}
}

// Every block that an IFD's offsets and lengths describe must lie inside the file; where
// each is a JPEG, the first and the last must begin as one.
void tiff_walk::check_data(const data_refs &refs, const std::string &name, const char *what,
                           bool jpeg)
{
	if (refs.offsets == nullptr)
		return;
	one_image(refs);
	if (jpeg)
		check_ends(refs, name);
	const entry none{};
	const entry &lengths = refs.lengths != nullptr ? *refs.lengths : none;
	if (!checked_before(*refs.offsets, lengths))
		check_blocks(*refs.offsets, lengths, refs.lengths != nullptr, name, what);
}

// A single block that starts inside the file is an image, a candidate for the preview.
void tiff_walk::one_image(const data_refs &refs)
{
	std::uint64_t first = 0;
	std::uint64_t first_length = 0;
	if (refs.offsets->count == 1 && value(*refs.offsets, 0, &first) &&
	    first < static_cast<std::uint64_t>(w_.size()) &&
	    (refs.lengths == nullptr || value(*refs.lengths, 0, &first_length)))
		images_.push_back(
		    {static_cast<std::int64_t>(first), static_cast<std::int64_t>(first_length)});
}

// Whether the pair of arrays offsets and lengths was checked before; from now on it is.
// IFDs may share their arrays (a hostile file: a hundred IFDs, each pointing to the same
// million strips): each pair is checked once.
bool tiff_walk::checked_before(const entry &offsets, const entry &lengths)
{
	const auto key = std::make_tuple(offsets.type, offsets.count, u32(offsets.field),
	                                 lengths.type, lengths.count, u32(lengths.field));
	if (std::find(checked_.begin(), checked_.end(), key) != checked_.end())
		return true;
	checked_.push_back(key);
	return false;
}

// The blocks at offsets, each of its length where there are lengths (else of none), up to
// max_data_blocks: each must lie inside the file, named name's what and its index.
void tiff_walk::check_blocks(const entry &offsets, const entry &lengths, bool sized,
                             const std::string &name, const char *what)
{
	const auto size = static_cast<std::uint64_t>(w_.size());
	const std::uint64_t n = std::min<std::uint64_t>(offsets.count, max_data_blocks);
	values offset_of(*this, offsets);
	values length_of(*this, lengths);
	for (std::uint64_t i = 0; i < n && truncated_.empty() && !w_.failed(); ++i) {
		std::uint64_t at = 0;
		std::uint64_t length = 0;
		if (!offset_of.get(i, &at))
			return;
		if (sized && !length_of.get(i, &length))
			return;
		if (at > size || length > size - at)
			cut_short(name + " " + what + " " + std::to_string(i) + " (bytes " +
			          std::to_string(at) + " to " + std::to_string(at + length) +
			          ") runs past the end at " + std::to_string(size));
		else
			reaches(at + length);
	}
}

// The values of an entry, read a block at a time: a million strip offsets and a
// million lengths, far apart, are two reads a block, not two a value.
bool tiff_walk::values::get(std::uint64_t i, std::uint64_t *v)
{
	const std::uint64_t size = type_size(e_.type);
	if ((e_.type != type_short && e_.type != type_long && e_.type != type_ifd) || i >= e_.count)
		return false;
	if (size * e_.count <= 4)
		return walk_.value(e_, i, v);
	if (i < first_ || i >= first_ + held_) {
		// A window's worth at a time, read in one piece.
		const std::uint64_t per_block = byte_window::span_max / size;
		first_ = i - i % per_block;
		held_ =
		    static_cast<std::size_t>(std::min<std::uint64_t>(per_block, e_.count - first_));
		buf_.resize(held_ * static_cast<std::size_t>(size));
		// Arrays that overlap can make a file of megabytes claim gigabytes of them:
		// the values read stay within the file's own size, all arrays together.
		walk_.arrays_read_ += buf_.size();
		if (walk_.arrays_read_ > static_cast<std::uint64_t>(walk_.w_.size())) {
			walk_.note("more offsets and lengths than the file holds: not all checked");
			held_ = 0;
			return false;
		}
		if (!walk_.read(walk_.u32(e_.field) + first_ * size, buf_.data(), buf_.size())) {
			held_ = 0;
			return false;
		}
	}
	const unsigned char *b = buf_.data() + (i - first_) * size;
	*v = size == 2 ? walk_.u16(b) : walk_.u32(b);
	return true;
}

structure tiff_walk::run()
{
	structure s = verdict_of();
	s.images = std::move(images_);
	// A structure cut short ends where the file does.
	s.end = s.result == verdict::truncated ? w_.size()
	                                       : static_cast<std::int64_t>(std::min<std::uint64_t>(
	                                             end_, static_cast<std::uint64_t>(w_.size())));
	return s;
}

// Walks the header and IFD0, then, where that start holds, the rest; gives the verdict.
structure tiff_walk::verdict_of()
{
	const bool tiff = header();
	// Faults past IFD0 do not make the start unsound: walk the rest all the same.
	const bool start_sound = tiff && ifd0_read_ && damaged_.empty() && !w_.failed();
	if (start_sound)
		walk_rest();
	if (damaged_.empty())
		damaged_ = not_jpeg_;
	structure s;
	s.format = format_name();
	if (w_.failed()) {
		set_read_failed(&s);
		return s;
	}
	if (!tiff)
		return {verdict::not_recognised, "", "no TIFF header"};
	s.sound_start = start_sound;
	judge(&s);
	return s;
}

// Walks the IFDs queued, until a bound is reached, then a CR2's raw IFD where the
// chain did not hold it (it normally does).
void tiff_walk::walk_rest()
{
	while (!bounded_ && !w_.failed() && next_ < queue_.size()) {
		const auto next = queue_[next_++];
		check_ifd(next.first, next.second, false);
	}
	if (raw_ifd_ != 0 && !w_.failed() &&
	    std::find(seen_.begin(), seen_.end(), raw_ifd_) == seen_.end())
		check_ifd(raw_ifd_, "raw IFD", false);
}

// The format the walk found: a raw by its header or its tags, else by its maker, else
// TIFF; and its byte order where big-endian.
std::string tiff_walk::format_name() const
{
	std::string format = "TIFF";
	if (cr2_)
		format = "CR2";
	else if (magic_ != raw_magic::none)
		format = magic_ == raw_magic::orf ? "ORF" : "RW2";
	else if (dng_)
		format = "DNG";
	else if (!maker_.empty())
		format = maker_;
	if (big_)
		format += " (big-endian)";
	return format;
}

// The verdict and its detail in *s: damaged by the first fault or a bound reached, else
// truncated by the first cut, else whole; the last two followed by the first fault that
// readers pass over.
void tiff_walk::judge(structure *s) const
{
	const std::string notes = notes_.empty() ? "" : "; " + notes_;
	if (!damaged_.empty() || bounded_) {
		s->result = verdict::damaged;
		s->detail = damaged_.empty() ? too_much_structure : damaged_;
	} else if (!truncated_.empty()) {
		s->result = verdict::truncated;
		s->detail = truncated_ + notes;
	} else {
		s->result = verdict::whole;
		s->detail = std::to_string(seen_.size()) +
		            " IFDs and their data, all inside the file" + notes;
	}
}

} // namespace

const char *const too_much_structure = "more structure than a file of this size can hold";

structure check_tiff(byte_window &w)
{
	return tiff_walk(w).run();
}

structure check_structure(std::FILE *file, std::int64_t base, std::int64_t size)
{
	return check_start(stream_source(file, base + size), base);
}

void set_read_failed(structure *s)
{
	s->result = verdict::damaged;
	s->read_failed = true;
	s->detail = read_failed_detail();
}

const char *read_failed_detail()
{
	return "the file could not be read";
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
	case verdict::not_recognised:
		return "not recognised";
	case verdict::not_checked:
		return "not checked";
	}
	return "";
}
