#include "decide.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "jpeg.h"
#include "trim.h"

namespace {

constexpr std::int64_t none = -2;
constexpr std::int64_t read_error = -1;

// The search for starts: the keys of the rows it looks for, by their first byte.
struct key_ref {
	const format_key *key;
};

struct key_table {
	std::vector<key_ref> by_byte[256];
	bool starts_key[256] = {}; // by_byte is not empty: the loop's quick test
	std::size_t longest = 0;
};

// The keys of every checked row (each may be what the name asks for, or hold a part),
// and of the rows left alone that named announces: a key as common as MPEG-TS's sync
// byte is looked for only in a file named for it.
key_table keys_of(const format_row *named)
{
	key_table t;
	std::size_t n = 0;
	const format_row *rows = format_rows(&n);
	for (std::size_t i = 0; i < n; ++i) {
		if (rows[i].check == nullptr && !announces(named, &rows[i]))
			continue;
		for (const format_key &k : rows[i].keys)
			if (k.length > 0) {
				const auto first = static_cast<unsigned char>(k.bytes[0]);
				t.by_byte[first].push_back({&k});
				t.starts_key[first] = true;
				t.longest = std::max(t.longest, k.at + k.length);
			}
	}
	return t;
}

// The key table for a file whose name announces named (nullptr where it says nothing).
const key_table &keys(const format_row *named)
{
	static const std::vector<key_table> tables = [] {
		std::size_t n = 0;
		const format_row *rows = format_rows(&n);
		std::vector<key_table> t;
		for (std::size_t i = 0; i < n; ++i)
			t.push_back(keys_of(&rows[i]));
		t.push_back(keys_of(nullptr));
		return t;
	}();
	std::size_t n = 0;
	const format_row *rows = format_rows(&n);
	return tables[named != nullptr ? static_cast<std::size_t>(named - rows) : n];
}

// The first offset c in from .. last at which some row's key stands where it belongs;
// none, or read_error.
std::int64_t next_candidate(byte_window &w, const key_table &t, std::int64_t from,
                            std::int64_t last)
{
	std::int64_t pos = from;
	while (pos <= last + static_cast<std::int64_t>(t.longest) && pos < w.size()) {
		const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
		    w.size() - pos, static_cast<std::int64_t>(byte_window::span_max)));
		const unsigned char *s = w.span(pos, n);
		if (s == nullptr)
			return w.failed() ? read_error : none;
		// Hits near the span's end are read again from the next one.
		const std::size_t scan =
		    n > t.longest && pos + static_cast<std::int64_t>(n) < w.size() ? n - t.longest
		                                                                   : n;
		std::int64_t best = none;
		for (std::size_t i = 0; i < scan; ++i) {
			if (!t.starts_key[s[i]])
				continue;
			const auto &refs = t.by_byte[s[i]];
			for (const key_ref &r : refs) {
				const std::int64_t c = pos + static_cast<std::int64_t>(i) -
				                       static_cast<std::int64_t>(r.key->at);
				if (c < from || c > last || i + r.key->length > n ||
				    std::memcmp(s + i, r.key->bytes, r.key->length) != 0)
					continue;
				if (best == none || c < best)
					best = c;
			}
			// A key at i stands for a start at most `longest` bytes earlier.
			if (best != none && best <= pos + static_cast<std::int64_t>(i) -
			                                static_cast<std::int64_t>(t.longest))
				return best;
		}
		if (best != none)
			return best;
		pos += static_cast<std::int64_t>(scan);
	}
	return none;
}

// True where the n bytes before a TIFF header end with a JPEG APP segment's header
// that holds it and the segment's name, ended by zeros: "FF E3 len Meta\0\0" (Kodak),
// "FF E5 len RMETA\0" (Ricoh), "FF E6 len EPPIM\0" (Toshiba).
bool after_app_name(const unsigned char *b, std::size_t n)
{
	for (std::size_t i = 0; i + 6 <= n; ++i) {
		const std::size_t length = static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3];
		if (b[i] != 0xFF || (b[i + 1] & 0xF0) != 0xE0 || i + 2 + length <= n)
			continue;
		std::size_t k = i + 4;
		while (k < n && std::isalnum(b[k]) != 0)
			++k;
		if (k == i + 4 || k == n || b[k] != 0)
			continue;
		while (k < n && b[k] == 0)
			++k;
		if (k == n)
			return true;
	}
	return false;
}

