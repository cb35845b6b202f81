// The table of formats. Order matters where starts overlap: the finer row first (CR2
// before TIFF, CR3 and HEIF before the rest of their family).
#include "formats.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "bmff.h"
#include "jpeg.h"
#include "raws.h"

using namespace std::string_view_literals;

namespace {

// The GUID of an ASF file's header object, and the key of an MXF file's header
// partition pack up to its kind.
constexpr char asf_guid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char mxf_partition[] = "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02";

bool begins(const unsigned char *p, std::size_t n, const char *bytes, std::size_t length,
            std::size_t at = 0)
{
	return n >= at + length && std::memcmp(p + at, bytes, length) == 0;
}

// True where all of bits are set in byte; none_set: where none is.
bool all_set(unsigned byte, unsigned bits)
{
	return (byte & bits) == bits;
}

bool none_set(unsigned byte, unsigned bits)
{
	return (byte & bits) == 0;
}

// The starts below are asked only where one of their row's keys stands.

bool cr2_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "CR", 2, 8);
}

// A CRW's header length stands between its byte order and its key.
bool crw_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "II", 2);
}

// An MRW's key stands after its first byte, a zero.
bool mrw_starts(const unsigned char *p, std::size_t)
{
	return p[0] == 0;
}

bool png_depth_fits(unsigned colour, unsigned depth)
{
	const bool low = depth == 1 || depth == 2 || depth == 4;
	switch (colour) {
	case 0:
		return low || depth == 8 || depth == 16;
	case 3:
		return low || depth == 8;
	case 2:
	case 4:
	case 6:
		return depth == 8 || depth == 16;
	default:
		return false;
	}
}

// The signature, then IHDR of length 13 with sizes, a depth and a colour type that fit.
bool png_starts(const unsigned char *p, std::size_t n)
{
	if (n < 29 || !begins(p, n, "\0\0\0\x0DIHDR", 8, 8))
		return false;
	const std::uint32_t width = be32(p + 16), height = be32(p + 20);
	return width > 0 && height > 0 && width < 0x80000000U && height < 0x80000000U &&
	       png_depth_fits(p[25], p[24]) && p[26] == 0 && p[27] == 0 && p[28] <= 1;
}

// The logical screen, and after its colour table (where the head holds it) an image,
// an extension or the trailer.
bool gif_starts(const unsigned char *p, std::size_t n)
{
	if (n < 13 || !(begins(p, n, "7a", 2, 4) || begins(p, n, "9a", 2, 4)))
		return false;
	if (le16(p + 6) == 0 || le16(p + 8) == 0)
		return false;
	const std::size_t next =
	    13 + (all_set(p[10], 0x80) ? std::size_t{3} << ((p[10] & 7) + 1) : 0);
	return next >= n || p[next] == ',' || p[next] == '!' || p[next] == ';';
}

