// Hand-built TIFF structures for the tests and the example folder: CR2- and NEF-shaped
// files of a few KiB, and the hostile variants that the structure check must survive.
#pragma once

#include <cstdint>
#include <vector>

using bytes = std::vector<unsigned char>;

// TIFF field types and the tags the files use.
namespace tiff {
constexpr std::uint16_t ascii = 2, short_ = 3, long_ = 4, undefined = 7;
constexpr std::uint16_t make = 0x010F, strip_offsets = 0x0111, strip_byte_counts = 0x0117,
                        sub_ifds = 0x014A, jpeg_offset = 0x0201, jpeg_length = 0x0202,
                        exif_ifd = 0x8769, image_width = 0x0100, maker_note = 0x927C;
} // namespace tiff

struct ifd_entry {
	std::uint16_t tag;
	std::uint16_t type;
	std::uint32_t count;
	std::uint32_t value; // the value itself where it fits in four bytes, else an offset
};

// Builds a TIFF file piece by piece, in either byte order.
struct tiff_builder {
	explicit tiff_builder(bool big_endian = false);
	bool big;
	bytes out;

	void put16(std::size_t at, std::uint16_t v);
	void put32(std::size_t at, std::uint32_t v);
	// Appends data (at an even offset, as TIFF wants) and returns where it begins.
	std::uint32_t append(const bytes &data);
	// Appends an IFD and returns where it begins.
	std::uint32_t add_ifd(const std::vector<ifd_entry> &entries, std::uint32_t next = 0);
	// Points the IFD at ifd to next.
	void link(std::uint32_t ifd, std::uint32_t next);
	// Points the header at IFD0.
	void set_ifd0(std::uint32_t at) { put32(4, at); }
};

// A CR2-shaped file: header with "CR", version 2 and the raw IFD offset; IFD0 (Make,
// the preview in its strip, an Exif IFD), IFD1 (the thumbnail), IFD2 and the raw
// IFD3, whose strip (the raw data) comes last, as in a real CR2.
struct cr2_file {
	bytes data;
	std::uint32_t preview_at, thumbnail_at, raw_at, ifd0_at, raw_ifd_at;
};
cr2_file make_cr2(const bytes &preview, const bytes &thumbnail, const bytes &raw);
// The same with filler bytes of the given sizes.
cr2_file make_cr2(std::size_t preview = 2000, std::size_t thumbnail = 300, std::size_t raw = 4000);

// A NEF-shaped file: IFD0 with a small strip and a SubIFD whose strip (the raw data)
// comes last.
struct nef_file {
	bytes data;
	std::uint32_t raw_at;
};
nef_file make_nef(std::size_t raw = 4000);

// Filler that holds no "II*" marker (and no JPEG markers).
bytes filler(std::size_t n, std::uint32_t seed);

// A CR3-shaped file, boxes of the ISO base media format: ftyp (brand "crx "), moov
// holding Canon's box (CMT1, a small TIFF; THMB, the thumbnail) and one track whose one
// sample lies in mdat, and the preview box (PRVW) at the top, before mdat.
struct cr3_file {
	bytes data;
	std::uint32_t preview_at; // where the preview's JPEG begins
	std::uint32_t thumbnail_at;
	std::uint32_t sample_at; // the track's sample, in mdat
};
cr3_file make_cr3(const bytes &preview, const bytes &thumbnail, const bytes &sample);
