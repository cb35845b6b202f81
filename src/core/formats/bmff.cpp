// The ISO base media file format: CR3, HEIF and AVIF, MP4 and QuickTime. A tree of
// boxes, each a size and a four-letter type; the movie's index (moov) says where each
// track's samples lie, a HEIF's item locations (iloc) where its images do.
#include "bmff.h"
#include "formats.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int max_depth = 12;
constexpr int max_boxes = 100000; // in the whole tree
constexpr std::uint64_t max_ftyp = 4096;
// Sample-to-chunk runs that the check maps samples through; past it only the chunks'
// offsets are checked.
constexpr std::uint64_t max_runs = 1 << 16;

// Canon's boxes in a CR3: metadata (CMT1-CMT4, THMB) inside moov, the preview (PRVW)
// at the top.
constexpr unsigned char canon_uuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                          0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr unsigned char preview_uuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                            0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

struct box {
	std::int64_t at;   // of its header
	std::int64_t body; // where its contents start
	std::int64_t end;  // where it ends
	char type[5];
};

bool printable_type(const unsigned char *t)
{
	for (int i = 0; i < 4; ++i)
		if (t[i] < 0x20 || t[i] > 0x7E)
			if (t[i] != 0xA9) // QuickTime's user data: "©nam" and friends
				return false;
	return true;
}

enum class read_box { ok, past_end, bad, none };

// The box whose header is at pos, inside [pos, limit).
read_box box_at(byte_window &w, std::int64_t pos, std::int64_t limit, box *b)
{
	unsigned char h[16];
	if (pos >= limit)
		return read_box::none;
	if (limit - pos < 8 || !w.get(pos, h, 8))
		return limit > w.size() || pos + 8 > w.size() ? read_box::past_end : read_box::bad;
	if (!printable_type(h + 4))
		return read_box::bad;
	std::uint64_t size = be32(h);
	std::int64_t header = 8;
	if (size == 1) {
		if (!w.get(pos + 8, h + 8, 8))
			return read_box::past_end;
		size = be64(h + 8);
		header = 16;
	} else if (size == 0) {
		size = static_cast<std::uint64_t>(limit - pos);
	}
	if (size < static_cast<std::uint64_t>(header))
		return read_box::bad;
	b->at = pos;
	b->body = pos + header;
	std::memcpy(b->type, h + 4, 4);
	b->type[4] = 0;
	if (size > static_cast<std::uint64_t>(limit - pos)) {
		b->end = limit;
		return read_box::past_end;
	}
	b->end = pos + static_cast<std::int64_t>(size);
	return read_box::ok;
}

bool is(const box &b, const char *type)
{
	return std::memcmp(b.type, type, 4) == 0;
}

// What a track's tables say of themselves: its chunks, whose offsets take 8 bytes where
// wide, else 4; its samples, all of sample_size bytes, or where that is 0 each of its
// own size, field bits a size; and the runs of its sample-to-chunk table.
struct track_counts {
	bool wide = false;
	std::uint64_t chunks = 0;
	std::uint64_t sample_size = 0;
	std::uint64_t samples = 0;
	unsigned field = 32;
	std::uint64_t runs = 0;
};

class bmff_walk {
      public:
	explicit bmff_walk(byte_window &w) : w_(w) {}
	structure run();

