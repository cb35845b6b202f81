// Builds without a JPEG decoder: the structure alone decides.
#include "decode.h"

bool can_decode_jpeg()
{
	return false;
}

std::uint64_t decode_work_for(std::int64_t)
{
	return 0;
}

decode_result decode_jpeg_at(const byte_source &, std::int64_t, std::int64_t, std::uint64_t *)
{
	return {};
}
