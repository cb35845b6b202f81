// The decode with libjpeg's own API: its warnings say where the data is corrupt, its
// source manager says where the data ran out, and its memory manager keeps a bound.
#include "decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

static_assert(sizeof(decode_result::message) >= JMSG_LENGTH_MAX, "room for libjpeg's messages");

namespace {

constexpr std::size_t block = std::size_t{64} * 1024;
// The bytes that end a JPEG whose data ran out, as libjpeg's own source managers do.
const JOCTET fake_end[2] = {0xFF, JPEG_EOI};

struct source {
	jpeg_source_mgr pub;
	byte_window *w;
	std::int64_t pos;
	std::int64_t end;
	bool ran_dry;
	JDIMENSION rows_at_dry;
	int scans_at_dry;
	std::vector<JOCTET> buf;
};

struct errors {
	jpeg_error_mgr pub;
	std::jmp_buf jump;
	int corrupt; // the first corrupt-data warning's code, or 0
	char text[JMSG_LENGTH_MAX];
	const source *src;
	bool too_many_scans; // the decode was stopped at scans_max
	// Once the data had run out, the scan being read still needed data: it is not
	// complete. Else the data ran out after its end, before the next marker.
	bool scan_cut;
	bool decided;        // it was stopped at the first corrupt-data warning
	std::uint64_t *work; // the work left, in blocks
	bool too_much;       // it was stopped where the work ran out
};

// A progressive JPEG may hold any number of scans, each of them a pass over all of its
// data: past this many (a camera's hold about ten), it is not decoded.
constexpr int scans_max = 500;

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
	auto *s = reinterpret_cast<source *>(cinfo->src);
	const auto n = static_cast<std::size_t>(
	    std::min<std::int64_t>(static_cast<std::int64_t>(block), s->end - s->pos));
	if (n > 0 && s->w->get(s->pos, s->buf.data(), n)) {
		s->pos += static_cast<std::int64_t>(n);
		s->pub.next_input_byte = s->buf.data();
		s->pub.bytes_in_buffer = n;
		return TRUE;
	}
	if (!s->ran_dry) {
		s->ran_dry = true;
		s->rows_at_dry = cinfo->output_scanline;
		s->scans_at_dry = cinfo->input_scan_number;
	}
	WARNMS(cinfo, JWRN_JPEG_EOF);
	s->pub.next_input_byte = fake_end;
	s->pub.bytes_in_buffer = sizeof fake_end;
	return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
	auto *s = reinterpret_cast<source *>(cinfo->src);
	if (count <= 0)
		return;
	const auto n = static_cast<std::size_t>(count);
	if (n <= s->pub.bytes_in_buffer) {
		s->pub.next_input_byte += n;
		s->pub.bytes_in_buffer -= n;
		return;
	}
	s->pos += static_cast<std::int64_t>(n - s->pub.bytes_in_buffer);
	s->pub.bytes_in_buffer = 0;
}

// libjpeg's own way out of an error: no C++ object lives between the setjmp and here.
[[noreturn]] void error_exit(j_common_ptr cinfo)
{
	// NOLINTNEXTLINE(cert-err52-cpp)
	std::longjmp(reinterpret_cast<errors *>(cinfo->err)->jump, 1);
}

// The blocks of one row of iMCUs, over all components: an upper bound on the work of
// each step that libjpeg reports to its progress monitor.
std::uint64_t row_blocks(const jpeg_decompress_struct *d)
{
	std::uint64_t n = 0;
	for (int c = 0; c < d->num_components; ++c)
		n += std::uint64_t{d->comp_info[c].width_in_blocks} *
		     static_cast<std::uint64_t>(d->comp_info[c].v_samp_factor);
	return std::max<std::uint64_t>(n, 1);
}

// Called by libjpeg after each row of iMCUs it reads or puts out: stops a decode at more
// than scans_max scans, or where its work runs out.
void watch_scans(j_common_ptr cinfo)
{
	const auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
	auto *e = reinterpret_cast<errors *>(cinfo->err);
	if (d->input_scan_number > scans_max) {
		e->too_many_scans = true;
		error_exit(cinfo);
	}
	const std::uint64_t step = row_blocks(d);
	if (*e->work < step) {
		e->too_much = true;
		error_exit(cinfo);
	}
	*e->work -= step;
}

// Warnings that say the image data is broken. Others (an odd JFIF version, an Adobe
// marker) are about metadata; the end of the data is told by the source.
bool corrupt_warning(int code)
{
	return code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC ||
	       code == JWRN_EXTRANEOUS_DATA || code == JWRN_HUFF_BAD_CODE ||
	       code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_PROGRESSION ||
	       code == JWRN_TOO_MUCH_DATA;
}

void emit_message(j_common_ptr cinfo, int level)
{
	auto *e = reinterpret_cast<errors *>(cinfo->err);
	// Once the data has run out, the decoder meets the end that the source put in the
	// middle of the data: no corruption of the file's.
	if (level < 0 && e->src->ran_dry && e->pub.msg_code == JWRN_HIT_MARKER)
		e->scan_cut = true;
	if (level < 0 && e->corrupt == 0 && !e->src->ran_dry && corrupt_warning(e->pub.msg_code)) {
		e->corrupt = e->pub.msg_code;
		(*e->pub.format_message)(cinfo, e->text);
		e->pub.num_warnings++;
		// The verdict is decided: decoding on would only spend time.
		e->decided = true;
		error_exit(cinfo);
	}
	if (level < 0)
		e->pub.num_warnings++;
}

void output_message(j_common_ptr) {}

