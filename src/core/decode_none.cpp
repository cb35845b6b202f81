// Builds without a JPEG decoder: the structure alone decides.
#include "decode.h"

bool can_decode_jpeg()
{
	return false;
}

decode_result decode_jpeg_at(const byte_source &, std::int64_t, std::int64_t)
{
	return {};
}