      private:
	void children(const box &parent, std::int64_t from, int depth);
	void child(const box &b, int depth);
	void track(const box &trak);
	void find_table(const box &parent, int depth);
	void check_chunks();
	bool table_counts(track_counts *t);
	bool sample_sizes(track_counts *t);
	void walk_chunks(const track_counts &t);
	void chunk(std::uint64_t c, std::uint64_t at, std::uint64_t length);
	std::int64_t top_boxes(std::vector<image_block> *pieces, bool *past_end);
	bool top_box_holds(read_box t, const box &b, std::int64_t pos, bool *past_end);
	void top_box(const box &b);
	void judge(structure *s, std::int64_t end);
	void canon_metadata(const box &uuid);
	void canon_preview(const box &uuid);
	void item_locations(const box &iloc);
	bool number(std::int64_t pos, unsigned size, std::uint64_t *v);
	void cut_short(const std::string &what)
	{
		if (truncated_.empty())
			truncated_ = what;
	}
	void unsound(const std::string &what)
	{
		if (damaged_.empty())
			damaged_ = what;
	}
	void image(std::int64_t at, std::int64_t length, const char *what);
	bool step(std::uint64_t n = 1);
	std::uint64_t samples_in(std::uint64_t from, std::uint64_t n, unsigned field,
	                         std::uint64_t sample_size);
	void chunk_runs(std::uint64_t c, std::uint64_t runs, std::uint64_t *seen,
	                std::uint64_t *per_chunk, std::uint64_t *next_chunk);
	void extents(std::uint64_t item, std::uint64_t count, std::uint64_t base,
	             std::uint64_t method, const unsigned sizes[3], std::int64_t *pos,
	             std::int64_t end);

	byte_window &w_;
	std::string brand_;
	bool ftyp_ = false;
	bool moov_ = false;
	bool meta_ = false;
	bool canon_ = false;
	int boxes_ = 0;
	std::uint64_t most_samples_ = 0;
	std::string truncated_;
	std::string damaged_;
	std::vector<image_block> images_;
	// The sample tables of the track being walked.
	box stsz_{}, stco_{}, stsc_{};
	bool have_stsz_ = false, have_stco_ = false, have_stsc_ = false;
	int tracks_ = 0;
	std::uint64_t steps_ = 0; // entries of tables read: chunks, runs, samples, extents
};

// Counts n steps of a table walk; false, and the verdict damaged, past the walk's
// bound: two a byte of the file (a sample size may take half a byte), and some.
bool bmff_walk::step(std::uint64_t n)
{
	steps_ += n;
	if (steps_ <= 2 * static_cast<std::uint64_t>(w_.size()) + 4096)
		return true;
	unsound(too_much_structure);
	return false;
}

bool bmff_walk::number(std::int64_t pos, unsigned size, std::uint64_t *v)
{
	unsigned char b[8];
	if (size == 0) {
		*v = 0;
		return true;
	}
	if (size > 8 || !w_.get(pos, b, size))
		return false;
	std::uint64_t n = 0;
	for (unsigned i = 0; i < size; ++i)
		n = (n << 8) | b[i];
	*v = n;
	return true;
}

void bmff_walk::image(std::int64_t at, std::int64_t length, const char *what)
{
	if (at < 0 || length <= 0)
		return;
	if (at >= w_.size() || length > w_.size() - at)
		cut_short(std::string(what) + " (bytes " + std::to_string(at) + " to " +
		          std::to_string(at + length) + ") runs past the end at " +
		          std::to_string(w_.size()));
	if (at < w_.size())
		images_.push_back({at, length});
}

// Recursive, but no deeper than max_depth.
// NOLINTNEXTLINE(misc-no-recursion)
void bmff_walk::children(const box &parent, std::int64_t from, int depth)
{
	if (depth > max_depth) {
		unsound("boxes nested more than " + std::to_string(max_depth) + " deep");
		return;
	}
	std::int64_t pos = from;
	while (damaged_.empty() && !w_.failed()) {
		box b{};
		const read_box r = box_at(w_, pos, parent.end, &b);
		if (r == read_box::none)
			return;
		if (r == read_box::bad || ++boxes_ > max_boxes) {
			unsound(std::string("a box inside ") + parent.type + " at " +
			        std::to_string(pos) + " does not hold");
			return;
		}
		if (r == read_box::past_end) {
			cut_short(std::string("the ") + (b.end > 0 ? b.type : "box") + " box at " +
			          std::to_string(pos) + " runs past the end");
			return;
		}
		child(b, depth);
		pos = b.end;
	}
}

