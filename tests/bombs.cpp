/*
 * Builds small image and movie files in memory whose headers claim far more work than their bytes
 * carry. The JPEG and box-format builders nest byte vectors from the inside out: a body is
 * finished first, then segment or box puts its marker or type and its length in front, with
 * numbers written big-endian by put_be. The two TIFF builders use tiff_builder instead and place
 * absolute offsets, so there the position of a structure matters as much as its content. Nothing
 * is shared between calls; each returns a complete file.
 */
#include "bombs.h"

#include <string>

namespace {

// Appends the low n bytes of v, highest first: 0x1234 with n = 2 gives 0x12, 0x34. Higher bytes
// are dropped silently, so v must fit.
void put_be(bytes &b, std::uint64_t v, int n)
{
	for (int i = n - 1; i >= 0; --i)
		b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bytes cat(std::initializer_list<bytes> parts)
{
	bytes b;
	for (const bytes &p : parts)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

bytes box(const char *type, const bytes &body)
{
	bytes b;
	// The size counts its own four bytes and the type's four.
	put_be(b, 8 + body.size(), 4);
	b.insert(b.end(), type, type + 4);
	b.insert(b.end(), body.begin(), body.end());
	return b;
}

bytes full_box(const char *type, unsigned version, const bytes &body)
{
	bytes b;
	// The version fills the top byte and leaves three zero flag bytes: version 2 gives 02 00 00
	// 00.
	put_be(b, version << 24, 4);
	b.insert(b.end(), body.begin(), body.end());
	return box(type, b);
}

bytes segment(unsigned marker, const bytes &body)
{
	bytes b = {0xFF, static_cast<unsigned char>(marker)};
	// The length counts its own two bytes but not the marker, so a body can hold at most 65533
	// bytes.
	put_be(b, body.size() + 2, 2);
	b.insert(b.end(), body.begin(), body.end());
	return b;
}

// A Huffman table of one code, "0", for symbol.
bytes one_code_table(unsigned table_class, unsigned symbol)
{
	bytes b = {static_cast<unsigned char>(table_class << 4), 1};
	// The class byte is followed by sixteen counts, one per code length; only the count for length
	// 1 is set.
	b.resize(17, 0);
	b.push_back(static_cast<unsigned char>(symbol));
	return segment(0xC4, b);
}

// The data of blocks flat blocks, a restart marker after each: DC difference 0 and the
// end of the block ("00", padded with ones), then 0xFF and RSTn.
bytes restarted_blocks(std::uint64_t blocks)
{
	bytes b;
	b.reserve(static_cast<std::size_t>(3 * blocks));
	for (std::uint64_t i = 0; i < blocks; ++i) {
		b.push_back(0x3F);
		// The last block gets no marker, and the marker numbers cycle from 0xD0 to 0xD7.
		if (i + 1 < blocks)
			b.insert(b.end(), {0xFF, static_cast<unsigned char>(0xD0 + i % 8)});
	}
	return b;
}

// bits zero bits, padded with ones to a whole byte.
bytes zero_bits(std::uint64_t bits)
{
	bytes b(static_cast<std::size_t>((bits + 7) / 8), 0);
	// 15 bits take two bytes, the last 0xFF >> 7 = 0x01: seven data bits, then a one.
	if (bits % 8 != 0)
		b.back() = static_cast<unsigned char>(0xFF >> (bits % 8));
	return b;
}

bytes scan(unsigned ss, unsigned se, unsigned ah_al, const bytes &data)
{
	bytes b =
	    segment(0xDA, {1, 1, 0x00, static_cast<unsigned char>(ss),
	                   static_cast<unsigned char>(se), static_cast<unsigned char>(ah_al)});
	// The coded data follows the header segment and is not counted in its length.
	b.insert(b.end(), data.begin(), data.end());
	return b;
}

const unsigned char canon_uuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                      0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

} // namespace

bytes gray_jpeg(unsigned width, unsigned height, int ac_scans, bool inconsistent)
{
	const bool progressive = ac_scans > 0;
	const std::uint64_t blocks = std::uint64_t{width / 8} * (height / 8);
	bytes sof = {8};
	put_be(sof, height, 2);
	put_be(sof, width, 2);
	sof.insert(sof.end(), {1, 1, 0x11, 0});
	bytes dqt(65, 1);
	dqt[0] = 0;
	bytes j = cat({{0xFF, 0xD8},
	               segment(0xDB, dqt),
	               segment(progressive ? 0xC2 : 0xC0, sof),
	               one_code_table(0, 0),
	               one_code_table(1, progressive ? 0xE0 : 0x00)});
	if (!progressive) {
		j = cat({j, segment(0xDD, {0, 1}), scan(0, 63, 0, restarted_blocks(blocks))});
	} else {
		// Each block takes one bit here, the code "0" for a DC difference of 0.
		j = cat({j, scan(0, 0, 0, zero_bits(blocks))});
		// Runs of 16384 blocks without a coefficient: EOB14, fourteen zero bits.
		const bytes runs = zero_bits(15 * ((blocks + 16383) / 16384));
		for (int i = 0; i < ac_scans; ++i)
			j = cat({j, scan(1, 1, inconsistent && i == 0 ? 0x10 : 0x00, runs)});
	}
	return cat({j, {0xFF, 0xD9}});
}

bytes overlapping_sub_ifds()
{
	// The count of every IFD but the first is the low half of the previous entry's
	// value: the array's offset, 1000.
	constexpr std::uint32_t array = 1000;
	constexpr std::uint32_t ifd0 = array + 256;
	// The last IFD starts one entry's width past entry 63's start and uses entries 64 to 1063; one
	// more entry keeps the four bytes after them inside the file.
	constexpr unsigned entries = 1000 + 64 + 1;
	tiff_builder t(true);
	t.set_ifd0(ifd0);
	for (std::uint32_t k = 0; k < 64; ++k)
		t.put32(array + 4 * k, ifd0 + 12 * (k + 1));
	t.put16(ifd0, 1000);
	for (std::uint32_t i = 0; i < entries; ++i) {
		const std::uint32_t p = ifd0 + 2 + 12 * i;
		t.put16(p, tiff::sub_ifds);
		t.put16(p + 2, tiff::long_);
		t.put32(p + 4, 64);
		t.put32(p + 8, array);
	}
	t.put32(ifd0 + 2 + 12 * entries, 0);
	return t.out;
}

bytes many_tracks(const char *brand, const bytes &payload, unsigned tracks,
                  std::uint32_t sample_size, std::uint32_t samples, bool canon)
{
	bytes ftyp(brand, brand + 4);
	put_be(ftyp, 0, 4);
	ftyp.insert(ftyp.end(), brand, brand + 4);
	const bytes head = cat({box("ftyp", ftyp), box("mdat", payload)});
	// The payload is the tail of head, so this is where it starts: 20 bytes of ftyp and 8 of mdat
	// header make 28.
	const std::uint64_t chunk_at = head.size() - payload.size();
	bytes sizes, chunks, runs;
	// One size for all samples, when not 0, needs no table, so a huge sample count adds no bytes.
	put_be(sizes, sample_size, 4);
	put_be(sizes, samples, 4);
	put_be(chunks, 1, 4);
	put_be(chunks, chunk_at, 4);
	for (std::uint32_t v : {1u, 1u, samples, 1u})
		put_be(runs, v, 4);
	// A track is 76 bytes whatever it claims, and the same bytes are repeated for each one.
	const bytes trak = box("trak", cat({full_box("stsz", 0, sizes), full_box("stco", 0, chunks),
	                                    full_box("stsc", 0, runs)}));
	bytes body = canon ? box("uuid", bytes(canon_uuid, canon_uuid + 16)) : bytes();
	body.reserve(body.size() + trak.size() * tracks);
	for (unsigned i = 0; i < tracks; ++i)
		body.insert(body.end(), trak.begin(), trak.end());
	return cat({head, box("moov", body)});
}

bytes empty_extents(std::uint32_t items)
{
	// Version 2: item IDs and their count take four bytes. Offsets, lengths, bases and
	// indexes take none.
	bytes iloc = {0x00, 0x00};
	put_be(iloc, items, 4);
	for (std::uint32_t i = 0; i < items; ++i) {
		put_be(iloc, i + 1, 4); // the item's ID
		put_be(iloc, 0, 2);     // construction method
		put_be(iloc, 0, 2);     // data reference index
		// An item takes 10 bytes in all, so 1000 items claim 65535000 extents in 10000 bytes.
		put_be(iloc, 65535, 2); // extents
	}
	const bytes ftyp = {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
	return cat({box("ftyp", ftyp), full_box("meta", 0, full_box("iloc", 2, iloc))});
}

// The parts are appended before whatever points to them, so IFD0 comes last. copies must be at
// least 1, because ifds[0] is read unconditionally.
bytes nef_of_jpegs(const bytes &jpeg, unsigned copies, bool shared)
{
	using namespace tiff;
	tiff_builder t(true);
	const std::uint32_t make_at = t.append({'N', 'I', 'K', 'O', 'N', 0});
	std::vector<std::uint32_t> ifds;
	std::uint32_t jpeg_at = 0;
	for (unsigned i = 0; i < copies; ++i) {
		if (i == 0 || !shared)
			jpeg_at = t.append(jpeg);
		ifds.push_back(
		    t.add_ifd({{jpeg_offset, long_, 1, jpeg_at},
		               {jpeg_length, long_, 1, static_cast<std::uint32_t>(jpeg.size())}}));
	}
	// One offset lies in the entry itself.
	std::uint32_t array = ifds[0];
	if (ifds.size() > 1) {
		// Space is reserved first, then filled through put32 so that the offsets get the builder's
		// byte order.
		array = t.append(bytes(4 * ifds.size(), 0));
		for (std::size_t i = 0; i < ifds.size(); ++i)
			t.put32(array + 4 * i, ifds[i]);
	}
	t.set_ifd0(t.add_ifd({{make, ascii, 6, make_at},
	                      {sub_ifds, long_, static_cast<std::uint32_t>(ifds.size()), array}}));
	return t.out;
}
