#include "jpeg.h"

#include <algorithm>

namespace {

// Segments one JPEG may have before the walk calls it garbage.
constexpr int max_segments = 100000;

int be16_at(byte_window &w, std::int64_t pos)
{
	const int hi = w.at(pos);
	const int lo = w.at(pos + 1);
	return hi < 0 || lo < 0 ? -1 : (hi << 8) | lo;
}

bool is_viewable_sof(int m)
{
	return m == 0xC0 || m == 0xC1 || m == 0xC2;
}

// Markers with a length that may stand between the segments of a JPEG: tables,
// restart interval, number of lines, application data and comments. Anything else
// there is not a JPEG's (a fragment of another file inside it, say).
bool is_table_or_data(int m)
{
	return m == 0xC4 || m == 0xCC || m == 0xDB || m == 0xDC || m == 0xDD ||
	       (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// Skips the entropy-coded data from pos; returns where the next marker starts, or -1
// where the file ends first.
std::int64_t skip_entropy(byte_window &w, std::int64_t pos)
{
	for (;;) {
		pos = w.next_ff(pos);
		if (pos < 0)
			return -1;
		const int next = w.at(pos + 1);
		if (next < 0)
			return -1;
		// A stuffed zero and the restart markers belong to the data.
		if (next == 0 || (next >= 0xD0 && next <= 0xD7))
			pos += 2;
		else if (next == 0xFF)
			pos += 1;
		else
			return pos;
	}
}

struct walk_state {
	std::int64_t p;
	bool frame = false;
	bool scan = false;
	image_block app = {0, 0}; // the last application segment, until the next one holds
};

// Ends the walk with e: always false, for segment's callers to return.
bool stop(jpeg_end *end, jpeg_end e)
{
	*end = e;
	return false;
}

// The marker at s.p, its 0xFF fill bytes skipped; moves s.p past it. False, with *end
// set, where no marker begins at s.p or the file ends inside it.
bool marker(byte_window &w, walk_state &s, int *m, jpeg_end *end)
{
	if (w.at(s.p) != 0xFF)
		return stop(end, w.at(s.p) < 0 ? jpeg_end::cut_short : jpeg_end::broken);
	while (w.at(s.p) == 0xFF)
		++s.p;
	*m = w.at(s.p);
	++s.p;
	return *m >= 0 || stop(end, jpeg_end::cut_short);
}

// The frame header whose length is at s.p: the image's size, one frame a JPEG. False,
// with *end set, where it is a second frame, cut short, or of no size or too large.
bool frame(byte_window &w, walk_state &s, jpeg_found *out, jpeg_end *end)
{
	const int h = be16_at(w, s.p + 3);
	const int wd = be16_at(w, s.p + 5);
	if (s.frame || h <= 0 || wd <= 0 || static_cast<unsigned>(wd) > jpeg_max_side ||
	    static_cast<unsigned>(h) > jpeg_max_side)
		return stop(end, h < 0 || wd < 0 ? jpeg_end::cut_short : jpeg_end::broken);
	out->width = static_cast<unsigned>(wd);
	out->height = static_cast<unsigned>(h);
	s.frame = true;
	return true;
}

// The entropy-coded data of a scan, from s.p past its header; moves s.p to the marker
// after it. False, with *end set, where no frame came before or the file ends first.
bool scan(byte_window &w, walk_state &s, jpeg_end *end)
{
	if (!s.frame)
		return stop(end, jpeg_end::broken);
	s.scan = true;
	s.p = skip_entropy(w, s.p);
	return s.p >= 0 || stop(end, jpeg_end::cut_short);
}

// One segment at s.p, the marker's 0xFF bytes included; moves s.p past it.
// Returns true to go on, else sets *end.
bool segment(byte_window &w, walk_state &s, jpeg_found *out, jpeg_end *end)
{
	int m = 0;
	if (!marker(w, s, &m, end))
		return false;
	if (m == 0xD9) {
		out->complete = true;
		return stop(end, jpeg_end::complete);
	}
	if ((m >= 0xD0 && m <= 0xD7) || m == 0x01)
		return true;
	if (!is_viewable_sof(m) && m != 0xDA && !is_table_or_data(m))
		return stop(end, jpeg_end::broken);
	const int len = be16_at(w, s.p);
	if (len < 0)
		return stop(end, jpeg_end::cut_short);
	if (len < 2)
		return stop(end, jpeg_end::broken);
	if (is_viewable_sof(m) && !frame(w, s, out, end))
		return false;
	const std::int64_t from = s.p - 2;
	s.p += len;
	if (s.p > w.size())
		return stop(end, jpeg_end::cut_short); // the file ends inside a header
	if (m >= 0xE0 && m <= 0xEF)
		s.app = {from, s.p - from};
	return m != 0xDA || scan(w, s, end);
}

} // namespace

jpeg_end walk_jpeg_at(byte_window &w, std::int64_t offset, jpeg_found *out, std::int64_t *stop,
                      std::vector<image_block> *pieces)
{
	jpeg_found j;
	j.offset = offset;
	walk_state s{offset + 2};
	jpeg_end end = jpeg_end::broken;
	if (w.at(offset) != 0xFF || w.at(offset + 1) != 0xD8) {
		*stop = offset + 1;
		return end;
	}
	int segments = 0;
	image_block waiting = {0, 0}; // an application segment, until the next one holds
	for (bool going = true; going && segments++ < max_segments;) {
		const image_block before = s.app;
		going = segment(w, s, &j, &end);
		if (pieces != nullptr && waiting.length > 0 && (going || end != jpeg_end::broken))
			pieces->push_back(waiting);
		const bool app = s.app.offset != before.offset || s.app.length != before.length;
		waiting = app ? s.app : image_block{0, 0};
	}
	if (segments > max_segments)
		end = jpeg_end::broken;
	if (w.failed())
		end = jpeg_end::broken;
	*stop = end == jpeg_end::cut_short || s.p < 0 ? w.size() : std::max(s.p, offset + 2);
	j.length = (end == jpeg_end::complete ? s.p : w.size()) - offset;
	j.has_image = s.frame && s.scan;
	*out = j;
	return end;
}

structure check_jpeg(byte_window &w)
{
	jpeg_found j;
	std::int64_t stop = 0;
	structure s;
	const jpeg_end end = walk_jpeg_at(w, 0, &j, &stop, &s.pieces);
	s.end = end == jpeg_end::complete ? j.length : stop;
	if (w.failed()) {
		set_read_failed(&s);
		return s;
	}
	const std::string size =
	    j.width > 0 ? " (" + std::to_string(j.width) + "x" + std::to_string(j.height) + ")"
	                : "";
	if (end == jpeg_end::complete && !j.has_image) {
		s.result = verdict::damaged;
		s.detail = "the JPEG ends before any image data";
		return s;
	}
	switch (end) {
	case jpeg_end::complete:
		s.result = verdict::whole;
		s.sound_start = true;
		s.detail = "a JPEG" + size + ", its segments to the end of the image";
		break;
	case jpeg_end::cut_short:
		s.result = verdict::truncated;
		s.sound_start = true;
		s.detail = "the JPEG" + size + " runs past the end of the file";
		break;
	case jpeg_end::broken:
		s.result = verdict::damaged;
		s.sound_start = j.width > 0;
		s.detail = "the JPEG's segments break off at byte " + std::to_string(stop);
		break;
	}
	return s;
}