// Bytes before a TIFF header that make it part of another file: an Exif block (in a
// JPEG's APP1, a HEIF's or a PNG's Exif), a JPEG's MPF block (APP2) or another APP
// segment's, a maker note, a CR3's metadata box.
bool inside_other(byte_window &w, std::int64_t c)
{
	unsigned char b[16] = {};
	const std::int64_t from = std::max<std::int64_t>(0, c - 16);
	const auto n = static_cast<std::size_t>(c - from);
	if (n == 0 || !w.get(from, b, n))
		return false;
	const char *const start = reinterpret_cast<const char *>(b);
	const char *const end = start + n;
	const auto before = [&](const char *s, std::size_t len) {
		return n >= len && std::memcmp(end - len, s, len) == 0;
	};
	static const char exif[] = {'E', 'x', 'i', 'f', 0, 0};
	static const char mpf[] = {'M', 'P', 'F', 0};
	if (before(exif, sizeof exif) || before(mpf, sizeof mpf) || after_app_name(b, n))
		return true;
	if (n >= 4 && std::memcmp(end - 4, "CMT", 3) == 0 && end[-1] >= '1' && end[-1] <= '4')
		return true;
	return holds_maker_note(b, n);
}

// True where the row's starts begin with a TIFF header marker.
bool is_tiff_family(const format_row *row)
{
	return row != nullptr && row->markers != header_markers::none;
}

// Bytes after the end of a structure that begins at at, in a file of size bytes.
std::int64_t bytes_after(const structure &st, std::int64_t at, std::int64_t size)
{
	return st.end > 0 ? std::max<std::int64_t>(0, size - at - st.end) : 0;
}

// True where a whole structure at at explains only a small part of the file from there:
// a thumbnail, a preview or a resource whose file around it lost its start.
bool small_part(const structure &st, std::int64_t at, std::int64_t size)
{
	const std::int64_t after = bytes_after(st, at, size);
	return st.result == verdict::whole && after >= small_part_after && after > 3 * st.end;
}

// Whether a sound start of row at a candidate is what the file's name asks for.
bool wanted(const format_row *named, const format_row *row)
{
	return named != nullptr ? announces(named, row) : row->kind == file_kind::raw;
}

// The pieces of the structures met so far whose starts are parts of them, never a
// file's own start: a JPEG that a raw's structure points to and that is whole where it
// points, the spans a check names as pieces, and whatever lies wholly inside a whole
// structure (a start inside one that runs on past its end is no part of it: the whole
// structure is then only another file's head, whose pointers land on what follows).
struct pieces {
	std::vector<std::pair<std::int64_t, std::int64_t>> wholes;
	std::vector<std::pair<std::int64_t, std::int64_t>> spans;

	void add(const byte_source &src, std::int64_t at, const structure &st)
	{
		if (st.result == verdict::whole && !small_part(st, at, src.size))
			wholes.emplace_back(at, at + st.end);
		if (!st.sound_start)
			return;
		std::transform(st.pieces.begin(), st.pieces.end(), std::back_inserter(spans),
		               [at](const image_block &b) {
			               return std::make_pair(at + b.offset,
			                                     at + b.offset + b.length);
		               });
		for (const image_block &b : st.images) {
			const std::int64_t from = at + b.offset;
			if (b.length <= 0 || from >= src.size || b.length > src.size - from)
				continue;
			byte_window piece(src, from, b.length);
			if (piece.at(0) == 0xFF && piece.at(1) == 0xD8 &&
			    check_jpeg(piece).result == verdict::whole)
				spans.emplace_back(from, from + b.length);
		}
	}

	// True where a start at c lies inside a piece.
	bool holds(std::int64_t c) const
	{
		return std::any_of(spans.begin(), spans.end(),
		                   [&](const auto &p) { return c >= p.first && c < p.second; });
	}

	// True where a start of row at c, whose check is st, lies wholly inside a whole
	// structure.
	bool contains(std::int64_t c, const format_row *row, const structure &st) const
	{
		return row->nests && std::any_of(wholes.begin(), wholes.end(), [&](const auto &p) {
			       return c >= p.first && c < p.second && c + st.end <= p.second;
		       });
	}
};