bool printable4(const unsigned char *p)
{
	return std::all_of(p, p + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// A size that holds its form and a chunk, a form of the table, and a first chunk that
// the form begins with.
bool riff_starts(const unsigned char *p, std::size_t n)
{
	if (n < 16 || le32(p + 4) < 12 || !printable4(p + 12))
		return false;
	if (begins(p, n, "AVI ", 4, 8))
		return begins(p, n, "LIST", 4, 12);
	if (begins(p, n, "WEBP", 4, 8))
		return begins(p, n, "VP8", 3, 12) && (p[15] == ' ' || p[15] == 'L' || p[15] == 'X');
	return begins(p, n, "WAVE", 4, 8);
}

// The signature box and an ftyp of a JPEG 2000 brand, or a codestream's SIZ segment
// whose length fits its components and whose image lies past its offsets.
bool jp2_starts(const unsigned char *p, std::size_t n)
{
	if (begins(p, n, "\0\0\0\x0CjP  \r\n\x87\n", 12))
		return n >= 24 && be32(p + 12) >= 20 && begins(p, n, "ftyp", 4, 16) &&
		       (begins(p, n, "jp2 ", 4, 20) || begins(p, n, "jpx ", 4, 20) ||
		        begins(p, n, "jph ", 4, 20) || begins(p, n, "mjp2", 4, 20));
	if (n < 42 || !begins(p, n, "\xFF\x4F\xFF\x51", 4))
		return false;
	const unsigned components = be16(p + 40);
	return components >= 1 && components <= 16384 && be16(p + 4) == 38 + 3 * components &&
	       be32(p + 8) > be32(p + 16) && be32(p + 12) > be32(p + 20) && be32(p + 24) > 0 &&
	       be32(p + 28) > 0;
}

// An EBML number at p[i], of 1 to max bytes: its length, 0 where none fits; *v its
// value without the length marker, or with it where keep_marker (an element's ID).
std::size_t ebml_number(const unsigned char *p, std::size_t n, std::size_t i, std::size_t max,
                        bool keep_marker, std::uint64_t *v)
{
	if (i >= n || p[i] == 0)
		return 0;
	std::size_t length = 1;
	while (!all_set(p[i], 0x80U >> (length - 1)))
		++length;
	if (length > max || i + length > n)
		return 0;
	std::uint64_t value = keep_marker ? p[i] : p[i] & (0xFFU >> length);
	for (std::size_t k = 1; k < length; ++k)
		value = value << 8 | p[i + k];
	*v = value;
	return length;
}

bool doc_type_is_matroska(const unsigned char *p, std::size_t size)
{
	std::string_view type(reinterpret_cast<const char *>(p), size);
	type = type.substr(0, type.find('\0'));
	return type == "matroska" || type == "webm";
}

// The EBML header: its elements, whose sizes fit in it, name the document type
// "matroska" or "webm".
bool matroska_starts(const unsigned char *p, std::size_t n)
{
	constexpr std::uint64_t doc_type = 0x4282;
	std::uint64_t size = 0;
	const std::size_t l = ebml_number(p, n, 4, 8, false, &size);
	if (l == 0 || size > format_head)
		return false;
	const std::size_t end = 4 + l + static_cast<std::size_t>(size);
	for (std::size_t i = 4 + l; i < end && i < n;) {
		std::uint64_t id = 0, length = 0;
		const std::size_t a = ebml_number(p, n, i, 4, true, &id);
		const std::size_t b = a == 0 ? 0 : ebml_number(p, n, i + a, 8, false, &length);
		if (b == 0 || i + a + b > end || length > end - (i + a + b))
			return false;
		i += a + b;
		if (id == doc_type)
			return i + length <= n &&
			       doc_type_is_matroska(p + i, static_cast<std::size_t>(length));
		i += static_cast<std::size_t>(length);
	}
	return false;
}

// A transport packet's header: its sync byte, no error, not scrambled, and a payload
// or an adaptation field whose length fits the packet.
bool ts_packet(const unsigned char *p)
{
	if (p[0] != 0x47 || all_set(p[1], 0x80) || !none_set(p[3], 0xC0))
		return false;
	switch (p[3] >> 4 & 3) {
	case 1:
		return true;
	case 2:
		return p[4] == 183;
	case 3:
		return p[4] <= 182;
	default:
		return false;
	}
}

// Three packets of step bytes from first, their headers sound.
bool ts_packets(const unsigned char *p, std::size_t n, std::size_t first, std::size_t step)
{
	if (n < first + 2 * step + 5)
		return false;
	return ts_packet(p + first) && ts_packet(p + first + step) &&
	       ts_packet(p + first + 2 * step);
}

// Packets of 188 bytes, or 192 on a camcorder's M2TS, whose headers hold. The time
// codes before an M2TS's packets say nothing: not every writer makes them rise.
bool mpeg_ts_starts(const unsigned char *p, std::size_t n)
{
	return ts_packets(p, n, 0, 188) || ts_packets(p, n, 4, 192);
}

// A pack header with its marker bits, of MPEG-2 or of MPEG-1, and the start code of
// what follows it.
bool mpeg_ps_starts(const unsigned char *p, std::size_t n)
{
	if (n < 14)
		return false;
	std::size_t next = 12;
	if ((p[4] & 0xC4) == 0x44) {
		if (!all_set(p[6], 0x04) || !all_set(p[8], 0x04) || !all_set(p[9], 0x01) ||
		    !all_set(p[12], 0x03) || !all_set(p[13], 0xF8))
			return false;
		next = 14 + (p[13] & 0x07U);
	} else if ((p[4] & 0xF1) != 0x21 || !all_set(p[6], 0x01) || !all_set(p[8], 0x01) ||
	           !all_set(p[9], 0x80) || !all_set(p[11], 0x01)) {
		return false;
	}
	return next + 4 > n || (begins(p, n, "\0\0\x01", 3, next) && p[next + 3] >= 0xBA);
}

bool is_digit(unsigned char c)
{
	return c >= '0' && c <= '9';
}

bool pdf_starts(const unsigned char *p, std::size_t n)
{
	return n >= 8 && (p[5] == '1' || p[5] == '2') && p[6] == '.' && is_digit(p[7]);
}

bool zip_method_known(unsigned m)
{
	return m <= 14 || m == 18 || m == 19 || (m >= 93 && m <= 99);
}

// A local header with a version, flags and a method that exist and a name of sane
// length, or the end record of an empty archive.
bool zip_starts(const unsigned char *p, std::size_t n)
{
	if (begins(p, n, "PK\x05\x06", 4))
		return n >= 22 &&
		       std::all_of(p + 4, p + 20, [](unsigned char c) { return c == 0; });
	if (n < 30 || !begins(p, n, "PK\x03\x04", 4))
		return false;
	constexpr unsigned reserved_flags = 0xD780;
	const unsigned name = le16(p + 26);
	const std::size_t shown = std::min<std::size_t>(n, 30 + name);
	return p[4] <= 63 && p[5] <= 19 && (le16(p + 6) & reserved_flags) == 0 &&
	       zip_method_known(le16(p + 8)) && name >= 1 && name <= 1024 &&
	       std::find(p + 30, p + shown, 0) == p + shown;
}

std::uint64_t le64(const unsigned char *p)
{
	return (std::uint64_t{le32(p + 4)} << 32) | le32(p);
}

// The header with offsets of 8 bytes and a first IFD past it.
bool bigtiff_starts(const unsigned char *p, std::size_t n)
{
	constexpr std::uint64_t most = std::uint64_t{1} << 48;
	if (n < 16)
		return false;
	if (begins(p, n, "II+\0\x08\0\0\0", 8))
		return le64(p + 8) >= 16 && le64(p + 8) < most;
	return begins(p, n, "MM\0+\0\x08\0\0", 8) && be64(p + 8) >= 16 && be64(p + 8) < most;
}

// Photoshop's header: a version (PSD, PSB), zero reserved bytes, and channels, sizes,
// depth and colour mode of the ranges it writes.
bool psd_starts(const unsigned char *p, std::size_t n)
{
	if (n < 26 || (be16(p + 4) != 1 && be16(p + 4) != 2))
		return false;
	const std::uint32_t most = be16(p + 4) == 1 ? 30000 : 300000;
	const unsigned depth = be16(p + 22), mode = be16(p + 24);
	return std::all_of(p + 6, p + 12, [](unsigned char c) { return c == 0; }) &&
	       be16(p + 12) >= 1 && be16(p + 12) <= 56 && be32(p + 14) >= 1 &&
	       be32(p + 14) <= most && be32(p + 18) >= 1 && be32(p + 18) <= most &&
	       (depth == 1 || depth == 8 || depth == 16 || depth == 32) &&
	       (mode <= 4 || (mode >= 7 && mode <= 9));
}

bool bmp_depth_known(unsigned bits)
{
	return bits == 0 || bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 ||
	       bits == 24 || bits == 32;
}

// The file header (a size, zero reserved bytes, pixels past the headers) and an info
// header of a known size with one plane and a known depth.
bool bmp_starts(const unsigned char *p, std::size_t n)
{
	if (n < 30 || le32(p + 6) != 0)
		return false;
	const std::uint32_t size = le32(p + 2), pixels = le32(p + 10), info = le32(p + 14);
	const bool known = info == 12 || info == 16 || info == 40 || info == 52 || info == 56 ||
	                   info == 64 || info == 108 || info == 124;
	if (!known || pixels < 14 + info || size < pixels)
		return false;
	return info == 12 ? le16(p + 22) == 1 && bmp_depth_known(le16(p + 24))
	                  : le16(p + 26) == 1 && bmp_depth_known(le16(p + 28));
}

// The header object's GUID, a size that holds it, and its two reserved bytes.
bool asf_starts(const unsigned char *p, std::size_t n)
{
	return n >= 30 && le64(p + 16) >= 30 && le32(p + 24) >= 1 && p[28] == 1 && p[29] == 2;
}

// Version 1, only the audio and video flags, a header of 9 bytes and a zero size of
// the tag before the first.
bool flv_starts(const unsigned char *p, std::size_t n)
{
	return n >= 13 && (p[4] & 0xFA) == 0 && be32(p + 5) == 9 && be32(p + 9) == 0;
}

// The signature box and an ftyp of brand "jxl ". A bare codestream's two bytes and
// the few fixed bits of its headers say too little to be told from chance: it is not
// recognised.
bool jxl_starts(const unsigned char *p, std::size_t n)
{
	constexpr char ftyp[] = "\0\0\0\x14"
	                        "ftypjxl ";
	return begins(p, n, ftyp, 12, 12);
}

// Version 2 with only the flags it defines, and the first attribute's name.
bool exr_starts(const unsigned char *p, std::size_t n)
{
	return n >= 9 && p[4] == 2 && (p[5] & 0xE1) == 0 && p[6] == 0 && p[7] == 0 &&
	       ((p[8] | 0x20) >= 'a' && (p[8] | 0x20) <= 'z');
}

// A number of 7-bit groups, most significant first, as BPG writes it: its length
// (1 to 5, no leading zero group), 0 where none fits; *v its value.
std::size_t ue7(const unsigned char *p, std::size_t n, std::size_t i, std::uint64_t *v)
{
	if (i >= n || p[i] == 0x80)
		return 0;
	std::uint64_t value = 0;
	for (std::size_t k = 0; k < 5 && i + k < n; ++k) {
		value = value << 7 | (p[i + k] & 0x7FU);
		if (!all_set(p[i + k], 0x80)) {
			*v = value;
			return k + 1;
		}
	}
	return 0;
}

// A pixel format, a depth and a colour space of the ranges BPG defines, then a width
// and a height of at least one pixel.
bool bpg_starts(const unsigned char *p, std::size_t n)
{
	if (n < 8 || (p[4] >> 5) > 5 || (p[4] & 0x0F) > 6 || (p[5] >> 4) > 5)
		return false;
	std::uint64_t width = 0, height = 0;
	const std::size_t a = ue7(p, n, 6, &width);
	const std::size_t b = a == 0 ? 0 : ue7(p, n, 6 + a, &height);
	return b != 0 && width > 0 && height > 0;
}

// The header partition pack of an MXF file, open or closed, complete or not.
bool mxf_starts(const unsigned char *p, std::size_t n)
{
	return n >= 16 && p[14] >= 1 && p[14] <= 4 && p[15] == 0;
}

bool frame_id_char(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An ID3v2 tag: a version 2 to 4 of revision 0, no flag it leaves undefined, a size
// of seven-bit bytes, and a first frame whose ID is capitals and digits (or padding).
bool mp3_starts(const unsigned char *p, std::size_t n)
{
	if (n < 14 || p[3] < 2 || p[3] > 4 || p[4] != 0)
		return false;
	constexpr unsigned char undefined[] = {0x3F, 0x1F, 0x0F}; // by version, from 2
	if ((p[5] & undefined[p[3] - 2]) != 0 ||
	    !std::all_of(p + 6, p + 10, [](unsigned char c) { return c < 0x80; }))
		return false;
	if (all_set(p[5], 0x40)) // an extended header stands first
		return true;
	const unsigned char *id = p + 10;
	const std::size_t length = p[3] == 2 ? 3 : 4;
	return std::all_of(id, id + length, frame_id_char) ||
	       std::all_of(id, id + length, [](unsigned char c) { return c == 0; });
}

// The first page of a stream: version 0, only its beginning flagged, granule and
// sequence 0, and some segments.
bool ogg_starts(const unsigned char *p, std::size_t n)
{
	const auto zero = [&](std::size_t from, std::size_t to) {
		return std::all_of(p + from, p + to, [](unsigned char c) { return c == 0; });
	};
	return n >= 27 && begins(p, n, "\0\x02", 2, 4) && zero(6, 14) && zero(18, 22) && p[26] > 0;
}

// The stream information block first, of its length 34.
bool flac_starts(const unsigned char *p, std::size_t n)
{
	return n >= 8 && (p[4] & 0x7F) == 0 && begins(p, n, "\0\0\x22", 3, 5);
}

// A key of a row: its bytes (a literal) and where in the start they stand.
#define KEY(s, at)                                                                                 \
	{                                                                                          \
		(s), sizeof(s) - 1, (at)                                                           \
	}
#define BOX(t) KEY(t, 4)

// clang-format off
const format_row rows[] = {
    {"CR2", "TIFF", "cr2 ", cr2_starts, check_tiff, {KEY("II*\0", 0)},
     file_kind::raw, this_row_only, stands_alone, header_markers::little_endian},
    // A bare "II*" too: the check then says what is wrong with the header.
    {"TIFF", "TIFF",
     "tif=TIFF tiff nef nrw=NEF dng gpr arw sr2=ARW srf=ARW pef 3fr fff=3FR erf iiq srw mos "
     "mef kdc=DCR dcr ",
     nullptr, check_tiff, {KEY("II*", 0), KEY("MM\0*", 0)},
     file_kind::raw, any_of_family, may_nest, header_markers::either_order, structure_alone,
     brand_words{},
     maker_words{"NIKON=NEF SONY=ARW PENTAX=PEF RICOH=PEF SAMSUNG=SRW Hasselblad=3FR Leaf=MOS "
                 "Phase_One=IIQ KODAK=DCR Kodak=DCR EASTMAN=DCR SEIKO_EPSON=ERF"},
     note_words{"Nikon\0 PENTAX_ SONY LEICA"sv}},
    {"ORF", "ORF", "orf ori=ORF ", nullptr, check_tiff,
     {KEY("IIRO", 0), KEY("IIRS", 0), KEY("MMOR", 0)},
     file_kind::raw, any_of_family, stands_alone, header_markers::none, structure_alone,
     brand_words{}, maker_words{}, note_words{"OLYMPUS\0 OLYMP\0"sv}},
    {"RW2", "RW2", "rw2 rwl=RW2 raw=RW2 ", nullptr, check_tiff, {KEY("IIU\0", 0)},
     file_kind::raw, any_of_family, stands_alone, header_markers::none, structure_alone,
     brand_words{}, maker_words{}, note_words{"Panasonic"}},
    {"CR3", "BMFF", "cr3 crm ", bmff_starts, check_bmff, {BOX("ftyp")},
     file_kind::raw, this_row_only, stands_alone, header_markers::none, structure_alone,
     brand_words{"crx_"}},
    {"HEIF", "BMFF", "heic=HEIF heics=HEIF heif hif=HEIF avif ", bmff_starts, check_bmff,
     {BOX("ftyp")},
     file_kind::photo, this_row_only, stands_alone, header_markers::none, structure_alone,
     brand_words{"heic heix heim heis hevc hevx mif1 msf1 avif=AVIF avis=AVIF"}},
    // lrv and lrf: the low-resolution copies GoPro and DJI cameras record beside a
    // movie; insv and 360: Insta360's and GoPro's spherical movies. Any brand that no
    // row lists.
    {"MP4", "BMFF",
     "mov qt=MOV mp4 m4v=MP4 m4a=MP4 3gp=MP4 3g2=MP4 lrv=MP4 lrf=MP4 insv=MP4 360=MP4 ",
     bmff_starts, check_bmff, {BOX("ftyp")},
     file_kind::video, any_of_family, stands_alone},
    // An old QuickTime file's first box, whose four letters stand inside many files;
    // a newer one has an ftyp of QuickTime's brand, and goes by the same name.
    {"MOV", "BMFF", "", bmff_starts, check_bmff,
     {BOX("moov"), BOX("mdat"), BOX("wide"), BOX("free"), BOX("skip")},
     file_kind::video, any_of_family, may_nest, header_markers::none, structure_alone,
     brand_words{"qt__"}},
    {"RAF", "RAF", "raf ", nullptr, check_raf, {KEY("FUJIFILMCCD-RAW ", 0)},
     file_kind::raw, any_of_family, stands_alone, header_markers::none, structure_alone,
     brand_words{}, maker_words{}, note_words{"FUJIFILM"}},
    {"CRW", "CRW", "crw ", crw_starts, check_crw, {KEY("HEAPCCDR", 6)},
     file_kind::raw, any_of_family, stands_alone},
    {"MRW", "MRW", "mrw ", mrw_starts, check_mrw, {KEY("MRM", 1)},
     file_kind::raw, any_of_family, stands_alone},
    {"X3F", "X3F", "x3f ", nullptr, check_x3f, {KEY("FOVb", 0)},
     file_kind::raw, any_of_family, stands_alone},
    // jps and mpo: a stereo pair and a camera's multi-picture file, JPEGs one after
    // the other; thm: the thumbnail Canon and GoPro cameras write beside a movie;
    // insp: Insta360's photo.
    {"JPEG", "JPEG", "jpg=JPEG jpeg jpe=JPEG jfif=JPEG jps=JPEG mpo=JPEG thm=JPEG insp=JPEG ",
     nullptr, check_jpeg, {KEY("\xFF\xD8\xFF", 0)},
     file_kind::photo, any_of_family, may_nest, header_markers::none, decoded_too},
    // Recognised where they start a file, and left alone.
    {"PNG", "PNG", "png ", png_starts, nullptr, {KEY("\x89PNG\r\n\x1A\n", 0)},
     file_kind::photo, any_of_family, stands_alone},
    {"GIF", "GIF", "gif ", gif_starts, nullptr, {KEY("GIF8", 0)},
     file_kind::photo, any_of_family, stands_alone},
    {"RIFF", "RIFF", "avi=RIFF wav=RIFF webp=RIFF ", riff_starts, nullptr, {KEY("RIFF", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"JPEG 2000", "JPEG 2000",
     "jp2=JPEG_2000 j2k=JPEG_2000 j2c=JPEG_2000 jpx=JPEG_2000 jpf=JPEG_2000 jph=JPEG_2000 ",
     jp2_starts, nullptr, {KEY("\0\0\0\x0CjP  \r\n\x87\n", 0), KEY("\xFF\x4F\xFF\x51", 0)},
     file_kind::photo, any_of_family, stands_alone},
    {"Matroska", "Matroska", "mkv=Matroska webm=Matroska mka=Matroska ", matroska_starts,
     nullptr, {KEY("\x1A\x45\xDF\xA3", 0)},
     file_kind::video, any_of_family, stands_alone},
    // The sync byte is common: the start's check rules out all but real packets.
    {"MPEG-TS", "MPEG-TS", "ts=MPEG-TS mts=MPEG-TS m2ts=MPEG-TS ", mpeg_ts_starts, nullptr,
     {KEY("\x47", 0), KEY("\x47", 4)},
     file_kind::video, any_of_family, stands_alone},
    // mod: what standard-definition camcorders record.
    {"MPEG-PS", "MPEG-PS", "mpg=MPEG-PS mpeg=MPEG-PS vob=MPEG-PS mod=MPEG-PS ",
     mpeg_ps_starts, nullptr, {KEY("\0\0\x01\xBA", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"MXF", "MXF", "mxf ", mxf_starts, nullptr, {KEY(mxf_partition, 0)},
     file_kind::other, any_of_family, stands_alone},
    {"ASF", "ASF", "asf wmv=ASF wma=ASF ", asf_starts, nullptr, {KEY(asf_guid, 0)},
     file_kind::other, any_of_family, stands_alone},
    {"FLV", "FLV", "flv ", flv_starts, nullptr, {KEY("FLV\x01", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"PDF", "PDF", "pdf ", pdf_starts, nullptr, {KEY("%PDF-", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"ZIP", "ZIP", "zip docx=ZIP xlsx=ZIP pptx=ZIP odt=ZIP ods=ZIP odp=ZIP epub=ZIP jar=ZIP ",
     zip_starts, nullptr, {KEY("PK\x03\x04", 0), KEY("PK\x05\x06", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"BigTIFF", "BigTIFF", "btf=BigTIFF tf8=BigTIFF ", bigtiff_starts, nullptr,
     {KEY("II+\0", 0), KEY("MM\0+", 0)},
     file_kind::photo, any_of_family, stands_alone},
    {"PSD", "PSD", "psd psb=PSD ", psd_starts, nullptr, {KEY("8BPS", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"BMP", "BMP", "bmp dib=BMP ", bmp_starts, nullptr, {KEY("BM", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"JPEG XL", "JPEG XL", "jxl=JPEG_XL ", jxl_starts, nullptr,
     {KEY("\0\0\0\x0CJXL \r\n\x87\n", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"OpenEXR", "OpenEXR", "exr=OpenEXR ", exr_starts, nullptr, {KEY("\x76\x2F\x31\x01", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"BPG", "BPG", "bpg ", bpg_starts, nullptr, {KEY("BPG\xFB", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"MP3", "MP3", "mp3 ", mp3_starts, nullptr, {KEY("ID3", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"Ogg", "Ogg", "ogg=Ogg oga=Ogg ogv=Ogg opus=Ogg ", ogg_starts, nullptr, {KEY("OggS", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"FLAC", "FLAC", "flac ", flac_starts, nullptr, {KEY("fLaC", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"RAR", "RAR", "rar ", nullptr, nullptr,
     {KEY("Rar!\x1A\x07\0", 0), KEY("Rar!\x1A\x07\x01\0", 0)},
     file_kind::other, any_of_family, stands_alone},
    {"7z", "7z", "7z=7z ", nullptr, nullptr, {KEY("7z\xBC\xAF\x27\x1C\0", 0)},
     file_kind::other, any_of_family, stands_alone},
};
// clang-format on

#undef KEY
#undef BOX

std::string lower(std::string s)
{
	std::transform(s.begin(), s.end(), s.begin(), [](char c) {
		return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	});
	return s;
}

std::string upper(std::string s)
{
	std::transform(s.begin(), s.end(), s.begin(), [](char c) {
		return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
	});
	return s;
}

// One of a row's words: what stands before its '=', and what follows it (empty where
// there is no '='), each '_' read as a space.
struct word {
	std::string key;
	std::string name; // cppcheck-suppress unusedStructMember ; read through iterators
};

// The words of a row's list, in order.
std::vector<word> words_of(std::string_view words)
{
	std::vector<word> all;
	while (!words.empty()) {
		const std::size_t space = words.find(' ');
		std::string w(words.substr(0, space));
		words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
		std::replace(w.begin(), w.end(), '_', ' ');
		const std::size_t is = w.find('=');
		all.push_back({w.substr(0, is), is == std::string::npos ? "" : w.substr(is + 1)});
	}
	return all;
}

// Extensions that name no format, in the words of a row's extensions. chk: what a disk
// check saves lost clusters as.
constexpr std::string_view names_saying_nothing = "dat bin chk tmp unknown";

// The row whose extensions name ext (any case), and the name its files go by: the
// word's NAME, or the upper case of ext as given.
std::pair<const format_row *, std::string> named_row(const std::string &ext)
{
	const std::string l = lower(ext);
	if (l.empty())
		return {nullptr, ""};
	for (const format_row &r : rows) {
		const std::vector<word> names = words_of(r.extensions);
		const auto it = std::find_if(names.begin(), names.end(),
		                             [&](const word &w) { return w.key == l; });
		if (it != names.end())
			return {&r, it->name.empty() ? upper(ext) : it->name};
	}
	return {nullptr, ""};
}

// True where r's brands list brand; *name is then the name its files go by.
bool lists_brand(const format_row &r, std::string_view brand, std::string *name)
{
	const std::vector<word> brands = words_of(r.brands.words);
	const auto it = std::find_if(brands.begin(), brands.end(),
	                             [&](const word &w) { return w.key == brand; });
	if (it == brands.end())
		return false;
	*name = it->name.empty() ? r.name : it->name;
	return true;
}

bool key_stands(const format_row &r, const unsigned char *p, std::size_t n)
{
	return std::any_of(std::begin(r.keys), std::end(r.keys), [&](const format_key &k) {
		return k.length > 0 && begins(p, n, k.bytes, k.length, k.at);
	});
}

// True where an ftyp box at p holds a major brand that r takes: any, where r lists none.
bool brand_fits(const format_row &r, const unsigned char *p, std::size_t n)
{
	if (r.brands.words.empty() || !begins(p, n, "ftyp", 4, 4))
		return true;
	std::string name;
	return n >= 12 &&
	       lists_brand(r, std::string_view(reinterpret_cast<const char *>(p + 8), 4), &name);
}

} // namespace

const format_row *format_at(const unsigned char *p, std::size_t n)
{
	const auto it = std::find_if(std::begin(rows), std::end(rows), [&](const format_row &r) {
		return key_stands(r, p, n) && brand_fits(r, p, n) &&
		       (r.starts == nullptr || r.starts(p, n));
	});
	return it != std::end(rows) ? &*it : nullptr;
}

const format_row *format_called(const std::string &name)
{
	const auto it = std::find_if(std::begin(rows), std::end(rows),
	                             [&](const format_row &r) { return name == r.name; });
	return it != std::end(rows) ? &*it : nullptr;
}

const format_row *format_named(const std::string &extension)
{
	return named_row(extension).first;
}

bool announces(const format_row *named, const format_row *row)
{
	if (named == nullptr || row == nullptr)
		return false;
	return named->exact ? named == row : std::strcmp(named->family, row->family) == 0;
}

// A word "ext=NAME" gives NAME, its '_' read as spaces; a bare "ext" the upper case of
// the name as given.
std::string canonical_name(const std::string &name)
{
	return named_row(name).second;
}

name_kind name_kind_of(const std::string &extension)
{
	if (extension.empty())
		return name_kind::says_nothing;
	if (format_named(extension) != nullptr)
		return name_kind::announces;
	const std::string l = lower(extension);
	const bool number =
	    std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; });
	const std::vector<word> nothing = words_of(names_saying_nothing);
	const bool says_nothing = number || std::any_of(nothing.begin(), nothing.end(),
	                                                [&](const word &w) { return l == w.key; });
	return says_nothing ? name_kind::says_nothing : name_kind::unknown;
}

structure check_start(const byte_source &src, std::int64_t at)
{
	byte_window w(src, at, src.size - at);
	unsigned char head[format_head];
	const auto n = static_cast<std::size_t>(
	    std::min<std::int64_t>(w.size(), static_cast<std::int64_t>(sizeof head)));
	structure s;
	if (!w.get(0, head, n)) {
		set_read_failed(&s);
		return s;
	}
	const format_row *row = format_at(head, n);
	if (row == nullptr) {
		s.detail = "no known format starts here";
		return s;
	}
	if (row->check == nullptr) {
		s.result = verdict::not_checked;
		s.format = row->name;
		s.detail = with_article(row->name) + " file, left as it is";
		s.sound_start = true;
		s.end = w.size();
	} else {
		s = row->check(w);
		if (s.format.empty() && s.result != verdict::not_recognised)
			s.format = row->name; // the check names nothing finer
	}
	s.row = row;
	s.examined = w.fetched();
	return s;
}

std::string plain_format(const structure &st)
{
	const std::size_t cut = st.format.find(" (");
	return cut == std::string::npos ? st.format : st.format.substr(0, cut);
}

// The keys of every row that a search looks for.
const format_row *format_rows(std::size_t *n)
{
	*n = sizeof rows / sizeof rows[0];
	return rows;
}

std::string with_article(const std::string &name)
{
	// Names read as words take "a" (a FLAC, a NEF); names spelt out letter by letter
	// take "an" where their first letter sounds as a vowel (an MP4, an X3F).
	static const char *const words[] = {"FLAC", "NEF", "HEIF", "RAF", "RAR", "RIFF"};
	const auto is_word = [&](const char *w) { return name.rfind(w, 0) == 0; };
	const char first = name.empty() ? ' ' : name[0];
	const char second = name.size() > 1 ? name[1] : ' ';
	const bool spelt = (second >= 'A' && second <= 'Z') || (second >= '0' && second <= '9');
	const bool vowel = std::strchr("AEIO", first) != nullptr ||
	                   (spelt && std::strchr("FLMNRSX", first) != nullptr &&
	                    std::none_of(std::begin(words), std::end(words), is_word));
	return (vowel && first != ' ' ? "an " : "a ") + name;
}

std::string brand_format(std::string_view brand)
{
	std::string name;
	const bool listed = std::any_of(std::begin(rows), std::end(rows), [&](const format_row &r) {
		return lists_brand(r, brand, &name);
	});
	return listed ? name : "";
}

std::string maker_format(std::string_view make)
{
	for (const format_row &r : rows) {
		const std::vector<word> makers = words_of(r.makers.words);
		const auto it = std::find_if(makers.begin(), makers.end(), [&](const word &w) {
			return make.substr(0, w.key.size()) == w.key;
		});
		if (it != makers.end())
			return it->name;
	}
	return "";
}

bool holds_maker_note(const unsigned char *p, std::size_t n)
{
	const std::string_view bytes(reinterpret_cast<const char *>(p), n);
	return std::any_of(std::begin(rows), std::end(rows), [&](const format_row &r) {
		const std::vector<word> notes = words_of(r.notes.words);
		return std::any_of(notes.begin(), notes.end(), [&](const word &w) {
			return bytes.find(w.key) != std::string_view::npos;
		});
	});
}
