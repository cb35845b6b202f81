/*
 * Compresses a computed RGB pattern in memory with TurboJPEG, at quality 85 and 4:2:0 subsampling,
 * and returns the result as bytes.
 */
#include "jpeg_maker.h"

#include <vector>

#include <turbojpeg.h>

bytes make_jpeg(int w, int h, bool progressive)
{
	std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
	                               3);
	for (std::size_t i = 0; i < rgb.size(); ++i)
		rgb[i] = static_cast<unsigned char>((i * 7 + i / 3) % 251);
	tjhandle t = tjInitCompress();
	unsigned char *out = nullptr;
	unsigned long size = 0;
	const int rc = tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85,
	                           progressive ? TJFLAG_PROGRESSIVE : 0);
	bytes jpeg = rc == 0 ? bytes(out, out + size) : bytes();
	// TurboJPEG allocated this buffer, so tjFree must release it, after the copy above.
	tjFree(out);
	tjDestroy(t);
	return jpeg;
}
