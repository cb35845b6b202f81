// libFuzzer target: arbitrary bytes through the structure checks of every format, from
// the start and from every marker the folder program would try, through the choice of
// the cut under several names, and through the search for the embedded JPEG and its
// segment walk. The sanitizers catch any read out of bounds; each verdict must be one
// of the five, and stable; a cut, a structure's end and a JPEG found lie inside the
// input.
#include <cstdint>
#include <cstdio>

#include <sys/mman.h>

#include "check.h"
#include "decide.h"
#include "formats.h"
#include "jpeg.h"
#include "preview.h"
#include "trim.h"

namespace {

void expect(bool ok)
{
	if (!ok)
		__builtin_trap();
}

void check_choices(const std::uint8_t *data, std::size_t n)
{
	const byte_source mem = memory_source(data, n);
	const auto size = static_cast<std::int64_t>(n);
	for (const char *ext : {"cr2", "nef", "cr3", "jpg", "mov", "raf", "crw", "", "dat"}) {
		const cut_choice c = choose_cut(mem, ext, false);
		expect(!c.read_failed && c.cut >= 0 && (c.cut == 0 || c.cut < size));
		expect(c.start.end >= 0 && c.start.end <= size - c.cut);
		for (const image_block &b : c.start.images)
			expect(b.offset >= 0 && b.offset < size - c.cut);
	}
	const cut_choice first = choose_cut(mem, "jpg", true);
	expect(first.cut == (first.first > 0 ? first.first : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t n)
{
	const int fd = memfd_create("cr2trim-fuzz-check", 0);
	std::FILE *f = fd < 0 ? nullptr : fdopen(fd, "w+b");
	if (f == nullptr || (n > 0 && std::fwrite(data, 1, n, f) != n) || std::fflush(f) != 0)
		__builtin_trap();
	const auto size = static_cast<std::int64_t>(n);
	byte_window marks(memory_source(data, n), 0, size);
	std::int64_t at = 0;
	for (int tried = 0; tried < 8 && at >= 0; ++tried) {
		const structure a = check_structure(f, at, size - at);
		const structure b = check_structure(f, at, size - at);
		const structure m =
		    check_start(memory_source(data + at, n - static_cast<std::size_t>(at)), 0);
		expect(!a.read_failed && a.result == b.result && a.detail == b.detail &&
		       a.result == m.result && a.detail == m.detail && a.end == m.end);
		expect(static_cast<int>(a.result) >= 0 && static_cast<int>(a.result) <= 4);
		jpeg_found j;
		if (find_preview_in(stream_source(f, size), at, a, &j))
			expect(j.offset >= 0 && j.length > 0 && j.offset + j.length <= size - at &&
			       j.width > 0 && j.width <= jpeg_max_side &&
			       j.height <= jpeg_max_side);
		at = next_marker_at(marks, at + 1, size, marker_kind::little_endian);
	}
	check_choices(data, n);
	jpeg_found j;
	std::int64_t stop = 0;
	byte_window w(stream_source(f, size), 0, size);
	if (walk_jpeg_at(w, 0, &j, &stop) != jpeg_end::broken && j.has_image)
		expect(j.offset + j.length <= size);
	static_cast<void>(std::fclose(f));
	return 0;
}