// NOLINTNEXTLINE(misc-no-recursion)
void bmff_walk::child(const box &b, int depth)
{
	if (is(b, "trak")) {
		have_stsz_ = have_stco_ = have_stsc_ = false;
		++tracks_;
		children(b, b.body, depth + 1);
		check_chunks();
	} else if (is(b, "mdia") || is(b, "minf") || is(b, "stbl") || is(b, "dinf") ||
	           is(b, "moov")) {
		children(b, b.body, depth + 1);
	} else if (is(b, "stsz") || is(b, "stz2")) {
		stsz_ = b;
		have_stsz_ = true;
	} else if (is(b, "stco") || is(b, "co64")) {
		stco_ = b;
		have_stco_ = true;
	} else if (is(b, "stsc")) {
		stsc_ = b;
		have_stsc_ = true;
	} else if (is(b, "meta")) {
		// ISO's meta is a full box, version and flags first; QuickTime's is not.
		unsigned char t[4];
		const bool quicktime = w_.get(b.body + 4, t, 4) && std::memcmp(t, "hdlr", 4) == 0;
		meta_ = true;
		children(b, b.body + (quicktime ? 0 : 4), depth + 1);
	} else if (is(b, "iloc")) {
		item_locations(b);
	} else if (is(b, "uuid")) {
		unsigned char u[16];
		if (w_.get(b.body, u, 16) && std::memcmp(u, canon_uuid, 16) == 0)
			canon_metadata(b);
	}
}

// The Canon box in moov: CMT1 to CMT4 are TIFF blocks (IFD0, the Exif IFD, the maker
// notes, GPS), THMB the thumbnail.
void bmff_walk::canon_metadata(const box &uuid)
{
	canon_ = true;
	std::int64_t pos = uuid.body + 16;
	while (damaged_.empty() && !w_.failed()) {
		box b{};
		const read_box r = box_at(w_, pos, uuid.end, &b);
		if (r == read_box::none)
			return;
		if (r != read_box::ok || ++boxes_ > max_boxes) {
			unsound("Canon's metadata box does not hold at " + std::to_string(pos));
			return;
		}
		if (std::memcmp(b.type, "CMT", 3) == 0 && b.type[3] >= '1' && b.type[3] <= '4') {
			byte_window t = w_.sub(b.body, b.end - b.body);
			const structure st = check_tiff(t);
			if (t.failed())
				return unsound(read_failed_detail());
			if (!st.sound_start)
				unsound(std::string(b.type) + "'s TIFF block: " + st.detail);
		} else if (is(b, "THMB")) {
			// Version and flags, width, height, the JPEG's length, two more; then the
			// JPEG.
			std::uint64_t length = 0;
			if (number(b.body + 8, 4, &length))
				image(b.body + 16,
				      std::min<std::int64_t>(static_cast<std::int64_t>(length),
				                             b.end - b.body - 16),
				      "the thumbnail");
		}
		pos = b.end;
	}
}

// The preview box at the top of a CR3: after its UUID, 8 bytes, then PRVW, whose
// header gives the JPEG's length (the box's own size is not always right).
void bmff_walk::canon_preview(const box &uuid)
{
	unsigned char h[24];
	const std::int64_t prvw = uuid.body + 16 + 8;
	if (!w_.get(prvw, h, sizeof h) || std::memcmp(h + 4, "PRVW", 4) != 0)
		return;
	image(prvw + 24, be32(h + 20), "the preview");
}

// A track's chunks, each at its offset, holding its samples one after another: every
// one must lie inside the file.
void bmff_walk::check_chunks()
{
	if (!have_stco_ || !have_stsz_)
		return;
	track_counts t;
	if (!table_counts(&t))
		return;
	most_samples_ = std::max(most_samples_, t.samples);
	// Samples per chunk, in runs: (first chunk, samples per chunk).
	if (have_stsc_ && (!number(stsc_.body + 4, 4, &t.runs) ||
	                   t.runs * 12 > static_cast<std::uint64_t>(stsc_.end - stsc_.body - 8)))
		return unsound("a track's sample-to-chunk table does not hold");
	walk_chunks(t);
}