// What the loop over candidates found.
struct search {
	std::int64_t whole = none; // the whole start asked for with the fewest bytes after it
	structure whole_start;
	std::int64_t truncated = none; // the earliest start asked for that was cut short
	structure truncated_start;
	std::int64_t sound = none; // the earliest sound start asked for, damaged inside
	structure sound_start;
	std::int64_t part = none; // the first whole structure that is only part of the file
	structure part_start;
	std::int64_t first = -1;
	bool failed = false;
};

// Takes the check st of a start at c into s. True where nothing later can explain the
// file better: a whole start with no bytes after it.
bool weigh(search &s, const byte_source &src, std::int64_t c, structure &&st, bool asked)
{
	if (small_part(st, c, src.size)) {
		if (s.part == none) {
			s.part = c;
			s.part_start = std::move(st);
		}
		return false;
	}
	if (!asked || !st.sound_start)
		return false;
	if (st.result == verdict::whole) {
		const std::int64_t after = bytes_after(st, c, src.size);
		if (s.whole == none || after < bytes_after(s.whole_start, s.whole, src.size)) {
			s.whole = c;
			s.whole_start = std::move(st);
		}
		return after == 0;
	}
	const bool cut_short = st.result == verdict::truncated;
	std::int64_t &at = cut_short ? s.truncated : s.sound;
	if (at == none) {
		at = c;
		(cut_short ? s.truncated_start : s.sound_start) = std::move(st);
	}
	return false;
}

// The format row of the start at c, reading its head where it lies; sets s.first at the
// first "II*".
const format_row *row_at(byte_window &w, std::int64_t c, search &s)
{
	const auto n = static_cast<std::size_t>(
	    std::min<std::int64_t>(w.size() - c, static_cast<std::int64_t>(format_head)));
	const unsigned char *head = w.span(c, n);
	if (head == nullptr) {
		s.failed = true;
		return nullptr;
	}
	if (s.first < 0 && c <= w.size() - 4 &&
	    find_marker(head, 1, marker_kind::little_endian) == 0)
		s.first = c;
	return format_at(head, n);
}

// Looks at the starts after the first byte: of what the name asks for, the whole one
// that explains the file best, and the earliest sound one; starts that are parts of a
// structure met before them are passed over.
search find_start(const byte_source &src, byte_window &w, const cut_choice &c0,
                  const format_row *named)
{
	search s;
	if (next_marker_at(w, 0, 0, marker_kind::little_endian) == 0)
		s.first = 0;
	pieces known;
	known.add(src, 0, c0.start);
	const std::int64_t last = std::min(w.size(), start_reach) - 1;
	std::int64_t pos = 1;
	int looked = 0;
	for (int tried = 0; tried < start_candidates && looked < start_looks;) {
		const std::int64_t c = next_candidate(w, keys(named), pos, last);
		if (c == read_error)
			s.failed = true;
		if (c == read_error || c == none)
			break;
		pos = c + 1;
		const format_row *row = row_at(w, c, s);
		if (s.failed)
			break;
		if (row == nullptr || known.holds(c) || (is_tiff_family(row) && inside_other(w, c)))
			continue;
		++looked;
		structure st = check_start(src, c);
		if (st.read_failed) {
			s.failed = true;
			break;
		}
		// A signature whose structure cannot be there (the bytes FF D8 FF among a
		// recording's samples) is not weighed as a start: it leaves the count to real ones.
		if (st.sound_start)
			++tried;
		if (known.contains(c, row, st))
			continue;
		known.add(src, c, st);
		if (weigh(s, src, c, std::move(st), wanted(named, row)))
			break;
	}
	return s;
}

// The first TIFF header marker at from .. last: "II*", and where big is set the
// big-endian "MM\0*" too. As next_marker_at.
std::int64_t next_tiff_marker(byte_window &w, std::int64_t from, std::int64_t last, bool big)
{
	const std::int64_t ii = next_marker_at(w, from, last, marker_kind::little_endian);
	if (!big || ii == read_error)
		return ii;
	const std::int64_t mm =
	    next_marker_at(w, from, ii == none ? last : ii - 1, marker_kind::big_endian);
	return mm == none ? ii : mm;
}