// What an error that stopped the decode says of the data: an error met once the data
// had run out (the end of image that the source put where the file ends, a table cut
// off) is the end of the file, unless a corrupt-data warning came before it.
decoded error_status(const errors &e, const source &s)
{
	return s.ran_dry && e.corrupt == 0 ? decoded::cut_short : decoded::corrupt;
}

// The decode proper; false where libjpeg gave up (an error, or memory past the bound).
bool run(jpeg_decompress_struct *cinfo, source *src, jpeg_progress_mgr *progress, decode_result *r)
{
	jpeg_create_decompress(cinfo);
	progress->progress_monitor = watch_scans;
	cinfo->progress = progress;
	cinfo->mem->max_memory_to_use = static_cast<long>(decode_memory_max);
	cinfo->src = &src->pub;
	if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK)
		return false;
	r->height = cinfo->image_height;
	r->progressive = jpeg_has_multiple_scans(cinfo) != 0;
	if (std::uint64_t{cinfo->image_width} * cinfo->image_height > decode_pixels_max) {
		r->status = decoded::too_large;
		return true;
	}
	cinfo->scale_num = 1;
	cinfo->scale_denom = 8;
	cinfo->out_color_space = JCS_GRAYSCALE;
	cinfo->dct_method = JDCT_IFAST;
	cinfo->do_fancy_upsampling = FALSE;
	jpeg_start_decompress(cinfo);
	// From libjpeg's own pool: an error jumps out of here, past any destructor.
	JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(
	    reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
	    cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components), 1);
	while (cinfo->output_scanline < cinfo->output_height)
		jpeg_read_scanlines(cinfo, rows, 1);
	jpeg_finish_decompress(cinfo);
	return true;
}

// Points s at the bytes of w, read for libjpeg a block at a time.
void open_source(source *s, byte_window *w)
{
	s->w = w;
	s->end = w->size();
	s->buf.resize(block);
	s->pub.init_source = init_source;
	s->pub.fill_input_buffer = fill_input_buffer;
	s->pub.skip_input_data = skip_input_data;
	s->pub.resync_to_restart = jpeg_resync_to_restart;
	s->pub.term_source = term_source;
}

// Gives cinfo the error manager e: an error jumps out, a warning is weighed against the
// source s, and the progress spends *work.
void open_errors(jpeg_decompress_struct *cinfo, errors *e, const source *s, std::uint64_t *work)
{
	e->src = s;
	e->work = work;
	cinfo->err = jpeg_std_error(&e->pub);
	e->pub.error_exit = error_exit;
	e->pub.emit_message = emit_message;
	e->pub.output_message = output_message;
}

// The status of a decode that libjpeg left by a jump, and the message of an error:
// stopped where a corrupt-data warning decided it or the work ran out, else by the error.
void jumped_out(errors &e, const source &s, jpeg_decompress_struct *cinfo, decode_result *r)
{
	if (e.decided) {
		r->status = decoded::whole; // settle decides it by the corrupt-data warning
		return;
	}
	if (e.too_much) {
		r->status = decoded::too_much;
		return;
	}
	const int code = e.pub.msg_code;
	r->status = e.too_many_scans || code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY
	                ? decoded::too_large
	                : error_status(e, s);
	r->warning = code;
	(*e.pub.format_message)(reinterpret_cast<j_common_ptr>(cinfo), e.text);
	static_cast<void>(std::snprintf(r->message, sizeof r->message, "%s", e.text));
}

// The status of a decode that ran on, by the first corrupt-data warning and where the
// data ran out; then the scans and the rows that the data shows.
void settle(const errors &e, const source &s, decode_result *r)
{
	if (r->status != decoded::corrupt) {
		r->status = e.corrupt != 0 ? decoded::corrupt
		            : s.ran_dry    ? decoded::cut_short
		                           : decoded::whole;
		r->warning = e.corrupt;
		if (e.corrupt != 0)
			static_cast<void>(
			    std::snprintf(r->message, sizeof r->message, "%s", e.text));
	}
	r->scans = s.ran_dry
	               ? static_cast<unsigned>(std::max(s.scans_at_dry - (e.scan_cut ? 1 : 0), 0))
	               : 0;
	const unsigned full =
	    s.ran_dry ? std::min<unsigned>(r->height, s.rows_at_dry * 8) : r->height;
	// A progressive JPEG shows all of its rows, blurred, once its first scan is complete.
	r->rows = r->progressive && s.ran_dry ? (r->scans > 0 ? r->height : 0) : full;
}

} // namespace

bool can_decode_jpeg()
{
	return true;
}

std::uint64_t decode_work_for(std::int64_t size)
{
	return (std::uint64_t{8} << 20) +
	       64 * static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
}

decode_result decode_jpeg_at(const byte_source &src, std::int64_t offset, std::int64_t length,
                             std::uint64_t *work)
{
	std::uint64_t own = decode_work_for(length);
	byte_window w(src, offset, std::min(length, src.size - offset));
	source s{};
	open_source(&s, &w);
	jpeg_decompress_struct cinfo{};
	jpeg_progress_mgr progress{};
	errors e{};
	open_errors(&cinfo, &e, &s, work != nullptr ? work : &own);
	decode_result r;
	// Nothing with a destructor lives between here and the decode's end: the jump
	// passes over none.
	if (setjmp(e.jump) == 0) { // NOLINT(cert-err52-cpp)
		if (!run(&cinfo, &s, &progress, &r))
			r.status = error_status(e, s);
	} else {
		jumped_out(e, s, &cinfo, &r);
	}
	jpeg_destroy_decompress(&cinfo);
	if (r.status != decoded::too_large && r.status != decoded::too_much)
		settle(e, s, &r);
	return r;
}
