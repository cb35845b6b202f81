// libFuzzer target: arbitrary bytes through the structure check, from the start and
// from every marker the folder program would try. The sanitizers catch any read out
// of bounds; the verdict must be one of the four, and stable.
#include <cstdint>
#include <cstdio>

#include <sys/mman.h>

#include "check.h"
#include "trim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t n)
{
	const int fd = memfd_create("cr2trim-fuzz-check", 0);
	std::FILE *f = fd < 0 ? nullptr : fdopen(fd, "w+b");
	if (f == nullptr || (n > 0 && std::fwrite(data, 1, n, f) != n) || std::fflush(f) != 0)
		__builtin_trap();
	const auto size = static_cast<std::int64_t>(n);
	static trim_buffer buf;
	std::int64_t at = 0;
	for (int tried = 0; tried < 8 && at >= 0; ++tried) {
		const structure a = check_structure(f, at, size - at);
		const structure b = check_structure(f, at, size - at);
		if (a.read_failed || a.result != b.result || a.detail != b.detail ||
		    static_cast<int>(a.result) < 0 || static_cast<int>(a.result) > 3)
			__builtin_trap();
		at = find_next_marker(f, at + 1, size, &buf);
	}
	static_cast<void>(std::fclose(f));
	return 0;
}