// The counts of the track's chunk table and sample size table, into *t; false, the
// fault noted, where either runs past the end or claims more entries than it holds.
bool bmff_walk::table_counts(track_counts *t)
{
	t->wide = is(stco_, "co64");
	if (!number(stco_.body + 4, 4, &t->chunks)) {
		cut_short("a chunk table runs past the end");
		return false;
	}
	if (!sample_sizes(t))
		return false;
	const std::uint64_t chunk_bytes = t->chunks * (t->wide ? 8 : 4);
	const std::uint64_t size_bytes = t->sample_size != 0 ? 0 : (t->samples * t->field + 7) / 8;
	if (chunk_bytes > static_cast<std::uint64_t>(stco_.end - stco_.body - 8) ||
	    size_bytes > static_cast<std::uint64_t>(stsz_.end - stsz_.body - 12)) {
		unsound("a track's tables claim more entries than they hold");
		return false;
	}
	return true;
}

// The sample size table's bits a size (stz2) or the one size of all samples (stsz, 0
// where each has its own), and its count of samples, into *t; false, the fault noted,
// where they are not there.
bool bmff_walk::sample_sizes(track_counts *t)
{
	if (is(stsz_, "stz2")) {
		std::uint64_t f = 0;
		if (!number(stsz_.body + 7, 1, &f) || (f != 4 && f != 8 && f != 16)) {
			unsound("a sample size table does not hold");
			return false;
		}
		t->field = static_cast<unsigned>(f);
	} else if (!number(stsz_.body + 4, 4, &t->sample_size)) {
		cut_short("a sample size table runs past the end");
		return false;
	}
	if (number(stsz_.body + 8, 4, &t->samples))
		return true;
	cut_short("a sample size table runs past the end");
	return false;
}

// Walks the chunks that t counts, each at its offset; the samples in each are mapped
// through the sample-to-chunk runs, where there are not too many of them.
void bmff_walk::walk_chunks(const track_counts &t)
{
	const bool map = have_stsc_ && t.runs > 0 && t.runs <= max_runs;
	const unsigned offset_size = t.wide ? 8 : 4;
	std::uint64_t runs_seen = 0;
	std::uint64_t per_chunk = 1;
	std::uint64_t next_run_chunk = 0;
	std::uint64_t sample = 0;
	for (std::uint64_t c = 0; c < t.chunks && truncated_.empty() && !w_.failed(); ++c) {
		std::uint64_t at = 0;
		if (!step() || !number(stco_.body + 8 + static_cast<std::int64_t>(c * offset_size),
		                       offset_size, &at))
			return;
		if (map)
			chunk_runs(c, t.runs, &runs_seen, &per_chunk, &next_run_chunk);
		const std::uint64_t n =
		    map ? std::min(per_chunk, t.samples - std::min(sample, t.samples)) : 0;
		const std::uint64_t length = samples_in(sample, n, t.field, t.sample_size);
		sample += n;
		if (!damaged_.empty() || w_.failed())
			return;
		chunk(c, at, length);
	}
}

// Chunk c of the track, length bytes at at, must lie inside the file; in a CR3 the
// first is an image.
void bmff_walk::chunk(std::uint64_t c, std::uint64_t at, std::uint64_t length)
{
	const auto size = static_cast<std::uint64_t>(w_.size());
	// length is at most the file's size and one sample more: no overflow.
	if (c == 0 && canon_)
		image(static_cast<std::int64_t>(at), static_cast<std::int64_t>(length),
		      "a track's first sample");
	if (at > size || length > size - at)
		cut_short("chunk " + std::to_string(c) + " of track " + std::to_string(tracks_) +
		          " (bytes " + std::to_string(at) + " to " + std::to_string(at + length) +
		          ") runs past the end at " + std::to_string(size));
}

