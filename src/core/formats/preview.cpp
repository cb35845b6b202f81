#include "preview.h"

#include "decode.h"
#include "files.h"
#include "formats.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Start-of-image markers that a scan of one file follows.
constexpr int max_scanned = 4096;

// The bytes that the walks of one file's candidates may read together: each candidate
// is walked to its end, and candidates may overlap.
std::int64_t walk_budget(std::int64_t size)
{
	return 4 * std::max<std::int64_t>(size, 0) + (std::int64_t{1} << 20);
}

bool walk_in(byte_window &w, std::int64_t offset, jpeg_found *out, std::int64_t *stop)
{
	jpeg_found j;
	const jpeg_end end = walk_jpeg_at(w, offset, &j, stop);
	if (end == jpeg_end::broken || !j.has_image)
		return false;
	*out = j;
	return true;
}

// walk_in, counting the bytes walked against *left; false once it is spent.
bool walk_counted(byte_window &w, std::int64_t offset, jpeg_found *out, std::int64_t *stop,
                  std::int64_t *left)
{
	if (*left <= 0)
		return false;
	*stop = offset;
	const bool ok = walk_in(w, offset, out, stop);
	*left -= std::max<std::int64_t>(*stop - offset, 1);
	return ok;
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

// A scan of the whole file for start-of-image markers, each walked while *left lasts.
void scan_for_jpegs(byte_window &r, std::vector<jpeg_found> *found, std::int64_t *left)
{
	std::int64_t pos = 0;
	for (int walked = 0; *left > 0 && walked < max_scanned; ++walked) {
		pos = r.next_ff(pos);
		if (pos < 0)
			return;
		if (r.at(pos + 1) != 0xD8 || r.at(pos + 2) != 0xFF) {
			++pos;
			continue;
		}
		jpeg_found j;
		std::int64_t stop = pos + 2;
		if (walk_counted(r, pos, &j, &stop, left))
			consider(j, found);
		pos = std::max(stop, pos + 2);
	}
}

// How far from its start a scan for the preview of structure st looks, in size bytes:
// what follows a whole structure is another file's (a second photo appended), and a
// structure may know where its own part ends before the file does.
std::int64_t scan_reach(const structure &st, std::int64_t size)
{
	std::int64_t reach = size;
	if (st.result == verdict::whole && st.end > 0)
		reach = std::min(reach, st.end);
	if (st.result != verdict::damaged && st.preview_reach > 0)
		reach = std::min(reach, st.preview_reach);
	return reach;
}

// Walks the images of a structure that are JPEGs into *found, each offset once (a
// structure may name one JPEG thousands of times), while *left lasts.
void walk_images(byte_window &r, const std::vector<image_block> &images,
                 std::vector<jpeg_found> *found, std::int64_t *left)
{
	std::unordered_set<std::int64_t> walked;
	for (const image_block &b : images) {
		if (!walked.insert(b.offset).second)
			continue;
		jpeg_found j;
		std::int64_t stop;
		if (walk_counted(r, b.offset, &j, &stop, left)) {
			j.by_structure = true;
			consider(j, found);
		}
	}
}

} // namespace

bool find_preview_in(const byte_source &src, std::int64_t base, const structure &st,
                     jpeg_found *best, bool decode)
{
	byte_window r(src, base, src.size - base);
	std::vector<jpeg_found> found;
	std::int64_t left = walk_budget(r.size());
	if (st.result != verdict::damaged)
		walk_images(r, st.images, &found, &left);
	if (found.empty()) {
		byte_window own = r.sub(0, scan_reach(st, r.size()));
		scan_for_jpegs(own, &found, &left);
	}
	if (found.empty())
		return false;
	// The largest first; one that cannot beat the best so far is not decoded.
	std::stable_sort(found.begin(), found.end(), [](const jpeg_found &a, const jpeg_found &b) {
		return nominal_area(a) > nominal_area(b);
	});
	bool any = false;
	std::uint64_t work = decode_work_for(r.size());
	for (std::size_t i = 0; i < found.size(); ++i) {
		jpeg_found &j = found[i];
		if (any && nominal_area(j) < visible_area(*best))
			break;
		measure_jpeg(&j, src, base, decode && i < max_decoded, &work);
		if (!any || better(j, *best))
			*best = j;
		any = true;
	}
	return true;
}

void measure_jpeg(jpeg_found *j, const byte_source &src, std::int64_t base, bool decode,
                  std::uint64_t *work)
{
	j->rows = j->complete ? j->height : 0;
	j->decoded = false;
	j->measured = false;
	if (!decode || !can_decode_jpeg())
		return;
	const decode_result d = decode_jpeg_at(src, base + j->offset, j->length, work);
	if (d.status == decoded::too_large || d.status == decoded::not_tried)
		return;
	j->measured = true;
	j->decoded = d.status == decoded::whole;
	j->rows = d.status == decoded::corrupt || d.status == decoded::too_much ? 0 : d.rows;
}

void refine_jpeg_verdict(structure *st, const byte_source &src, std::int64_t base, bool decode)
{
	if (st->row == nullptr || !st->row->decode || !st->sound_start || st->read_failed)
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
	case decoded::too_much:
		st->result = verdict::damaged;
		st->detail = std::string(too_much_structure) + " (its scans); " + st->detail;
		break;
	case decoded::corrupt:
		st->result = verdict::damaged;
		st->detail = std::string("its image data is broken inside (libjpeg: ") + d.message +
		             "); " + st->detail;
		break;
	case decoded::cut_short:
		if (st->result == verdict::whole)
			st->result = verdict::truncated;
		st->detail += d.height == 0   ? "; the file ends before its picture begins"
		              : d.progressive ? "; " + std::to_string(d.scans) + " scans complete"
		                              : "; " + of + " are there";
		break;
	}
}

preview_choice choose_preview(const byte_source &src, std::int64_t base, const structure &st,
                              bool decode)
{
	preview_choice p;
	jpeg_found j;
	if (!find_preview_in(src, base, st, &j, decode) || (j.measured && j.rows == 0))
		return p;
	p.found = true;
	p.jpeg = j;
	p.complete = j.complete && (j.decoded || !j.measured);
	p.rows = j.measured && !p.complete ? j.rows : 0;
	return p;
}
