// The scan and the copy exactly as first defined: a seek and a three-byte read for
// every candidate, and one byte at a time for the copy. Slow and plain on purpose:
// the tests compare the real code against it, and the benchmarks build it as the
// baseline.
#pragma once

#include <cstdint>
#include <cstdio>

namespace reference {

std::int64_t find_header_offset(std::FILE *source, std::int64_t size);
void copy_tail(std::FILE *source, std::FILE *target, std::int64_t offset);

} // namespace reference
