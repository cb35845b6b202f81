#include "decide.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "trim.h"

namespace {

constexpr std::int64_t none = -2;
constexpr std::int64_t read_error = -1;

// The search for starts: every key of every checked row, by its first byte.
struct key_ref {
	const format_key *key;
};

struct key_table {
	std::vector<key_ref> by_byte[256];
	bool starts_key[256] = {}; // by_byte is not empty: the loop's quick test
	std::size_t longest = 0;
};

const key_table &keys()
{
	static const key_table table = [] {
		key_table t;
		std::size_t n = 0;
		const format_row *rows = format_rows(&n);
		for (std::size_t i = 0; i < n; ++i)
			for (const format_key &k : rows[i].keys)
				if (k.length > 0 && rows[i].check != nullptr) {
					const auto first = static_cast<unsigned char>(k.bytes[0]);
					t.by_byte[first].push_back({&k});
					t.starts_key[first] = true;
					t.longest = std::max(t.longest, k.at + k.length);
				}
		return t;
	}();
	return table;
}

// The first offset c in from .. last at which some row's key stands where it belongs;
// none, or read_error.
std::int64_t next_candidate(byte_window &w, std::int64_t from, std::int64_t last)
{
	const key_table &t = keys();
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

// Bytes before a TIFF header that make it part of another file: an Exif block (in a
// JPEG's APP1, a HEIF's or a PNG's Exif), a maker note, a CR3's metadata box.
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
	if (before(exif, sizeof exif))
		return true;
	if (n >= 4 && std::memcmp(end - 4, "CMT", 3) == 0 && end[-1] >= '1' && end[-1] <= '4')
		return true;
	using namespace std::string_view_literals;
	static const std::string_view makers[] = {"Nikon\0"sv,  "OLYMPUS\0"sv, "OLYMP\0"sv,
	                                          "PENTAX "sv,  "SONY"sv,      "LEICA"sv,
	                                          "FUJIFILM"sv, "Panasonic"sv};
	const std::string_view window(start, n);
	return std::any_of(std::begin(makers), std::end(makers), [&](std::string_view m) {
		return window.find(m) != std::string_view::npos;
	});
}

bool is_tiff_family(const format_row *row)
{
	return row != nullptr && std::strcmp(row->family, "TIFF") == 0;
}

// What the loop over candidates found.
struct search {
	std::int64_t chosen = none;
	structure start; // the check at chosen
	std::int64_t first = -1;
	bool failed = false;
};

// Whether a sound start of row at a candidate is what the file's name asks for.
bool wanted(const format_row *named, const format_row *row)
{
	return named != nullptr ? announces(named, row) : row->raw;
}

search find_start(const byte_source &src, byte_window &w, const cut_choice &c0,
                  const format_row *named)
{
	search s;
	if (w.size() >= 4 && w.at(0) == 'I' && w.at(1) == 'I' && w.at(2) == '*')
		s.first = 0;
	// A start that may stand inside other files is, inside a whole structure, part of it.
	std::int64_t horizon = c0.start.sound_start ? c0.start.end : 0;
	const std::int64_t last = std::min(w.size(), start_reach) - 1;
	std::int64_t pos = 1;
	for (int tried = 0; tried < start_candidates;) {
		const std::int64_t c = next_candidate(w, pos, last);
		if (c == read_error) {
			s.failed = true;
			return s;
		}
		if (c == none)
			break;
		pos = c + 1;
		unsigned char head[format_head];
		const auto n = static_cast<std::size_t>(
		    std::min<std::int64_t>(w.size() - c, static_cast<std::int64_t>(format_head)));
		if (!w.get(c, head, n)) {
			s.failed = true;
			return s;
		}
		if (s.first < 0 && std::memcmp(head, "II*", 3) == 0 && c <= w.size() - 4)
			s.first = c;
		const format_row *row = format_at(head, n);
		if (row == nullptr || row->check == nullptr)
			continue;
		if ((c < horizon && row->nests) || (is_tiff_family(row) && inside_other(w, c)))
			continue;
		++tried;
		structure st = check_start(src, c);
		if (st.read_failed) {
			s.failed = true;
			return s;
		}
		if (st.sound_start && wanted(named, row)) {
			s.chosen = c;
			s.start = std::move(st);
			return s;
		}
		if (st.result == verdict::whole)
			horizon = std::max(horizon, c + st.end);
	}
	return s;
}

// The cut of today's rule for TIFF raws: the first "II*" that is no part of another
// file; where the cut there is unsound, the first later one within reach whose cut is
// sound; else the first all the same.
std::int64_t marker_cut(const byte_source &src, byte_window &w, std::int64_t *first)
{
	std::int64_t k = 0;
	for (std::int64_t from = 0;; from = k + 1) {
		k = next_marker_at(w, from, w.size() - 4);
		if (k < 0)
			return k;
		if (!inside_other(w, k))
			break;
	}
	if (*first < 0 || *first > k)
		*first = k;
	std::int64_t from = k;
	for (int tried = 0; tried < start_candidates; ++tried) {
		const std::int64_t m = next_marker_at(w, from, w.size() - 4);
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
		if (st.sound_start)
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

// Why the cut is where it is, where the verdict alone does not tell.
std::string why_cut(const cut_choice &c)
{
	const std::string first = std::to_string(c.first);
	const bool tiff = is_tiff_family(c.start.row);
	switch (c.how) {
	case cut_reason::sound_start:
		return c.first > 0 && tiff
		           ? "its own start is sound, the marker at " + first + " lies inside it; "
		           : "";
	case cut_reason::found:
	case cut_reason::marker:
		return c.first >= 0 && c.first != c.cut
		           ? "the first marker (" + first + ") is no start, the file begins at " +
		                 std::to_string(c.cut) + "; "
		           : "";
	case cut_reason::other_format:
		return "no " + expected(c) + " start in it, and it begins with a sound " +
		       plain_format(c.start) + "; ";
	case cut_reason::not_recognised:
		return c.named != nullptr ? "no " + expected(c) + " start in it: copied as it is"
		                          : "no known format starts in it: copied as it is";
	case cut_reason::first_marker:
	case cut_reason::too_small:
		break;
	}
	return "";
}

} // namespace

std::int64_t next_marker_at(byte_window &w, std::int64_t from, std::int64_t last)
{
	last = std::min(last, w.size() - 4);
	for (std::int64_t pos = std::max<std::int64_t>(from, 0); pos <= last;) {
		// Every candidate up to last, and the two bytes after it, at most a span.
		const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
		    last + 3 - pos, static_cast<std::int64_t>(byte_window::span_max)));
		const unsigned char *s = w.span(pos, n);
		if (s == nullptr)
			return w.failed() ? read_error : none;
		// The scan of the single-file program: it looks at the markers that lie wholly
		// in the first size - 1 bytes, here the n of the span.
		const std::int64_t k = find_marker_in(s, n + 1, 0);
		if (k != no_marker)
			return pos + k;
		pos += static_cast<std::int64_t>(n) - 2; // a marker may begin in the last two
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
	if (first_marker) {
		const std::int64_t k = next_marker_at(w, 0, src.size - 4);
		c.read_failed = k == read_error;
		c.first = k >= 0 ? k : -1;
		c.cut = std::max<std::int64_t>(k, 0);
		c.how = cut_reason::first_marker;
		return finish(src, c);
	}
	c.start = check_start(src, 0);
	if (c.start.read_failed) {
		c.read_failed = true;
		return c;
	}
	const bool kept = c.named != nullptr
	                      ? announces(c.named, c.start.row) && c.start.sound_start
	                      : is_sound(c.start.result);
	if (kept) {
		c.how = cut_reason::sound_start;
		const std::int64_t k = next_marker_at(w, 0, byte_window::span_max);
		c.first = k >= 0 ? k : -1;
		c.read_failed = k == read_error;
		return c;
	}
	const search s = find_start(src, w, c, c.named);
	c.first = s.first;
	if (s.failed) {
		c.read_failed = true;
		return c;
	}
	if (s.chosen != none) {
		c.cut = s.chosen;
		c.how = cut_reason::found;
		c.start = s.start;
		return c;
	}
	if (c.start.sound_start) {
		c.how = c.named != nullptr ? cut_reason::other_format : cut_reason::sound_start;
	} else if (c.named == nullptr || is_tiff_family(c.named)) {
		const std::int64_t k = marker_cut(src, w, &c.first);
		c.read_failed = k == read_error;
		c.cut = std::max<std::int64_t>(k, 0);
		c.how = k >= 0 ? cut_reason::marker : cut_reason::not_recognised;
	} else {
		c.how = cut_reason::not_recognised;
	}
	return finish(src, c);
}

judgement judge(const cut_choice &c, const structure &st, std::int64_t size)
{
	judgement j;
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
	j.detail = st.result == verdict::not_recognised && c.how == cut_reason::not_recognised
	               ? why_cut(c)
	               : why_cut(c) + st.detail;
	if (j.past_end > 0)
		j.detail += "; " + std::to_string(j.past_end) + " bytes after its end";
	if (c.cut > 0)
		j.what = outcome::cut;
	else if (c.how == cut_reason::too_small)
		j.what = outcome::too_small;
	else
		j.what = st.sound_start ? outcome::clean : outcome::unchanged;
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

const char *reason_name(cut_reason r)
{
	switch (r) {
	case cut_reason::sound_start:
		return "sound start";
	case cut_reason::found:
		return "found";
	case cut_reason::other_format:
		return "other format";
	case cut_reason::marker:
		return "marker";
	case cut_reason::first_marker:
		return "first marker";
	case cut_reason::not_recognised:
		return "not recognised";
	case cut_reason::too_small:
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
	return " as " + (slash == std::string::npos ? saved_as : saved_as.substr(slash + 1));
}
