#include "preview.h"

#include "files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef CR2TRIM_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

// Start-of-image markers that a scan of one file follows.
constexpr int max_scanned = 4096;

bool walk_in(byte_window &w, std::int64_t offset, jpeg_found *out, std::int64_t *stop)
{
	jpeg_found j;
	const jpeg_end end = walk_jpeg_at(w, offset, &j, stop);
	if (end == jpeg_end::broken || !j.has_image)
		return false;
	*out = j;
	return true;
}

bool better(const jpeg_found &a, const jpeg_found &b)
{
	const std::uint64_t area_a = std::uint64_t{a.width} * a.height;
	const std::uint64_t area_b = std::uint64_t{b.width} * b.height;
	return area_a != area_b ? area_a > area_b : a.complete && !b.complete;
}

void consider(const jpeg_found &j, bool *any, jpeg_found *best)
{
	if (!*any || better(j, *best))
		*best = j;
	*any = true;
}

// A scan of the whole file for start-of-image markers, each walked.
void scan_for_jpegs(byte_window &r, bool *any, jpeg_found *best)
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
			consider(j, any, best);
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

bool find_preview(std::FILE *file, std::int64_t base, std::int64_t size, const structure &st,
                  jpeg_found *best)
{
	return find_preview_in(stream_source(file, base + size), base, st, best);
}

bool find_preview_in(const byte_source &src, std::int64_t base, const structure &st,
                     jpeg_found *best)
{
	byte_window r(src, base, src.size - base);
	bool any = false;
	if (st.result != verdict::damaged) {
		for (const image_block &b : st.images) {
			jpeg_found j;
			std::int64_t stop;
			if (walk_in(r, b.offset, &j, &stop)) {
				j.by_structure = true;
				consider(j, &any, best);
			}
		}
	}
	if (!any) {
		// What follows a whole structure is another file's: a second photo appended.
		byte_window own =
		    r.sub(0, st.result == verdict::whole && st.end > 0 ? st.end : r.size());
		scan_for_jpegs(own, &any, best);
	}
	return any;
}

#ifdef CR2TRIM_HAVE_TURBOJPEG

// A preview is read into memory to be decoded: none is this large.
constexpr std::int64_t max_decoded = std::int64_t{256} << 20;

bool can_decode_jpeg()
{
	return true;
}

bool decode_jpeg(std::FILE *file, std::int64_t base, jpeg_found *j)
{
	j->decoded = false;
	if (j->length <= 0 || j->length > max_decoded)
		return false;
	std::vector<unsigned char> data(static_cast<std::size_t>(j->length));
	if (seek_to(file, base + j->offset) != 0 ||
	    std::fread(data.data(), 1, data.size(), file) != data.size())
		return false;
	tjhandle h = tjInitDecompress();
	if (h == nullptr)
		return false;
	int w = 0;
	int ht = 0;
	int subsampling = 0;
	int colorspace = 0;
	bool ok = tjDecompressHeader3(h, data.data(), static_cast<unsigned long>(data.size()), &w,
	                              &ht, &subsampling, &colorspace) == 0;
	if (ok) {
		// An eighth of each side: the decoder still reads every byte of the data.
		const tjscalingfactor eighth = {1, 8};
		const int sw = TJSCALED(w, eighth);
		const int sh = TJSCALED(ht, eighth);
		std::vector<unsigned char> pixels(static_cast<std::size_t>(sw) *
		                                  static_cast<std::size_t>(sh));
		const int rc =
		    tjDecompress2(h, data.data(), static_cast<unsigned long>(data.size()),
		                  pixels.data(), sw, 0, sh, TJPF_GRAY, TJFLAG_FASTDCT);
		j->decoded = rc == 0;
		// A JPEG cut short decodes with a warning: most of the photo is there.
		ok = rc == 0 || tjGetErrorCode(h) == TJERR_WARNING;
	}
	tjDestroy(h);
	return ok;
}

#else

bool can_decode_jpeg()
{
	return false;
}

bool decode_jpeg(std::FILE *, std::int64_t, jpeg_found *j)
{
	// Without a decoder the segment walk alone decides.
	j->decoded = j->complete;
	return true;
}

#endif
