// Writes the hostile files of tests/bombs.h, at full size, into the folder given: to
// time the programs on them (see docs/development.md).
//   make_bombs DIR
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bombs.h"

namespace fs = std::filesystem;

namespace {

// Replaces whatever path held. A failed open sets the stream's error state, so it returns false
// just as a failed write does.
bool write(const fs::path &path, const bytes &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()),
	        static_cast<std::streamsize>(data.size()));
	return f.good();
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::puts("usage: make_bombs DIR");
		return 2;
	}
	const fs::path dir = argv[1];
	fs::create_directories(dir);
	const bytes preview = gray_jpeg(8192, 2048);
	const bytes payload(1 << 20, 0);
	// The bytes of all the files are built here, in memory, before the first is written. The two
	// .nef rows differ only in gray_jpeg's fourth argument: true, or left at its default.
	const struct {
		const char *name;
		bytes data;
	} files[] = {
	    {"subifds.tif", overlapping_sub_ifds()},
	    {"tracks.mov", many_tracks("qt  ", payload, 24990, 1, 1 << 20, false)},
	    {"extents.heic", empty_extents(100000)},
	    {"previews.cr3", many_tracks("crx ", preview, 24000,
	                                 static_cast<std::uint32_t>(preview.size()), 1, true)},
	    {"scans.nef", nef_of_jpegs(gray_jpeg(4096, 4096, 498, true), 16, false)},
	    {"consistent-scans.nef", nef_of_jpegs(gray_jpeg(4096, 4096, 498), 16, false)},
	    {"consistent-scans.jpg", gray_jpeg(2048, 2048, 498)},
	};
	int status = 0;
	// One failure does not end the loop: the files after it are still tried, and status stays 1.
	// Wrong usage returns 2 instead, before the folder is made.
	for (const auto &f : files)
		if (!write(dir / f.name, f.data)) {
			std::printf("FAILURE: cannot write %s\n", (dir / f.name).string().c_str());
			status = 1;
		}
	return status;
}
