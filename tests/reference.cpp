#include "reference.h"

#include <cstring>

namespace reference {

std::int64_t find_header_offset(std::FILE *source, std::int64_t size)
{
	static const unsigned char marker[3] = {0x49, 0x49, 0x2A};
	for (std::int64_t k = 0; k <= size - 4; ++k) {
		unsigned char window[3] = {0, 0, 0};
		fseeko(source, static_cast<off_t>(k), SEEK_SET);
		// What a short read does not deliver stays zero, and zero never matches.
		const std::size_t got = std::fread(window, 1, sizeof window, source);
		static_cast<void>(got);
		if (std::memcmp(window, marker, sizeof marker) == 0)
			return k;
	}
	return 0;
}

void copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset)
{
	fseeko(source, static_cast<off_t>(offset), SEEK_SET);
	for (int c; (c = std::fgetc(source)) != EOF;)
		std::fputc(c, target);
}

} // namespace reference