// The cut of the rule for TIFF raws: the first marker that is no part of another file;
// where the cut there is unsound, the first later one within reach whose cut is sound;
// else the first all the same. The marker is "II*", the little-endian header of a CR2
// and of most raws; where big is set (a name of a raw that is big-endian as often as
// not, or a file that holds a big-endian start), "MM\0*" as well.
std::int64_t marker_cut(const byte_source &src, byte_window &w, std::int64_t *first, bool big)
{
	std::int64_t k = 0;
	for (std::int64_t from = 0;; from = k + 1) {
		k = next_tiff_marker(w, from, w.size() - 4, big);
		if (k < 0)
			return k;
		if (inside_other(w, k))
			continue;
		const structure st = check_start(src, k);
		if (st.read_failed)
			return read_error;
		if (!small_part(st, k, src.size))
			break;
	}
	if (w.at(k) == 'I' && (*first < 0 || *first > k))
		*first = k;
	std::int64_t from = k;
	for (int tried = 0; tried < start_candidates; ++tried) {
		const std::int64_t m = next_tiff_marker(w, from, w.size() - 4, big);
		if (m < 0)
			return m == none ? k : m;
		if (m - k > start_reach)
			return k;
		from = m + 1;
		if (inside_other(w, m))
			continue;
		const structure st = check_start(src, m);
		if (st.read_failed)
			return read_error;
		if (st.sound_start && !small_part(st, m, src.size))
			return m;
	}
	return k;
}

cut_choice finish(const byte_source &src, cut_choice c)
{
	if (c.cut > 0 || c.start.row == nullptr || c.how == cut_reason::marker) {
		c.start = check_start(src, c.cut);
		c.read_failed = c.read_failed || c.start.read_failed;
	}
	return c;
}

// What the name announces, as the report names it, and what was found instead.
std::string expected(const cut_choice &c)
{
	return c.named != nullptr ? canonical_name(c.ext) : "raw";
}

// A structure's name with its size in pixels, where its check read one: "JPEG (80x80)".
std::string named_with_size(const structure &st)
{
	const std::size_t open = st.detail.find(" (");
	const std::size_t close = st.detail.find(')', open);
	std::string s = plain_format(st);
	if (open != std::string::npos && close != std::string::npos &&
	    st.detail.find_first_not_of("0123456789x", open + 2) == close)
		s += st.detail.substr(open, close - open + 1);
	return s;
}

// Why the cut is where it is, where the verdict alone does not tell; "" where it does.
std::string why_cut(const cut_choice &c)
{
	const std::string first = std::to_string(c.first);
	const bool tiff = is_tiff_family(c.start.row);
	switch (c.how) {
	case cut_reason::sound_start:
		return c.first > 0 && tiff
		           ? "its own start is sound, the marker at " + first + " lies inside it"
		           : "";
	case cut_reason::found:
	case cut_reason::marker:
		return c.first >= 0 && c.first < c.cut
		           ? "the first marker (" + first + ") is no start, the file begins at " +
		                 std::to_string(c.cut)
		           : "";
	case cut_reason::other_format:
		return "no " + expected(c) + " start in it, and it begins with a sound " +
		       plain_format(c.start);
	case cut_reason::not_recognised:
		if (c.start.row != nullptr)
			return ""; // the check of its start says what is wrong
		if (c.part >= 0)
			return "the file's own start is lost: copied as it is";
		return c.named != nullptr ? "no " + expected(c) + " start in it: copied as it is"
		                          : "no known format starts in it: copied as it is";
	case cut_reason::unknown_name:
		return "a ." + c.ext +
		       " file, a kind this program does not check: copied as it is" +
		       (c.start.sound_start
		            ? "; it begins with " + with_article(plain_format(c.start))
		            : "");
	case cut_reason::first_marker:
	case cut_reason::too_small:
		break;
	}
	return "";
}

// What the file holds that is only part of another, as its detail says it.
std::string part_found(const cut_choice &c)
{
	if (c.part < 0 || c.how != cut_reason::not_recognised)
		return "";
	return "a whole " + named_with_size(c.part_start) + " of " +
	       std::to_string(c.part_start.end) + " bytes at " + std::to_string(c.part) +
	       " is only a part of it";
}

// Joins the sentences of a detail, leaving out the empty ones.
std::string joined(std::initializer_list<std::string> parts)
{
	std::string s;
	for (const std::string &p : parts)
		if (!p.empty())
			s += (s.empty() ? "" : "; ") + p;
	return s;
}

} // namespace