// Moves the sample-to-chunk runs on to the one that chunk c is in: *per_chunk its
// samples per chunk, *next_chunk where the run after it begins (counted from 1).
void bmff_walk::chunk_runs(std::uint64_t c, std::uint64_t runs, std::uint64_t *seen,
                           std::uint64_t *per_chunk, std::uint64_t *next_chunk)
{
	while (*seen < runs && c + 1 >= *next_chunk && step()) {
		std::uint64_t first = 0;
		number(stsc_.body + 8 + static_cast<std::int64_t>(*seen * 12 + 4), 4, per_chunk);
		++*seen;
		if (*seen < runs &&
		    number(stsc_.body + 8 + static_cast<std::int64_t>(*seen * 12), 4, &first))
			*next_chunk = first;
		else
			*next_chunk = ~std::uint64_t{0};
	}
}

// The bytes of the n samples from sample from: n times the size where all have one
// (no walk), else their sizes added up, up to past the file's size.
std::uint64_t bmff_walk::samples_in(std::uint64_t from, std::uint64_t n, unsigned field,
                                    std::uint64_t sample_size)
{
	const auto size = static_cast<std::uint64_t>(w_.size());
	if (sample_size != 0)
		return n > size / sample_size ? (size / sample_size + 1) * sample_size
		                              : n * sample_size;
	std::uint64_t length = 0;
	for (std::uint64_t s = from; s < from + n && length <= size && field >= 8; ++s) {
		std::uint64_t b = 0;
		if (!step() || !number(stsz_.body + 12 + static_cast<std::int64_t>(s * field / 8),
		                       field / 8, &b))
			return length;
		length += b;
	}
	return length;
}

// The count extents of item, from *pos, each (index, offset, length) of the sizes
// given: with the base, each must lie inside the file. Extents of no bytes at all are
// all the same one: it is checked once.
void bmff_walk::extents(std::uint64_t item, std::uint64_t count, std::uint64_t base,
                        std::uint64_t method, const unsigned sizes[3], std::int64_t *pos,
                        std::int64_t end)
{
	const unsigned each = sizes[0] + sizes[1] + sizes[2];
	const auto size = static_cast<std::uint64_t>(w_.size());
	if (each == 0) {
		if (!step(count))
			return;
		count = std::min<std::uint64_t>(count, 1);
	}
	for (std::uint64_t e = 0; e < count && *pos < end && step(); ++e) {
		std::uint64_t offset = 0;
		std::uint64_t length = 0;
		*pos += sizes[0];
		if (!number(*pos, sizes[1], &offset) || !number(*pos + sizes[1], sizes[2], &length))
			return unsound("the item locations do not hold");
		*pos += sizes[1] + sizes[2];
		const std::uint64_t at = base + offset;
		if ((method & 15) == 0 && (at > size || length > size - at || at < base))
			cut_short("item " + std::to_string(item) + " (bytes " + std::to_string(at) +
			          " to " + std::to_string(at + length) + ") runs past the end");
	}
}

