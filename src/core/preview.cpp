/*
 * Picks the best JPEG carried inside a file, and corrects a JPEG file's own verdict by decoding
 * it. Candidates come from the image blocks that the structure lists or, where those give none,
 * from a scan for markers. They are sorted by nominal area, measured, and compared by the rows
 * that hold picture data. Candidate offsets count from base, which is added back before decoding.
 */
#include "preview.h"

#include "decode.h"
#include "files.h"
#include "formats.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Start-of-image markers that a scan of one file follows.
constexpr int max_scanned = 4096;

// Fills out only on success, but hands stop to the walker either way, so a scan can use it after a
// failed walk too.
bool walk_in(byte_window &w, std::int64_t offset, jpeg_found *out, std::int64_t *stop)
{
	jpeg_found j;
	const jpeg_end end = walk_jpeg_at(w, offset, &j, stop);
	if (end == jpeg_end::broken || !j.has_image)
		return false;
	*out = j;
	return true;
}

// Decodes at most this many candidates of one file, the largest first.
constexpr std::size_t max_decoded = 16;

std::uint64_t nominal_area(const jpeg_found &j)
{
	return std::uint64_t{j.width} * j.height;
}

// The area of the picture that holds image data: a partial JPEG counts only its rows.
std::uint64_t visible_area(const jpeg_found &j)
{
	return std::uint64_t{j.width} * j.rows;
}

// Visible area decides first: a 6000x4000 picture with 100 rows left (600,000) loses to a whole
// 1920x1080 one (2,073,600).
bool better(const jpeg_found &a, const jpeg_found &b)
{
	if (visible_area(a) != visible_area(b))
		return visible_area(a) > visible_area(b);
	if (a.complete != b.complete)
		return a.complete;
	return nominal_area(a) > nominal_area(b);
}

void consider(const jpeg_found &j, std::vector<jpeg_found> *found)
{
	found->push_back(j);
}

// A scan of the whole file for start-of-image markers, each walked.
void scan_for_jpegs(byte_window &r, std::vector<jpeg_found> *found)
{
	std::int64_t pos = 0;
	for (int walked = 0; walked < max_scanned; ++walked) {
		pos = r.next_ff(pos);
		if (pos < 0)
			return;
		if (r.at(pos + 1) != 0xD8 || r.at(pos + 2) != 0xFF) {
			++pos;
			continue;
		}
		jpeg_found j;
		std::int64_t stop = pos + 2;
		if (walk_in(r, pos, &j, &stop))
			consider(j, found);
		// Resumes where the walk stopped, but at least two bytes on, so the scan moves forward
		// whatever the walk reports.
		pos = std::max(stop, pos + 2);
	}
}

} // namespace

bool walk_jpeg(std::FILE *file, std::int64_t offset, std::int64_t size, jpeg_found *out,
               std::int64_t *stop)
{
	byte_window w(stream_source(file, size), 0, size);
	return walk_in(w, offset, out, stop);
}

// The source ends at base + size, so that find_preview_in, which subtracts base, gets a window of
// size bytes.
bool find_preview(std::FILE *file, std::int64_t base, std::int64_t size, const structure &st,
                  jpeg_found *best, bool decode)
{
	return find_preview_in(stream_source(file, base + size), base, st, best, decode);
}

