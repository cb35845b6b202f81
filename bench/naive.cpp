// The baseline for the benchmarks: the program built on the tests' plain reference,
// a seek and a three-byte read per candidate and a byte-at-a-time copy.
#include "reference.h"
#include "trim.h"

std::int64_t find_header_offset(std::FILE *source, std::int64_t size, trim_buffer *)
{
	return reference::find_header_offset(source, size);
}

int copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset, trim_buffer *)
{
	reference::copy_tail(source, target, offset);
	return copy_done;
}
