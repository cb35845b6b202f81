// Writes the example folder of recovered files into the folder given: hand-built
// CR2- and CR3-shaped files with garbage in front, as data recovery brings them back,
// a sound camera JPEG and a video.
//   make_examples DIR      (the project keeps its output in examples/recovered)
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <turbojpeg.h>

#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

bytes join(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

bool write(const fs::path &path, const bytes &data)
{
	fs::create_directories(path.parent_path());
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()),
	        static_cast<std::streamsize>(data.size()));
	return f.good();
}

// A small baseline JPEG, the preview that a camera embeds: a gradient of w x h.
bytes jpeg(int w, int h)
{
	std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
	                               3);
	for (std::size_t i = 0; i < rgb.size(); ++i)
		rgb[i] = static_cast<unsigned char>(i % 3 == 0   ? i / 3 % 160
		                                    : i % 3 == 1 ? i / 480
		                                                 : 128);
	tjhandle t = tjInitCompress();
	unsigned char *out = nullptr;
	unsigned long size = 0;
	const int rc =
	    tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 75, 0);
	bytes b = rc == 0 ? bytes(out, out + size) : bytes();
	tjFree(out);
	tjDestroy(t);
	return b;
}

// The same with an Exif block in front of its image, as cameras write it: a TIFF header
// inside, which is no file of its own.
bytes camera_jpeg(int w, int h)
{
	const bytes image = jpeg(w, h);
	tiff_builder exif;
	const std::uint32_t make = exif.append({'C', 'a', 'n', 'o', 'n', 0});
	exif.set_ifd0(exif.add_ifd({{tiff::make, tiff::ascii, 6, make}}));
	const std::size_t length = 2 + 6 + exif.out.size();
	bytes app1 = {0xFF,
	              0xD8,
	              0xFF,
	              0xE1,
	              static_cast<unsigned char>(length >> 8),
	              static_cast<unsigned char>(length),
	              'E',
	              'x',
	              'i',
	              'f',
	              0,
	              0};
	app1 = join(app1, exif.out);
	return join(app1, bytes(image.begin() + 2, image.end()));
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: make_examples DIR\n");
		return 2;
	}
	const fs::path dir = argv[1];
	const bytes photo = make_cr2(jpeg(160, 120), jpeg(80, 60), filler(4000, 3)).data;
	const bytes cut_short(photo.begin(), photo.end() - 1500);
	// The end of a JPEG fragment with its Exif header, "II*" and all, before the file.
	const bytes fragment =
	    join(filler(700, 11), {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', '*', 0, 8, 0});
	const bool ok =
	    write(dir / "recup_dir.1" / "f0001.cr2", join(bytes(512, 0), photo)) &&
	    write(dir / "recup_dir.1" / "f0002.cr2", join(filler(1500, 12), cut_short)) &&
	    write(dir / "recup_dir.2" / "f0003.cr2", join(fragment, photo)) &&
	    write(dir / "recup_dir.2" / "f0004.mov", filler(3000, 13)) &&
	    write(dir / "recup_dir.2" / "f0005.jpg", camera_jpeg(120, 90)) &&
	    write(dir / "recup_dir.3" / "f0006.cr3",
	          join(filler(2000, 14),
	               make_cr3(jpeg(160, 120), jpeg(80, 60), filler(3000, 15)).data));
	return ok ? 0 : 1;
}