bool find_preview_in(const byte_source &src, std::int64_t base, const structure &st,
                     jpeg_found *best, bool decode)
{
	byte_window r(src, base, src.size - base);
	std::vector<jpeg_found> found;
	// Image blocks of a damaged structure are passed over, which leaves the scan below to find
	// candidates.
	if (st.result != verdict::damaged) {
		for (const image_block &b : st.images) {
			jpeg_found j;
			std::int64_t stop;
			if (walk_in(r, b.offset, &j, &stop)) {
				j.by_structure = true;
				consider(j, &found);
			}
		}
	}
	if (found.empty()) {
		// What follows a whole structure is another file's: a second photo appended.
		byte_window own =
		    r.sub(0, st.result == verdict::whole && st.end > 0 ? st.end : r.size());
		scan_for_jpegs(own, &found);
	}
	if (found.empty())
		return false;
	// The largest first; one that cannot beat the best so far is not decoded.
	std::stable_sort(found.begin(), found.end(), [](const jpeg_found &a, const jpeg_found &b) {
		return nominal_area(a) > nominal_area(b);
	});
	bool any = false;
	for (std::size_t i = 0; i < found.size(); ++i) {
		jpeg_found &j = found[i];
		// The sort makes this final: once the best shows 2,073,600 pixels, a candidate of
		// 1,000,000 ends the loop. An equal one is still measured, since completeness may break
		// the tie.
		if (any && nominal_area(j) < visible_area(*best))
			break;
		measure_jpeg(&j, src, base, decode && i < max_decoded);
		if (!any || better(j, *best))
			*best = j;
		any = true;
	}
	return true;
}

void measure_jpeg(jpeg_found *j, const byte_source &src, std::int64_t base, bool decode)
{
	// The estimate from structure alone, which stands where no decoding is done or the picture is
	// too large for it.
	j->rows = j->complete ? j->height : 0;
	j->decoded = false;
	j->measured = false;
	if (!decode || !can_decode_jpeg())
		return;
	const decode_result d = decode_jpeg_at(src, base + j->offset, j->length);
	if (d.status == decoded::too_large || d.status == decoded::not_tried)
		return;
	j->measured = true;
	j->decoded = d.status == decoded::whole;
	// Zero rows for corrupt data make the candidate lose to one with visible rows, and
	// choose_preview refuses it.
	j->rows = d.status == decoded::corrupt ? 0 : d.rows;
}

void refine_jpeg_verdict(structure *st, const byte_source &src, std::int64_t base, bool decode)
{
	if (st->row == nullptr || std::string(st->row->name) != "JPEG" || !st->sound_start ||
	    st->read_failed)
		return;
	if (!decode || !can_decode_jpeg()) {
		st->detail += "; not decoded";
		return;
	}
	const decode_result d = decode_jpeg_at(src, base, src.size - base);
	const std::string of =
	    std::to_string(d.rows) + " of its " + std::to_string(d.height) + " rows";
	switch (d.status) {
	case decoded::not_tried:
		break;
	case decoded::whole:
		st->detail += "; decoded";
		break;
	case decoded::too_large:
		st->detail += "; too large to decode: checked by its structure alone";
		break;
	case decoded::corrupt:
		// Corrupt data overrides even a truncated verdict, and its message goes in front of the
		// earlier detail.
		st->result = verdict::damaged;
		st->detail = std::string("its image data is broken inside (libjpeg: ") + d.message +
		             "); " + st->detail;
		break;
	case decoded::cut_short:
		// Only a whole verdict is lowered here, so a damaged one stays damaged.
		if (st->result == verdict::whole)
			st->result = verdict::truncated;
		st->detail += d.progressive ? "; " + std::to_string(d.scans) + " scans complete"
		                            : "; " + of + " are there";
		break;
	}
}

preview_choice choose_preview(const byte_source &src, std::int64_t base, const structure &st,
                              bool decode)
{
	preview_choice p;
	jpeg_found j;
	// Refuses a best candidate only when decoding showed no rows; an unmeasured one passes even
	// with rows at 0.
	if (!find_preview_in(src, base, st, &j, decode) || (j.measured && j.rows == 0))
		return p;
	p.found = true;
	p.jpeg = j;
	// Without a measurement the structure's word counts. If 1200 of 3000 rows decode, complete is
	// false and rows is 1200; unmeasured, rows stays 0.
	p.complete = j.complete && (j.decoded || !j.measured);
	p.rows = j.measured && !p.complete ? j.rows : 0;
	return p;
}
