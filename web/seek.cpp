// The one call of the file layer that the library makes in the page's module, over the
// C library that Emscripten brings.
#include <cstdio>

#include "files.h"

int seek_to(std::FILE *stream, std::int64_t offset)
{
	return fseeko(stream, static_cast<off_t>(offset), SEEK_SET);
}
