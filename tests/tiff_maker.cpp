/*
 * Assembles small CR2, NEF and CR3 look-alikes in memory and reports where their parts lie.
 * tiff_builder grows one buffer and hands out offsets into it, which later entries, links and
 * patches use. The CR2 and NEF makers write their IFDs first with zero for offsets not yet known,
 * append the image data, then patch the zeros. The CR3 maker nests boxes from the inside out,
 * because a box's size needs its finished body, and uses the builder for the TIFF within. Filler
 * is seeded, so equal arguments give equal files.
 */
#include "tiff_maker.h"

#include <algorithm>
#include <cstring>
#include <random>

tiff_builder::tiff_builder(bool big_endian) : big(big_endian)
{
	out = big ? bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
}

void tiff_builder::put16(std::size_t at, std::uint16_t v)
{
	if (out.size() < at + 2)
		out.resize(at + 2);
	// 0x1234 is stored as 12 34 in a big-endian file and as 34 12 in a little-endian one.
	out[at + (big ? 0 : 1)] = static_cast<unsigned char>(v >> 8);
	out[at + (big ? 1 : 0)] = static_cast<unsigned char>(v);
}

void tiff_builder::put32(std::size_t at, std::uint32_t v)
{
	// The halves swap places as the bytes within them do: 0x11223344 becomes 44 33 22 11 in a
	// little-endian file.
	put16(at + (big ? 0 : 2), static_cast<std::uint16_t>(v >> 16));
	put16(at + (big ? 2 : 0), static_cast<std::uint16_t>(v));
}

std::uint32_t tiff_builder::append(const bytes &data)
{
	if (out.size() % 2 != 0)
		out.push_back(0);
	const auto at = static_cast<std::uint32_t>(out.size());
	out.insert(out.end(), data.begin(), data.end());
	return at;
}

std::uint32_t tiff_builder::add_ifd(const std::vector<ifd_entry> &entries, std::uint32_t next)
{
	// An IFD is a two-byte count, twelve bytes an entry and a four-byte link, so five entries take
	// 66 bytes. Entries keep the order given; TIFF wants them ascending by tag, so callers must
	// list them that way.
	const std::uint32_t at = append(bytes(2 + 12 * entries.size() + 4, 0));
	put16(at, static_cast<std::uint16_t>(entries.size()));
	for (std::size_t i = 0; i < entries.size(); ++i) {
		const ifd_entry &e = entries[i];
		const std::size_t p = at + 2 + 12 * i;
		put16(p, e.tag);
		put16(p + 2, e.type);
		put32(p + 4, e.count);
		// A lone SHORT sits in the first two bytes of the field.
		if (e.type == tiff::short_ && e.count == 1)
			put16(p + 8, static_cast<std::uint16_t>(e.value));
		else
			put32(p + 8, e.value);
	}
	put32(at + 2 + 12 * entries.size(), next);
	return at;
}

void tiff_builder::link(std::uint32_t ifd, std::uint32_t next)
{
	// The entry count is read back in the file's byte order to find the link behind the last
	// entry: with five entries it lies at ifd + 62.
	const unsigned hi = out[big ? ifd : ifd + 1];
	const unsigned lo = out[big ? ifd + 1 : ifd];
	const std::size_t count = (hi << 8) | lo;
	put32(ifd + 2 + 12 * count, next);
}

bytes filler(std::size_t n, std::uint32_t seed)
{
	std::mt19937 gen(seed);
	bytes b(n);
	for (auto &c : b) {
		c = static_cast<unsigned char>(gen());
		// Without '*' no II* can form, and without 0xFF no JPEG marker, so a search finds only
		// what a test planted.
		if (c == '*' || c == 0xFF)
			c = '+';
	}
	return b;
}

