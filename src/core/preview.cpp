#include "preview.h"

#include "files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef CR2TRIM_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

// Segments one JPEG may have before the walk calls it garbage.
constexpr int max_segments = 100000;
// Start-of-image markers that a scan of one file follows.
constexpr int max_scanned = 4096;

// The file's bytes through a window of its own: a walk reads forward, mostly.
class reader {
      public:
	reader(std::FILE *f, std::int64_t base, std::int64_t size)
	    : f_(f), base_(base), size_(size),
	      buf_(static_cast<std::size_t>(
	          std::clamp<std::int64_t>(size, 1, std::int64_t{64} * 1024)))
	{
	}

	// The byte at at, or -1 past the end or where the file cannot be read.
	int at(std::int64_t pos)
	{
		if (pos < 0 || pos >= size_ || !load(pos))
			return -1;
		return buf_[static_cast<std::size_t>(pos - start_)];
	}

	// The first 0xFF at or after pos, or -1 where there is none.
	std::int64_t next_ff(std::int64_t pos)
	{
		while (pos < size_ && load(pos)) {
			const unsigned char *p = buf_.data() + (pos - start_);
			const auto n = static_cast<std::size_t>(
			    start_ + static_cast<std::int64_t>(len_) - pos);
			const void *hit = std::memchr(p, 0xFF, n);
			if (hit != nullptr)
				return pos + (static_cast<const unsigned char *>(hit) - p);
			pos += static_cast<std::int64_t>(n);
		}
		return -1;
	}

	std::int64_t size() const { return size_; }

      private:
	bool load(std::int64_t pos)
	{
		if (pos >= start_ && pos < start_ + static_cast<std::int64_t>(len_))
			return true;
		const std::size_t want = static_cast<std::size_t>(
		    std::min<std::int64_t>(static_cast<std::int64_t>(buf_.size()), size_ - pos));
		if (seek_to(f_, base_ + pos) != 0 || std::fread(buf_.data(), 1, want, f_) != want) {
			len_ = 0;
			return false;
		}
		start_ = pos;
		len_ = want;
		return true;
	}

	std::FILE *f_;
	std::int64_t base_;
	std::int64_t size_;
	std::vector<unsigned char> buf_;
	std::int64_t start_ = 0;
	std::size_t len_ = 0;
};

int be16(reader &r, std::int64_t pos)
{
	const int hi = r.at(pos);
	const int lo = r.at(pos + 1);
	return hi < 0 || lo < 0 ? -1 : (hi << 8) | lo;
}

bool is_viewable_sof(int m)
{
	return m == 0xC0 || m == 0xC1 || m == 0xC2;
}

// Frame headers of every other kind: lossless (the raw data of a CR2), hierarchical,
// arithmetic-coded. No viewer is expected to show them.
bool is_other_sof(int m)
{
	return m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Skips the entropy-coded data from pos; returns where the next marker starts, or -1
// where the file ends first.
std::int64_t skip_entropy(reader &r, std::int64_t pos)
{
	for (;;) {
		pos = r.next_ff(pos);
		if (pos < 0)
			return -1;
		const int next = r.at(pos + 1);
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

// The walk proper; *p moves along, and *ended tells whether the file ended inside.
bool walk(reader &r, std::int64_t offset, jpeg_found *out, std::int64_t *p, bool *ended)
{
	if (r.at(offset) != 0xFF || r.at(offset + 1) != 0xD8)
		return false;
	*p = offset + 2;
	bool frame = false;
	bool scan = false;
	for (int segments = 0; segments < max_segments; ++segments) {
		if (r.at(*p) != 0xFF) {
			*ended = r.at(*p) < 0;
			return *ended && frame && scan;
		}
		while (r.at(*p) == 0xFF)
			++*p;
		const int m = r.at(*p);
		++*p;
		if (m < 0 || m == 0xD9) {
			*ended = m < 0;
			out->complete = m == 0xD9;
			return frame && scan;
		}
		if (m == 0xD8 || m == 0x00 || is_other_sof(m))
			return false;
		if ((m >= 0xD0 && m <= 0xD7) || m == 0x01)
			continue;
		const int len = be16(r, *p);
		if (len < 0) {
			*ended = true;
			return frame && scan;
		}
		if (len < 2)
			return false;
		if (is_viewable_sof(m)) {
			const int h = be16(r, *p + 3);
			const int w = be16(r, *p + 5);
			if (frame || h <= 0 || w <= 0 || static_cast<unsigned>(w) > jpeg_max_side ||
			    static_cast<unsigned>(h) > jpeg_max_side)
				return false;
			out->width = static_cast<unsigned>(w);
			out->height = static_cast<unsigned>(h);
			frame = true;
		}
		*p += len;
		if (*p > r.size()) {
			*ended = true;
			return frame && scan; // the file ends inside a header
		}
		if (m == 0xDA) {
			if (!frame)
				return false;
			scan = true;
			*p = skip_entropy(r, *p);
			if (*p < 0) {
				*ended = true;
				return true;
			}
		}
	}
	return false;
}

bool walk_in(reader &r, std::int64_t offset, jpeg_found *out, std::int64_t *stop)
{
	jpeg_found j;
	j.offset = offset;
	std::int64_t p = offset;
	bool ended = false;
	const bool ok = walk(r, offset, &j, &p, &ended);
	*stop = ended || p < 0 ? r.size() : std::max(p, offset + 2);
	if (!ok)
		return false;
	j.length = (j.complete ? p : r.size()) - offset;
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
void scan_for_jpegs(reader &r, bool *any, jpeg_found *best)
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
	reader r(file, 0, size);
	return walk_in(r, offset, out, stop);
}

bool find_preview(std::FILE *file, std::int64_t base, std::int64_t size, const structure &st,
                  jpeg_found *best)
{
	reader r(file, base, size);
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
	if (!any)
		scan_for_jpegs(r, &any, best);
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
