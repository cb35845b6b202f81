// libFuzzer target: arbitrary bytes as a source file, through the scan and both copies
// on real file streams, checked against the per-candidate reference and the input's tail.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "reference.h"
#include "trim.h"

namespace {

// A real file in memory: quicker than one on disk, and the kernel copies it too.
std::FILE *memory_file()
{
	const int fd = memfd_create("cr2trim-fuzz", 0);
	std::FILE *f = fd < 0 ? nullptr : fdopen(fd, "w+b");
	if (f == nullptr)
		__builtin_trap();
	return f;
}

std::FILE *file_of(const std::uint8_t *data, std::size_t n)
{
	std::FILE *f = memory_file();
	if (f == nullptr || (n > 0 && std::fwrite(data, 1, n, f) != n))
		__builtin_trap();
	std::rewind(f);
	return f;
}

bool holds(std::FILE *f, const std::uint8_t *data, std::size_t n)
{
	std::vector<unsigned char> got(n + 1);
	std::rewind(f);
	return std::fread(got.data(), 1, got.size(), f) == n &&
	       std::memcmp(got.data(), data, n) == 0;
}

void check_scan(std::FILE *source, std::int64_t size)
{
	if (find_header_offset(source, size) != reference::find_header_offset(source, size))
		__builtin_trap();
}

void check_copy(int (*copy)(std::FILE *, std::FILE *, std::int64_t), std::FILE *source,
                const std::uint8_t *data, std::size_t n, std::int64_t offset)
{
	std::FILE *target = memory_file();
	if (copy(source, target, offset) != copy_done || std::fflush(target) != 0)
		__builtin_trap();
	const auto k = static_cast<std::size_t>(offset);
	if (!holds(target, data + k, n - k))
		__builtin_trap();
	static_cast<void>(std::fclose(target));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t n)
{
	std::FILE *source = file_of(data, n);
	const auto size = static_cast<std::int64_t>(n);
	check_scan(source, size);
	// A size past the real end, as when the file shrank after its size was taken,
	// and one short of it.
	check_scan(source, size + 7);
	check_scan(source, size / 2);
	const std::int64_t offset = find_header_offset(source, size);
	if (offset < 0 || offset > size)
		__builtin_trap();
	check_copy(copy_tail, source, data, n, offset);
	check_copy(copy_blocks, source, data, n, offset);
	if (!holds(source, data, n))
		__builtin_trap();
	static_cast<void>(std::fclose(source));
	return 0;
}