cr2_file make_cr2(const bytes &preview, const bytes &thumbnail, const bytes &raw)
{
	using namespace tiff;
	tiff_builder t;
	// The builder's 8-byte header gives way to one of 16 bytes. Its last four stay zero until the
	// offset of the raw IFD is written at 12.
	t.out = {'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0};
	const std::uint32_t make_at = t.append(bytes{'C', 'a', 'n', 'o', 'n', 0});
	// The maker note shares the six bytes of the Make string instead of having data of its own.
	const std::uint32_t exif = t.add_ifd({{maker_note, undefined, 6, make_at}});
	// Offsets of the data are filled in once the data is placed, at the end.
	const std::uint32_t ifd0 =
	    t.add_ifd({{image_width, short_, 1, 160},
	               {make, ascii, 6, make_at},
	               {strip_offsets, long_, 1, 0},
	               {strip_byte_counts, long_, 1, static_cast<std::uint32_t>(preview.size())},
	               {exif_ifd, long_, 1, exif}});
	const std::uint32_t ifd1 =
	    t.add_ifd({{jpeg_offset, long_, 1, 0},
	               {jpeg_length, long_, 1, static_cast<std::uint32_t>(thumbnail.size())}});
	const std::uint32_t ifd2 = t.add_ifd({{image_width, short_, 1, 40}});
	const std::uint32_t ifd3 =
	    t.add_ifd({{strip_offsets, long_, 1, 0},
	               {strip_byte_counts, long_, 1, static_cast<std::uint32_t>(raw.size())}});
	t.set_ifd0(ifd0);
	t.link(ifd0, ifd1);
	t.link(ifd1, ifd2);
	t.link(ifd2, ifd3);
	t.put32(12, ifd3);
	cr2_file f;
	f.preview_at = t.append(preview);
	f.thumbnail_at = t.append(thumbnail);
	f.raw_at = t.append(raw);
	// Entry 2 of IFD0 is the strip offset, its value 2 + 24 + 8 = 34 bytes into the IFD; in IFD1
	// and IFD3 it is entry 0, at 10. Reordering the entries above means changing these sums.
	t.put32(ifd0 + 2 + 12 * 2 + 8, f.preview_at);
	t.put32(ifd1 + 2 + 8, f.thumbnail_at);
	t.put32(ifd3 + 2 + 8, f.raw_at);
	f.ifd0_at = ifd0;
	f.raw_ifd_at = ifd3;
	f.data = t.out;
	return f;
}

cr2_file make_cr2(std::size_t preview, std::size_t thumbnail, std::size_t raw)
{
	// The thumbnail that IFD1 points to begins as a JPEG does, as the check asks.
	bytes thumb = filler(thumbnail, 2);
	// A thumbnail of under two bytes has no room for the JPEG start and stays plain filler.
	if (thumb.size() >= 2) {
		thumb[0] = 0xFF;
		thumb[1] = 0xD8;
	}
	return make_cr2(filler(preview, 1), thumb, filler(raw, 3));
}

nef_file make_nef(std::size_t raw)
{
	using namespace tiff;
	tiff_builder t;
	const std::uint32_t make_at = t.append(bytes{'N', 'I', 'K', 'O', 'N', ' ', 'C', 0});
	const std::uint32_t small = t.append(filler(64, 4));
	const std::uint32_t sub =
	    t.add_ifd({{strip_offsets, long_, 1, 0},
	               {strip_byte_counts, long_, 1, static_cast<std::uint32_t>(raw)}});
	const std::uint32_t ifd0 = t.add_ifd({{make, ascii, 8, make_at},
	                                      {strip_offsets, long_, 1, small},
	                                      {strip_byte_counts, long_, 1, 64},
	                                      {sub_ifds, long_, 1, sub}});
	t.set_ifd0(ifd0);
	nef_file f;
	f.raw_at = t.append(filler(raw, 5));
	// The raw strip's offset is the first entry of the SubIFD. The parts before the data take 164
	// bytes, so raw_at is 164 whatever the raw size.
	t.put32(sub + 2 + 8, f.raw_at);
	f.data = t.out;
	return f;
}

namespace {

void put_be(bytes &b, std::uint64_t v, int n)
{
	for (int i = n - 1; i >= 0; --i)
		b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bytes box(const char *type, const bytes &body)
{
	// The size counts the 8-byte header too, so a body of 10 bytes gives 18. It is stored
	// big-endian in 32 bits.
	bytes b(8 + body.size());
	const std::uint64_t size = b.size();
	for (std::size_t i = 0; i < 4; ++i) {
		b[i] = static_cast<unsigned char>(size >> (24 - 8 * i));
		b[4 + i] = static_cast<unsigned char>(type[i]);
	}
	std::copy(body.begin(), body.end(), b.begin() + 8);
	return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
	bytes b;
	for (const bytes &p : parts)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

// A full box's version and flags, then the 32-bit numbers given.
bytes table(std::initializer_list<std::uint64_t> numbers, int width = 4)
{
	bytes b(4, 0);
	for (const std::uint64_t n : numbers)
		put_be(b, n, width);
	return b;
}

const unsigned char canon_uuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                      0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
const unsigned char preview_uuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                        0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

} // namespace

cr3_file make_cr3(const bytes &preview, const bytes &thumbnail, const bytes &sample)
{
	tiff_builder cmt1;
	// Offsets in this TIFF count from its own header, not from the start of the CR3, so the string
	// lies at 8.
	const std::uint32_t make = cmt1.append({'C', 'a', 'n', 'o', 'n', 0});
	cmt1.set_ifd0(cmt1.add_ifd({{tiff::make, tiff::ascii, 6, make}}));
	bytes thmb = {0, 0, 0, 0, 0, 160, 0, 120};
	put_be(thmb, thumbnail.size(), 4);
	thmb.insert(thmb.end(), {0, 1, 0, 0});
	thmb.insert(thmb.end(), thumbnail.begin(), thumbnail.end());
	const bytes canon = box("uuid", cat({bytes(canon_uuid, canon_uuid + 16),
	                                     box("CMT1", cmt1.out), box("THMB", thmb)}));
	bytes prvw = {0, 0, 0, 0, 0, 1, 0x06, 0x54, 0x04, 0x38, 0, 1};
	put_be(prvw, preview.size(), 4);
	prvw.insert(prvw.end(), preview.begin(), preview.end());
	const bytes ftyp =
	    box("ftyp", {'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
	const bytes top_preview = box("uuid", cat({bytes(preview_uuid, preview_uuid + 16),
	                                           {0, 0, 0, 0, 0, 0, 0, 1},
	                                           box("PRVW", prvw)}));
	// The track's chunk offset depends on the size of moov: build it twice.
	bytes moov;
	std::uint64_t sample_at = 0;
	// The first pass measures moov with a zero offset and the second stores the real one. Two are
	// enough, because the offset takes eight bytes whatever its value and moov keeps its size.
	for (int pass = 0; pass < 2; ++pass) {
		const bytes stbl =
		    box("stbl", cat({box("stsc", table({1, 1, 1, 1})),
		                     box("stsz", table({0, 1, sample.size()})),
		                     box("co64", cat({table({1}), [&] {
			                                      bytes b;
			                                      put_be(b, sample_at, 8);
			                                      return b;
		                                      }()}))}));
		const bytes trak = box("trak", box("mdia", box("minf", stbl)));
		moov = box("moov", cat({canon, trak}));
		// The last 8 is the header of mdat, which the sample follows directly.
		sample_at = ftyp.size() + moov.size() + top_preview.size() + 8;
	}
	cr3_file f;
	f.data = cat({ftyp, moov, top_preview, box("mdat", sample)});
	f.sample_at = static_cast<std::uint32_t>(sample_at);
	f.preview_at = static_cast<std::uint32_t>(ftyp.size() + moov.size() + 16 + 8 + 8 + 8 + 16);
	// The sum walks the headers in file order: ftyp, moov, the uuid box and its 16-byte id, CMT1,
	// then THMB and the 16 bytes before its JPEG. With ftyp at 24 bytes and the small TIFF at 32,
	// it gives 120. A box added ahead of THMB must be added here.
	f.thumbnail_at =
	    static_cast<std::uint32_t>(ftyp.size() + 8 + 8 + 16 + 8 + cmt1.out.size() + 8 + 16);
	return f;
}