// HEIF's item locations: the extents of every image and its metadata.
void bmff_walk::item_locations(const box &iloc)
{
	unsigned char h[8];
	if (!w_.get(iloc.body, h, 8))
		return unsound("the item locations do not hold");
	const unsigned version = h[0];
	const unsigned offset_size = h[4] >> 4;
	const unsigned length_size = h[4] & 15;
	const unsigned base_size = h[5] >> 4;
	const unsigned index_size = version >= 1 ? h[5] & 15 : 0;
	std::int64_t pos = iloc.body + 6;
	std::uint64_t items = 0;
	if (version > 2 || !number(pos, version < 2 ? 2 : 4, &items))
		return unsound("the item locations do not hold");
	pos += version < 2 ? 2 : 4;
	for (std::uint64_t i = 0; i < items && pos < iloc.end && truncated_.empty(); ++i) {
		std::uint64_t method = 0;
		std::uint64_t base = 0;
		std::uint64_t count = 0;
		pos += version < 2 ? 2 : 4; // the item's ID
		if (version >= 1) {
			number(pos, 2, &method);
			pos += 2;
		}
		pos += 2; // data reference index
		if (!number(pos, base_size, &base) || !number(pos + base_size, 2, &count))
			return unsound("the item locations do not hold");
		pos += base_size + 2;
		const unsigned sizes[3] = {index_size, offset_size, length_size};
		extents(i, count, base, method, sizes, &pos, iloc.end);
		if (!damaged_.empty())
			return;
	}
	if (pos > iloc.end)
		unsound("the item locations run past their box");
}

// The format by the major brand of ftyp, as the table's brands name it (CR3, HEIF,
// AVIF, MOV); "" where there is no ftyp or no row lists its brand, for the row that
// took the start to name (MOV, MP4). Canon's raw video, CRM, has the brand of a CR3
// but many samples a track.
std::string name_of(const std::string &brand, bool ftyp, std::uint64_t most_samples)
{
	const std::string name = ftyp ? brand_format(brand) : "";
	return name == "CR3" && most_samples > 1 ? "CRM" : name;
}

// The detail of a whole file of boxes, tracks among them.
std::string whole_detail(int boxes, int tracks)
{
	const std::string data = tracks == 1 ? ", 1 track and its data,"
	                         : tracks > 1
	                             ? ", " + std::to_string(tracks) + " tracks and their data,"
	                             : "";
	return std::to_string(boxes) + " boxes" + data + " all inside the file";
}

// The whole walk: the brand, the boxes at the top and what they index, the verdict.
structure bmff_walk::run()
{
	box first{};
	const read_box r = box_at(w_, 0, w_.size(), &first);
	if (r == read_box::bad || r == read_box::none)
		return {verdict::not_recognised, "", "no box here"};
	ftyp_ = is(first, "ftyp");
	if (ftyp_) {
		char b[5] = {};
		w_.get(first.body, b, 4);
		brand_ = b;
	}
	structure s;
	bool past_end = false;
	const std::int64_t end = top_boxes(&s.pieces, &past_end);
	s.format = name_of(brand_, ftyp_, most_samples_);
	// A box cut short ends where the file does; bytes after the last whole box are
	// another file's, whatever the index says.
	s.end = past_end ? w_.size() : end;
	s.preview_reach = s.end;
	s.images = std::move(images_);
	// A first box followed by bytes that are no box is not a file's start.
	s.sound_start = moov_ || meta_ || end >= w_.size() || past_end;
	if (w_.failed()) {
		set_read_failed(&s);
		return s;
	}
	judge(&s, end);
	return s;
}

// Walks the boxes at the top, each inside the file and after the last; returns where
// the last ends, *past_end where it runs past the end of the file. Into *pieces the boxes
// that lie inside the file, each followed by a box that does too or by the file's end.
std::int64_t bmff_walk::top_boxes(std::vector<image_block> *pieces, bool *past_end)
{
	std::int64_t pos = 0;
	std::int64_t end = 0;
	image_block waiting = {0, 0};
	while (damaged_.empty() && !w_.failed()) {
		box b{};
		const read_box t = box_at(w_, pos, w_.size(), &b);
		if ((t == read_box::ok || pos == w_.size()) && waiting.length > 0)
			pieces->push_back(waiting);
		waiting = {0, 0};
		if (!top_box_holds(t, b, pos, past_end))
			break;
		top_box(b);
		if (!*past_end)
			waiting = {pos, b.end - pos};
		end = b.end;
		pos = b.end;
		if (*past_end)
			break;
	}
	return end;
}

