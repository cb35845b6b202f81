// libFuzzer target: arbitrary bytes through the structure check, from the start and
// from every marker the folder program would try, and through the search for the
// embedded JPEG and its segment walk. The sanitizers catch any read out of bounds;
// the verdict must be one of the four, and stable; a JPEG found lies inside the input.
#include <cstdint>
#include <cstdio>

#include <sys/mman.h>

#include "check.h"
#include "preview.h"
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
		jpeg_found j;
		if (find_preview(f, at, size - at, a, &j) &&
		    (j.offset < 0 || j.length <= 0 || j.offset + j.length > size - at ||
		     j.width == 0 || j.width > jpeg_max_side || j.height > jpeg_max_side))
			__builtin_trap();
		at = find_next_marker(f, at + 1, size, &buf);
	}
	jpeg_found j;
	std::int64_t stop = 0;
	if (walk_jpeg(f, 0, size, &j, &stop) && j.offset + j.length > size)
		__builtin_trap();
	static_cast<void>(std::fclose(f));
	return 0;
}