std::int64_t next_marker_at(byte_window &w, std::int64_t from, std::int64_t last, marker_kind kind)
{
	const auto tail = static_cast<std::int64_t>(marker_tail(kind));
	last = std::min(last, w.size() - 4);
	for (std::int64_t pos = std::max<std::int64_t>(from, 0); pos <= last;) {
		// Every candidate up to last and the rest of its marker, at most a span.
		const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
		    last + 1 + tail - pos, static_cast<std::int64_t>(byte_window::span_max)));
		const unsigned char *s = w.span(pos, n);
		if (s == nullptr)
			return w.failed() ? read_error : none;
		const std::int64_t k = find_marker(s, n - static_cast<std::size_t>(tail), kind);
		if (k != no_marker)
			return pos + k;
		pos += static_cast<std::int64_t>(n) - tail; // a marker may begin in the tail
	}
	return none;
}

std::string extension_of(const std::string &name)
{
	const std::size_t slash = name.find_last_of("/\\");
	const std::size_t dot = name.rfind('.');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
	    dot + 1 == name.size() || (slash != std::string::npos && dot == slash + 1))
		return "";
	return name.substr(dot + 1);
}

namespace {

// True where the file is left as it begins: with a whole structure of what its name
// announces (whatever follows: bytes past its end), or of any format where the name
// says nothing; or with a start of a format that is recognised and left alone.
bool kept_at_start(const cut_choice &c)
{
	const structure &st = c.start;
	const bool fits = st.result == verdict::whole || st.result == verdict::not_checked;
	if (!st.sound_start || !fits)
		return false;
	return c.named == nullptr || announces(c.named, st.row);
}

// The first "II*" of the file's first span, for the report, where the file is kept.
cut_choice kept(cut_choice c, byte_window &w, cut_reason how)
{
	c.how = how;
	const std::int64_t k =
	    next_marker_at(w, 0, byte_window::span_max, marker_kind::little_endian);
	c.first = k >= 0 ? k : -1;
	c.read_failed = k == read_error;
	return c;
}

// The cut where no start of what the name asks for is whole: the earliest one cut
// short (it explains the file to its end), else the earliest sound one, else a sound
// start of another format at the file's start, else the "II*" rule for names of the
// TIFF family and names that say nothing.
cut_choice fall_back(const byte_source &src, byte_window &w, cut_choice c, search &s)
{
	const bool asked = c.start.sound_start && wanted(c.named, c.start.row);
	if (asked && (c.start.result == verdict::truncated || s.truncated == none))
		return kept(c, w, cut_reason::sound_start);
	for (const std::int64_t *at : {&s.truncated, &s.sound}) {
		if (*at == none)
			continue;
		c.cut = *at;
		c.how = cut_reason::found;
		c.start = std::move(at == &s.truncated ? s.truncated_start : s.sound_start);
		return c;
	}
	if (c.start.sound_start) {
		c.how = c.named != nullptr ? cut_reason::other_format : cut_reason::sound_start;
	} else if (c.named == nullptr || is_tiff_family(c.named)) {
		const bool big =
		    c.named == nullptr || c.named->markers == header_markers::either_order;
		const std::int64_t k = marker_cut(src, w, &c.first, big);
		c.read_failed = k == read_error;
		c.cut = std::max<std::int64_t>(k, 0);
		c.how = k >= 0 ? cut_reason::marker : cut_reason::not_recognised;
	} else {
		c.how = cut_reason::not_recognised;
	}
	return finish(src, c);
}

// True where the whole structure at the file's start, which leaves bytes after it, is
// only the head of another file: a whole start of the same format begins inside it and
// explains the file to closer to its end (the first 3,000 bytes of a NEF, then the NEF,
// whose pointers the head's land on). Then *c is cut there.
bool overlapped(const byte_source &src, byte_window &w, cut_choice *c)
{
	const std::int64_t after = bytes_after(c->start, 0, src.size);
	if (c->start.result != verdict::whole || after == 0)
		return false;
	search s = find_start(src, w, *c, c->named);
	if (s.failed || s.whole == none || s.whole >= c->start.end ||
	    bytes_after(s.whole_start, s.whole, src.size) >= after)
		return false;
	c->cut = s.whole;
	c->first = s.first;
	c->how = cut_reason::found;
	c->start = std::move(s.whole_start);
	return true;
}

// The cut of --first-marker: the first "II*", as cr2trim cuts.
cut_choice at_first_marker(const byte_source &src, byte_window &w, cut_choice c)
{
	const std::int64_t k = next_marker_at(w, 0, src.size - 4, marker_kind::little_endian);
	c.read_failed = k == read_error;
	c.first = k >= 0 ? k : -1;
	c.cut = std::max<std::int64_t>(k, 0);
	c.how = cut_reason::first_marker;
	return finish(src, c);
}

} // namespace

