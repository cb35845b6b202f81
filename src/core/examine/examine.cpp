#include "examine.h"

#include "decide.h"
#include "decode.h"
#include "preview.h"

const char *const unreadable_source = "reading the source failed";

namespace {

file_record unreadable(const std::string &name, std::int64_t size)
{
	file_record r;
	r.name = name;
	r.size = size;
	r.what = outcome::failed;
	r.detail = unreadable_source;
	return r;
}

// The cut of a file repaired already: at its first byte, what begins there.
cut_choice at_start(const byte_source &src, const std::string &ext)
{
	cut_choice c;
	c.ext = ext;
	c.named = format_named(ext);
	c.start = check_start(src, 0);
	c.read_failed = c.start.read_failed;
	if (src.size < 3)
		c.how = cut_reason::too_small;
	else
		c.how = c.start.sound_start ? cut_reason::sound_start : cut_reason::not_recognised;
	return c;
}

// Chooses the preview of the raw file r, cut as c in src, into r.
void add_preview(file_record *r, const byte_source &src, const cut_choice &c,
                 const examine_options &opts)
{
	r->raw_lost = c.start.result == verdict::truncated || c.start.result == verdict::damaged;
	if (opts.preview_exists && opts.preview_exists()) {
		r->preview.state = preview_state::exists;
		return;
	}
	const preview_choice p = choose_preview(src, c.cut, c.start, opts.decode);
	r->preview.state = p.found ? preview_state::saved : preview_state::none;
	if (!p.found)
		return;
	r->preview.offset = c.cut + p.jpeg.offset;
	r->preview.length = p.jpeg.length;
	r->preview.width = p.jpeg.width;
	r->preview.height = p.jpeg.height;
	r->preview.complete = p.complete;
	r->preview.by_structure = p.jpeg.by_structure;
	r->preview.rows = p.rows;
}

} // namespace

file_record examine(const byte_source &src, const std::string &name, const examine_options &opts)
{
	const std::string ext = extension_of(name);
	cut_choice c = opts.repaired ? at_start(src, ext) : choose_cut(src, ext, opts.first_marker);
	if (c.read_failed)
		return unreadable(name, src.size);
	// A repaired file is examined for its preview: a JPEG, which has none, is not decoded.
	if (!opts.repaired)
		refine_jpeg_verdict(&c.start, src, c.cut, opts.decode);
	file_record r = judge(c, c.start, src.size);
	r.name = name;
	if (opts.previews && r.raw && r.what != outcome::too_small)
		add_preview(&r, src, c, opts);
	return r;
}
