// The page's thumbnails, decoded by libjpeg at the smallest of its scales (eighths of
// the picture's size, an eighth the smallest) that is still as wide as the thumbnail,
// so never at full size but for a picture that small, then averaged down to the width
// drawn. The bounds are the check's own (decode.h): a
// picture the check found too large to decode is not decoded here either.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "decode.h"

namespace {

struct thumb_errors {
	jpeg_error_mgr pub;
	std::jmp_buf jump;
};

void give_up(j_common_ptr c)
{
	std::longjmp(reinterpret_cast<thumb_errors *>(c->err)->jump, 1); // NOLINT(cert-err52-cpp)
}

void say_nothing(j_common_ptr) {}

// The thumbnail made last: RGBA rows of width by height pixels.
std::vector<unsigned char> pixels;
unsigned thumb_width = 0;
unsigned thumb_height = 0;
// Per pixel of the thumbnail: the sums of red, green and blue, and the count summed.
std::vector<std::uint32_t> sums;

// Adds one decoded row (RGB, w pixels) to the sums of thumbnail row y.
void add_row(const JSAMPLE *row, unsigned w, unsigned y)
{
	for (unsigned x = 0; x < w; ++x) {
		std::uint32_t *s = &sums[(std::size_t{y} * thumb_width + x * thumb_width / w) * 4];
		s[0] += row[3 * x];
		s[1] += row[3 * x + 1];
		s[2] += row[3 * x + 2];
		s[3] += 1;
	}
}

// Decodes the JPEG of n bytes at p into the sums; false where it is no picture libjpeg
// decodes within the bounds.
bool decode_small(jpeg_decompress_struct *c, const unsigned char *p, std::size_t n, unsigned width)
{
	jpeg_create_decompress(c);
	c->mem->max_memory_to_use = static_cast<long>(decode_memory_max);
	jpeg_mem_src(c, p, static_cast<unsigned long>(n));
	if (jpeg_read_header(c, TRUE) != JPEG_HEADER_OK ||
	    std::uint64_t{c->image_width} * c->image_height > decode_pixels_max)
		return false;
	// The smallest scale (in eighths) that is still width wide, where the picture is.
	c->scale_num =
	    std::clamp((width * 8 + c->image_width - 1) / std::max(c->image_width, 1U), 1U, 8U);
	c->scale_denom = 8;
	c->out_color_space = JCS_RGB;
	c->dct_method = JDCT_IFAST;
	jpeg_start_decompress(c);
	const unsigned w = c->output_width;
	const unsigned h = c->output_height;
	thumb_width = std::min(width, w);
	thumb_height = std::max(1U, h * thumb_width / w);
	sums.assign(std::size_t{thumb_width} * thumb_height * 4, 0);
	JSAMPARRAY row =
	    (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, w * 3, 1);
	while (c->output_scanline < h) {
		const unsigned y = c->output_scanline * thumb_height / h;
		jpeg_read_scanlines(c, row, 1);
		add_row(row[0], w, y);
	}
	jpeg_finish_decompress(c);
	return true;
}

} // namespace

extern "C" {

// A thumbnail, at most width pixels wide, of the JPEG of n bytes at p: its RGBA rows
// (cr2_thumbnail_width by cr2_thumbnail_height pixels), or null where there is none.
const unsigned char *cr2_thumbnail(const unsigned char *p, double n, int width)
{
	jpeg_decompress_struct c{};
	thumb_errors e{};
	c.err = jpeg_std_error(&e.pub);
	e.pub.error_exit = give_up;
	e.pub.output_message = say_nothing;
	bool made = false;
	// Nothing with a destructor lives between here and the decode's end.
	if (setjmp(e.jump) == 0) // NOLINT(cert-err52-cpp)
		made =
		    decode_small(&c, p, static_cast<std::size_t>(n), static_cast<unsigned>(width));
	jpeg_destroy_decompress(&c);
	if (!made)
		return nullptr;
	pixels.assign(sums.size(), 255);
	for (std::size_t i = 0; i < sums.size(); i += 4)
		for (std::size_t k = 0; k < 3; ++k)
			pixels[i + k] = static_cast<unsigned char>(
			    sums[i + 3] > 0 ? sums[i + k] / sums[i + 3] : 0);
	sums.clear();
	return pixels.data();
}

int cr2_thumbnail_width()
{
	return static_cast<int>(thumb_width);
}

int cr2_thumbnail_height()
{
	return static_cast<int>(thumb_height);
}

} // extern "C"