cut_choice choose_cut(const byte_source &src, const std::string &extension, bool first_marker)
{
	cut_choice c;
	c.ext = extension;
	c.named = format_named(extension);
	if (src.size < 3) {
		c.how = cut_reason::too_small;
		return c;
	}
	byte_window w(src, 0, src.size);
	if (first_marker)
		return at_first_marker(src, w, c);
	c.start = check_start(src, 0);
	if (c.start.read_failed) {
		c.read_failed = true;
		return c;
	}
	// A name the table does not know is no name that says nothing: never cut.
	if (name_kind_of(extension) == name_kind::unknown)
		return kept(c, w, cut_reason::unknown_name);
	if (kept_at_start(c) && !overlapped(src, w, &c))
		return kept(c, w, cut_reason::sound_start);
	if (c.cut > 0)
		return c;
	search s = find_start(src, w, c, c.named);
	c.first = s.first;
	c.part = s.part;
	c.part_start = s.part_start;
	if (s.failed) {
		c.read_failed = true;
		return c;
	}
	if (s.whole == none)
		return fall_back(src, w, c, s);
	c.cut = s.whole;
	c.how = cut_reason::found;
	c.start = std::move(s.whole_start);
	return c;
}

file_record judge(const cut_choice &c, const structure &st, std::int64_t size)
{
	file_record j;
	j.size = size;
	j.checked = true;
	j.how = c.how;
	j.result = st.result;
	j.format = st.format;
	j.plain_format = plain_format(st);
	j.raw = wants_preview(st);
	j.cut = c.cut;
	j.first = c.first;
	if (c.named != nullptr && !j.plain_format.empty() &&
	    canonical_name(c.ext) != j.plain_format)
		j.named_format = canonical_name(c.ext);
	if (st.result == verdict::whole && st.end > 0 && st.end + past_end_noted <= size - c.cut)
		j.past_end = size - c.cut - st.end;
	if (c.how == cut_reason::unknown_name) {
		j.result = verdict::not_recognised;
		j.raw = false;
		j.past_end = 0;
	}
	const bool own =
	    c.how == cut_reason::unknown_name
	        ? false
	        : st.result != verdict::not_recognised || c.how != cut_reason::not_recognised;
	if (c.how == cut_reason::not_recognised && c.part >= 0)
		j.result = verdict::damaged; // its own start is lost
	const std::string after =
	    j.past_end > 0 ? std::to_string(j.past_end) + " bytes after its end" : "";
	const bool unsound = c.how == cut_reason::not_recognised && c.start.row != nullptr;
	j.detail = joined({why_cut(c), own ? st.detail : "", unsound ? "copied as it is" : "",
	                   part_found(c), after});
	if (c.cut > 0)
		j.what = outcome::cut;
	else if (c.how == cut_reason::too_small)
		j.what = outcome::too_small;
	else
		j.what = st.sound_start && c.how != cut_reason::unknown_name ? outcome::clean
		                                                             : outcome::unchanged;
	return j;
}

const char *outcome_name(outcome o)
{
	switch (o) {
	case outcome::cut:
		return "cut";
	case outcome::clean:
		return "clean";
	case outcome::unchanged:
		return "unchanged";
	case outcome::exists:
		return "exists";
	case outcome::failed:
		return "failed";
	case outcome::not_done:
		return "not done";
	case outcome::too_small:
		return "too small";
	}
	return "";
}

std::string preview_name(const std::string &name,
                         const std::function<bool(const std::string &)> &taken)
{
	std::string candidate = name + ".preview.jpg";
	for (int n = 2; taken(candidate); ++n)
		candidate = name + ".preview-" + std::to_string(n) + ".jpg";
	return candidate;
}

std::string preview_renamed(const std::string &name, const std::string &saved_as)
{
	if (saved_as == name + ".preview.jpg")
		return std::string();
	const std::size_t slash = saved_as.find_last_of("/\\");
	return slash == std::string::npos ? saved_as : saved_as.substr(slash + 1);
}