// Whether the walk takes the box b at pos, which box_at read as t: not where no box is
// there, another file's ftyp begins, or there are too many boxes. A box that runs past
// the end is cut short (*past_end), and taken where its header was read.
bool bmff_walk::top_box_holds(read_box t, const box &b, std::int64_t pos, bool *past_end)
{
	if (t == read_box::none || t == read_box::bad)
		return false; // what follows is not part of the file
	if (pos > 0 && is(b, "ftyp"))
		return false; // a file has one ftyp, at its start: another file begins here
	if (t == read_box::past_end) {
		*past_end = true;
		cut_short(std::string("the ") + (b.end > 0 ? b.type : "last") + " box at " +
		          std::to_string(pos) + " runs past the end at " +
		          std::to_string(w_.size()));
		if (b.end <= 0)
			return false;
	}
	return ++boxes_ <= max_boxes;
}

// A box at the top: the movie's index, the items' (meta), or Canon's preview.
void bmff_walk::top_box(const box &b)
{
	if (is(b, "moov")) {
		moov_ = true;
		children(b, b.body, 1);
	} else if (is(b, "meta")) {
		child(b, 0);
	} else if (is(b, "uuid")) {
		unsigned char u[16];
		if (w_.get(b.body, u, 16) && std::memcmp(u, preview_uuid, 16) == 0)
			canon_preview(b);
	}
}

// The verdict and its detail in *s, the boxes at the top ending at end: damaged by the
// first fault, else truncated by the first cut, else whole. Without an index, unknown
// bytes after the boxes are a fault, else the file was cut short.
void bmff_walk::judge(structure *s, std::int64_t end)
{
	if (damaged_.empty() && !moov_ && !meta_ && truncated_.empty()) {
		if (end < w_.size())
			unsound("no index (moov or meta) before the unknown bytes at " +
			        std::to_string(end));
		else
			cut_short("no index (moov or meta): the file was cut short");
	}
	if (!damaged_.empty()) {
		s->result = verdict::damaged;
		s->detail = damaged_;
	} else if (!truncated_.empty()) {
		s->result = verdict::truncated;
		s->detail = truncated_;
	} else {
		s->result = verdict::whole;
		s->detail = whole_detail(boxes_, tracks_);
	}
}

} // namespace

bool bmff_starts(const unsigned char *p, std::size_t n)
{
	if (n < 16 || !printable_type(p + 4))
		return false;
	const std::uint32_t size = be32(p);
	if (std::memcmp(p + 4, "ftyp", 4) == 0)
		return size >= 16 && size <= max_ftyp && size % 4 == 0 && printable_type(p + 8);
	for (const char *t : {"moov", "mdat", "wide", "free", "skip"})
		if (std::memcmp(p + 4, t, 4) == 0)
			return size >= 8 || (size == 0 && t[1] == 'd') || size == 1;
	return false;
}

structure check_bmff(byte_window &w)
{
	// An old QuickTime file may start with a box other than ftyp: its size must hold,
	// ending at the file's end or before another box; four letters and a size are found
	// in any large file by chance.
	box first{};
	const read_box r = box_at(w, 0, w.size(), &first);
	if (r == read_box::bad || r == read_box::none)
		return {verdict::not_recognised, "", "no box here"};
	const bool ftyp = is(first, "ftyp");
	if (!ftyp && r == read_box::ok && first.end < w.size()) {
		box next{};
		if (box_at(w, first.end, w.size(), &next) == read_box::bad)
			return {verdict::not_recognised, "", "a box whose size does not hold"};
	}
	structure s = bmff_walk(w).run();
	// A movie box that does not hold inside is no start of a file either.
	if (!ftyp && is(first, "moov") && s.result == verdict::damaged) {
		s.sound_start = false;
		s.detail = "a movie box whose contents do not hold: " + s.detail;
	}
	return s;
}
