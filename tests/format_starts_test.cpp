// The table of formats on its own: every row's start recognised from real or minimal
// made bytes and nothing a byte off, each header field the start looks at telling a
// chance match from a file, random data never a start, and every name the rows know.
#include <cstring>

#include "decide.h"
#include "formats.h"
#include "support.h"
#include "tiff_maker.h"

namespace {

// v as n bytes, least significant first (le) or last (be).
bytes le(std::uint64_t v, int n)
{
	// The loop sends out the low byte first and drops whatever lies above n bytes, so n must be
	// wide enough for v and at most 8, since a shift by 64 is undefined. le(54, 4) gives 36 00 00
	// 00.
	bytes b;
	for (int i = 0; i < n; ++i)
		b.push_back(static_cast<unsigned char>(v >> (8 * i)));
	return b;
}

bytes be(std::uint64_t v, int n)
{
	// Reversing works because le always yields exactly n bytes, leading zeros included: 480 is
	// 0x1E0, so be(480, 4) turns E0 01 00 00 into 00 00 01 E0.
	bytes b = le(v, n);
	std::reverse(b.begin(), b.end());
	return b;
}

// The bytes that pairs of hex digits spell.
bytes hex(const char *digits)
{
	bytes b;
	// Testing d[0] before d[1] keeps the read inside the string, and a single digit left at the
	// end is dropped. The digits are not checked: for a pair such as "1g" std::stoi stops at the g
	// and gives 1.
	for (const char *d = digits; d[0] != '\0' && d[1] != '\0'; d += 2)
		b.push_back(static_cast<unsigned char>(std::stoi(std::string(d, 2), nullptr, 16)));
	return b;
}

// Joins the parts in order. An empty part adds nothing, which ts uses to leave out the time code.
bytes cat(std::initializer_list<bytes> parts)
{
	bytes all;
	for (const bytes &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

// An ISO media box: a 4-byte big-endian size, four letters of type, then the body. The size counts
// its own 8 bytes of header, so an mvhd of 12 bytes is 20 long and the moov around it 28. The type
// must have at least four characters, and only the first four are taken.
bytes box(const char *type, const bytes &body)
{
	return cat({be(8 + body.size(), 4), bytes(type, type + 4), body});
}

// Overwrites bytes without moving the rest, so every other field keeps its offset. data is a copy,
// and the caller's bytes stay as they were. The patch must end within data, as nothing here checks
// it.
bytes patched(bytes data, std::size_t at, const bytes &with)
{
	std::copy(with.begin(), with.end(), data.begin() + static_cast<long>(at));
	return data;
}

// A header of three transport packets of step bytes, each with a time code first
// where step is 192: those ffmpeg wrote, which do not rise.
bytes ts(std::size_t step)
{
	bytes b;
	// The first two packets carry payload only (0x10 in the fourth byte). The third has an
	// adaptation field as well (0x30), 7 bytes long, so both layouts are met in one header.
	const bytes headers[] = {text("\x47\x40\x00\x10"), text("\x47\x41\x00\x10"),
	                         text("\x47\x10\x11\x30\x07\x10")};
	// The second code is lower than the first, so the M2TS case passes only while the format's
	// start makes no demand on the order of time codes.
	const std::uint32_t time_codes[] = {0x0EBF4622, 0x032C2E48, 0x3799166D};
	for (std::size_t k = 0; k < 3; ++k) {
		bytes packet = step == 192 ? be(time_codes[k], 4) : bytes{};
		packet = cat({packet, headers[k]});
		// Filling up to step puts the next packet where its 0x47 is expected: at 0, 188 and 376,
		// or behind the time codes at 4, 196 and 388.
		packet.resize(step, 0xFF);
		b = cat({b, packet});
	}
	return b;
}

// A PNG signature and its first chunk. The offsets that the tests patch are the chunk length at 8
// to 11, the width at 16, the height at 20, the depth at 24, the colour type at 25 and the filter
// at 27.
bytes png()
{
	// These are 13 bytes, the 0x0D of the chunk length. The four bytes after them, where the CRC
	// goes, are fixed and not computed, so a patched field needs no new checksum.
	const bytes ihdr = cat({be(640, 4), be(480, 4), text("\x08\x02\0\0\0")});
	return cat({text("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"), ihdr, text("\x12\x34\x56\x78")});
}

// A codestream's first marker and its SIZ segment. The length of 41 counts from its own two bytes
// at 4 to the end: 38 fixed bytes and 3 for the one component. A patch at 5 therefore spoils the
// length, and one at 8 the width.
bytes j2k()
{
	return cat({text("\xFF\x4F\xFF\x51"), be(41, 2), be(0, 2), be(64, 4), be(48, 4), be(0, 8),
	            be(64, 4), be(48, 4), be(0, 8), be(1, 2), text("\x07\x01\x01")});
}

// An EBML header with the given document type. Sizes are written in one byte, 0x80 with the value
// in its low seven bits, so the type must be short enough for the whole body to stay below 127
// bytes.
bytes ebml(const char *doc_type)
{
	const bytes type(doc_type, doc_type + std::strlen(doc_type));
	// For "matroska" the body is 16 + 3 + 8 + 8 = 35 bytes, which gives the size byte 0xA3, the
	// same as in ffmpeg's MKV. The type's own size byte lands at offset 23: set to 0xA0 it claims
	// 32 bytes from 24 on, past the header's end at 40.
	const bytes body =
	    cat({text("\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08"),
	         text("\x42\x82"),
	         {static_cast<unsigned char>(0x80 | type.size())},
	         type,
	         text("\x42\x87\x81\x04\x42\x85\x81\x02")});
	return cat(
	    {text("\x1A\x45\xDF\xA3"), {static_cast<unsigned char>(0x80 | body.size())}, body});
}

// A ZIP local file header: the method is at 8, the length of the name at 26 and the name itself
// from 30, so a zero patched in at 32 falls on its third letter. The sixteen bytes of 0x11 fill
// time, date, checksum and sizes.
bytes zip_local()
{
	return cat({text("PK\x03\x04\x14\0\0\0\x08\0"), bytes(16, 0x11), le(9, 2), le(0, 2),
	            text("photo.jpg")});
}

// The 26 bytes of a Photoshop header. The version ends at 5, the reserved bytes run from 6 to 11
// and the depth ends at 23. The fields are big-endian, so patching the last byte alone changes a
// small value.
bytes psd()
{
	return cat({text("8BPS\0\x01"), bytes(6, 0), be(3, 2), be(480, 4), be(640, 4), be(8, 2),
	            be(3, 2)});
}

// The pixel offset of 54 is 14 bytes of file header and 40 of image header. The 16 bytes of pixels
// are two rows of two 24-bit pixels, each row padded from 6 to 8 bytes. Only 34 bytes are made
// here; padded supplies what follows.
bytes bmp()
{
	return cat({text("BM"), le(54 + 16, 4), le(0, 4), le(54, 4), le(40, 4), le(2, 4), le(2, 4),
	            le(1, 2), le(24, 2), le(0, 4)});
}

// The object's identifier, its size at 16, a count at 24 and two reserved bytes, of which the
// second, at 29, is the one a test clears.
bytes asf()
{
	return cat({text("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"),
	            le(0x1000, 8), le(5, 4), text("\x01\x02")});
}

// The first page of a stream: the flag at 5 marks the beginning, and the page's sequence number at
// 18 is 0. One segment of 0x1E, or 30, bytes is announced, of which only the first few are given.
bytes ogg()
{
	return cat({text("OggS\0\x02"), bytes(8, 0), text("\x12\x34\x56\x78"), bytes(4, 0),
	            text("\xAB\xCD\xEF\x01\x01\x1E\x01vorbis")});
}

// One recognisable beginning, with nothing after it. The tests add what follows, through padded or
// with bytes of their own.
struct start_case {
	// Shown by SCOPED_TRACE, to tell which case failed.
	const char *what;
	const char *row; // the row it is a start of
	bytes start;
};

// A start of every row, of each of its forms.
std::vector<start_case> starts()
{
	// A row is found by the text of its name, so the order here is free, but each row of the table
	// needs an entry or EveryRowHasAStartAndAKey fails. Several entries may share a row, as WebP,
	// AVI and WAV share RIFF. A literal is split where a hex escape would take in the next letter:
	// the c of "crx" right after \x01 would be read as a digit.
	return {
	    {"CR2", "CR2", text("II*\0\x10\0\0\0CR\x02\0\0\0\0\0")},
	    {"TIFF, little-endian", "TIFF", text("II*\0\x08\0\0\0")},
	    {"TIFF, big-endian", "TIFF", text("MM\0*\0\0\0\x08")},
	    {"ORF", "ORF", text("IIRO\x08\0\0\0")},
	    {"RW2", "RW2", text("IIU\0\x18\0\0\0")},
	    {"CR3", "CR3",
	     box("ftyp", text("crx \0\0\0\x01"
	                      "crx isom"))},
	    {"HEIF", "HEIF", box("ftyp", text("heic\0\0\0\0mif1heic"))},
	    {"MP4", "MP4", box("ftyp", text("isom\0\0\x02\0isomiso2"))},
	    {"an old QuickTime movie", "MOV", box("moov", box("mvhd", bytes(12, 0)))},
	    {"RAF", "RAF", text("FUJIFILMCCD-RAW 0201FF383501")},
	    {"CRW", "CRW", text("II\x1A\0\0\0HEAPCCDR\x01\0\x02\0")},
	    {"MRW", "MRW", text("\0MRM\0\0\0\x10")},
	    {"X3F", "X3F", text("FOVb\0\0\x02\0")},
	    {"JPEG", "JPEG", text("\xFF\xD8\xFF\xE0\0\x10JFIF\0")},
	    {"PNG", "PNG", png()},
	    {"GIF with a colour table", "GIF",
	     text("GIF89a\x02\0\x02\0\x80\0\0\0\0\0\xFF\xFF\xFF,")},
	    {"GIF87a", "GIF", text("GIF87a\x10\0\x10\0\0\0\0!")},
	    {"WebP", "RIFF", text("RIFF\x10\x20\0\0WEBPVP8 ")},
	    {"AVI", "RIFF", text("RIFF\x10\x20\0\0AVI LIST")},
	    {"WAV", "RIFF", text("RIFF\x10\x20\0\0WAVEfmt ")},
	    {"JPEG 2000", "JPEG 2000",
	     cat({text("\0\0\0\x0CjP  \r\n\x87\n"), box("ftyp", text("jp2 \0\0\0\0jp2 "))})},
	    {"a JPEG 2000 codestream", "JPEG 2000", j2k()},
	    {"Matroska", "Matroska", ebml("matroska")},
	    {"WebM", "Matroska", ebml("webm")},
	    {"MPEG-TS", "MPEG-TS", ts(188)},
	    {"a camcorder's M2TS", "MPEG-TS", ts(192)},
	    {"MPEG-2 program stream", "MPEG-PS",
	     text("\0\0\x01\xBA\x44\0\x04\0\x04\x01\x01\x89\xC3\xF8\0\0\x01\xBB")},
	    {"MPEG-1 program stream", "MPEG-PS",
	     text("\0\0\x01\xBA\x21\0\x01\0\x01\x80\x01\x01\0\0\x01\xBB")},
	    {"MXF", "MXF",
	     text("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02\x04\0\x83\0\0\x58")},
	    {"WMV", "ASF", asf()},
	    {"FLV", "FLV", text("FLV\x01\x05\0\0\0\x09\0\0\0\0\x12")},
	    {"PDF", "PDF", text("%PDF-1.7\n%\xE2\xE3")},
	    {"ZIP", "ZIP", zip_local()},
	    {"an empty ZIP", "ZIP", cat({text("PK\x05\x06"), bytes(18, 0)})},
	    {"BigTIFF, little-endian", "BigTIFF", cat({text("II+\0\x08\0\0\0"), le(16, 8)})},
	    {"BigTIFF, big-endian", "BigTIFF", cat({text("MM\0+\0\x08\0\0"), be(16, 8)})},
	    {"Photoshop", "PSD", psd()},
	    {"BMP", "BMP", bmp()},
	    {"JPEG XL", "JPEG XL",
	     cat({text("\0\0\0\x0CJXL \r\n\x87\n"), box("ftyp", text("jxl \0\0\0\0jxl "))})},
	    {"OpenEXR", "OpenEXR", text("\x76\x2F\x31\x01\x02\0\0\0channels\0chlist\0")},
	    {"BPG", "BPG", text("BPG\xFB\x20\0\x85\0\x83\x60\x10")},
	    {"MP3", "MP3", text("ID3\x03\0\0\0\0\x02\x01TIT2\0\0\0\x05")},
	    {"Ogg", "Ogg", ogg()},
	    {"FLAC", "FLAC", cat({text("fLaC\0\0\0\x22"), bytes(34, 0x10)})},
	    {"RAR 5", "RAR", text("Rar!\x1A\x07\x01\0\x33\x92")},
	    {"RAR 4", "RAR", text("Rar!\x1A\x07\0\xCF\x90\x73")},
	    {"7z", "7z", text("7z\xBC\xAF\x27\x1C\0\x04")},
	    // The heads of files that ffmpeg, ImageMagick, Ghostscript, zip and 7z wrote.
	    {"ffmpeg's MKV", "Matroska",
	     hex("1a45dfa3a34286810142f7810142f2810442f381084282886d6174726f736b614287810442858102"
	         "1853806701000000")},
	    {"ffmpeg's WebM", "Matroska",
	     hex("1a45dfa39f4286810142f7810142f2810442f381084282847765626d42878102428581021853"
	         "80670100000000002152")},
	    {"ffmpeg's MP3", "MP3", hex("49443304000000000023545353450000000f0000034c6176")},
	    {"ffmpeg's FLAC", "FLAC", hex("664c614300000022")},
	    {"ffmpeg's Ogg Vorbis", "Ogg",
	     hex("4f67675300020000000000000000653d7f20000000009be414ed011e")},
	    {"ffmpeg's Opus", "Ogg",
	     hex("4f67675300020000000000000000b5af5bc30000000088c90f0d0113")},
	    {"ImageMagick's PSD", "PSD",
	     hex("3842505300010000000000000003000000300000004000100003")},
	    {"ImageMagick's PSB", "PSD",
	     hex("3842505300020000000000000003000000300000004000100003")},
	    {"ImageMagick's BMP3", "BMP",
	     hex("424d36240000000000003600000028000000400000003000000001001800")},
	    {"ffmpeg's OpenEXR", "OpenEXR", hex("762f3101020000006368616e6e656c73")},
	    {"ffmpeg's MXF", "MXF", hex("060e2b34020501010d0102010102040083000068")},
	    {"ffmpeg's WMV", "ASF",
	     hex("3026b2758e66cf11a6d900aa0062ce6cfd02000000000000060000000102")},
	    {"ffmpeg's FLV", "FLV", hex("464c560105000000090000000012")},
	    {"ffmpeg's MPEG-1", "MPEG-PS", hex("000001ba2100010001a1a1ad000001bb000c")},
	    {"ffmpeg's VOB", "MPEG-PS", hex("000001ba44000400040143435bf8000001bb")},
	    {"ffmpeg's WebP", "RIFF", hex("52494646f00700005745425056503820")},
	    {"ffmpeg's GIF", "GIF", hex("474946383961a0007800f71f31")},
	    {"OpenJPEG's JP2", "JPEG 2000",
	     hex("0000000c6a5020200d0a870a00000014667479706a703220000000006a703220")},
	    {"ImageMagick's BigTIFF", "BigTIFF", hex("49492b00080000001048000000000000")},
	    {"7-Zip's archive", "7z", hex("377abcaf271c0004")},
	    {"zip's archive", "ZIP",
	     hex("504b03040a0000000000fa18995d7a7a6fed030000000300000005001c00742e747874")},
	    {"Ghostscript's PDF", "PDF", hex("255044462d312e37")},
	    {"ffmpeg's PNG", "PNG",
	     hex("89504e470d0a1a0a0000000d49484452000000a0000000780802000000")},
	    {"ffmpeg's AVI", "RIFF", hex("52494646ea450000415649204c495354")},
	    {"ffmpeg's WAV", "RIFF", hex("52494646ce58010057415645666d7420")},
	};
}

// data as the search sees it at a start: format_head bytes, or less at the file's end.
const char *row_at(const bytes &data, std::size_t at = 0)
{
	// at must not lie past the end of data, as the unsigned difference would wrap. No row comes
	// back as an empty string instead of a null pointer, so that the tests can compare either
	// outcome as text.
	const format_row *r = format_at(data.data() + at, std::min(data.size() - at, format_head));
	return r != nullptr ? r->name : "";
}

// Adds a full format_head of filler, so that even the window from offset 1 is complete and a start
// is never refused merely for being short.
bytes padded(const bytes &start)
{
	return cat({start, filler(format_head, 7)});
}

// Tells whether at least one of a row's keys stands at its own offset in data. A key of length 0
// is an empty slot and is passed over; it would match anything. The bound is tested before memcmp,
// which must not read past the end.
bool a_key_stands(const format_row &r, const bytes &data)
{
	for (const format_key &k : r.keys)
		if (k.length > 0 && k.at + k.length <= data.size() &&
		    std::memcmp(data.data() + k.at, k.bytes, k.length) == 0)
			return true;
	return false;
}

// Runs the sound starts through the table three ways: recognised at 0, by the expected row;
// recognised by no row at 1, which shows that the match is tied to its position; and holding one
// of that row's keys.
TEST(FormatStarts, EachRowsStartIsRecognisedAndNothingAByteOff)
{
	for (const start_case &c : starts()) {
		SCOPED_TRACE(c.what);
		const bytes data = padded(c.start);
		EXPECT_STREQ(row_at(data), c.row);
		EXPECT_STREQ(row_at(data, 1), "");
		// The search inside a file finds it by one of its row's keys.
		const format_row *r = format_called(c.row);
		// An assertion that ends the test, because r is dereferenced next: a misspelt row name in
		// starts() would otherwise crash here.
		ASSERT_NE(r, nullptr);
		EXPECT_TRUE(a_key_stands(*r, data));
	}
}

// Guards the table and starts() against drifting apart: a row added without an entry there fails
// here, under its own name.
TEST(FormatStarts, EveryRowHasAStartAndAKey)
{
	std::size_t n = 0;
	const format_row *rows = format_rows(&n);
	const std::vector<start_case> all = starts();
	for (std::size_t i = 0; i < n; ++i) {
		SCOPED_TRACE(rows[i].name);
		// The first slot must be in use, since a length of 0 means no key.
		EXPECT_GT(rows[i].keys[0].length, 0U);
		EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const start_case &c) {
			// Made a std::string so that the letters are compared and not the two pointers.
			return std::string(c.row) == rows[i].name;
		}));
	}
}

// Each field a start looks at, wrong in an otherwise sound start.
TEST(FormatStarts, AFieldOutOfItsRangeIsNoStart)
{
	// Each start is wrong in one respect, and the expected answer is no row at all, so another row
	// that claims the bytes is a failure too. Patch positions count from the start: 376 + 3 is the
	// fourth byte of the third transport packet. There {0x30, 184} needs 4 + 1 + 184 = 189 bytes
	// of a packet of 188, and {0x20, 100}, which has no payload, leaves the packet unfilled where
	// 183 would fill it.
	const struct {
		const char *what;
		bytes start;
	} cases[] = {
	    {"PNG whose first chunk is 12 long", patched(png(), 11, {12})},
	    {"PNG of colour type 2 at depth 4", patched(png(), 24, {4})},
	    {"PNG 0 pixels wide", patched(png(), 16, {0, 0, 0, 0})},
	    {"PNG of an unknown filter", patched(png(), 27, {1})},
	    {"GIF 0 pixels high", text("GIF89a\x02\0\0\0\x80\0\0\0\0\0\xFF\xFF\xFF,")},
	    {"GIF with no block after its table",
	     text("GIF89a\x02\0\x02\0\x80\0\0\0\0\0\xFF\xFF\xFFx")},
	    {"RIFF of size 3", text("RIFF\x03\0\0\0WEBPVP8 ")},
	    {"RIFF of an unknown form", text("RIFF\x10\x20\0\0WAVXfmt ")},
	    {"WebP whose first chunk is no VP8", text("RIFF\x10\x20\0\0WEBPABCD")},
	    {"AVI whose first chunk is no list", text("RIFF\x10\x20\0\0AVI JUNK")},
	    {"JPEG 2000 signature without ftyp",
	     cat({text("\0\0\0\x0CjP  \r\n\x87\n"), box("ftyq", text("jp2 \0\0\0\0jp2 "))})},
	    {"JPEG 2000 codestream whose SIZ length is off", patched(j2k(), 5, {42})},
	    {"JPEG 2000 codestream of no width", patched(j2k(), 8, {0, 0, 0, 0})},
	    {"EBML of another document type", ebml("matroskb")},
	    {"EBML whose element runs past its header", patched(ebml("matroska"), 23, {0xA0})},
	    {"MPEG-TS whose third packet has neither payload nor adaptation",
	     patched(ts(188), 376 + 3, {0x00})},
	    {"MPEG-TS with a scrambled packet", patched(ts(188), 188 + 3, {0x90})},
	    {"MPEG-TS with a transport error", patched(ts(188), 1, {0xC0})},
	    {"MPEG-TS whose adaptation field overruns the packet",
	     patched(ts(188), 376 + 3, {0x30, 184})},
	    {"MPEG-TS whose adaptation field is shorter than its packet",
	     patched(ts(188), 376 + 3, {0x20, 100})},
	    {"MPEG-2 pack header without its marker",
	     text("\0\0\x01\xBA\x44\0\x04\0\x04\0\x01\x89\xC3\xF8\0\0\x01\xBB")},
	    {"MPEG-2 pack header followed by no start code",
	     text("\0\0\x01\xBA\x44\0\x04\0\x04\x01\x01\x89\xC3\xF8\x01\0\x01\xBB")},
	    {"MXF partition of an unknown kind",
	     text("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02\x05\0\x83\0\0\x58")},
	    {"ASF without its reserved byte", patched(asf(), 29, {0})},
	    {"FLV whose header is 8 long", text("FLV\x01\x05\0\0\0\x08\0\0\0\0\x12")},
	    {"PDF without a version", text("%PDF-x.7\n")},
	    {"ZIP of an unknown method", patched(zip_local(), 8, {50, 0})},
	    {"ZIP entry without a name", patched(zip_local(), 26, {0, 0})},
	    {"ZIP entry whose name holds a zero byte", patched(zip_local(), 32, {0})},
	    {"ZIP end record that counts entries",
	     patched(cat({text("PK\x05\x06"), bytes(18, 0)}), 8, {1})},
	    {"BigTIFF with offsets of 4 bytes", cat({text("II+\0\x04\0\0\0"), le(16, 8)})},
	    {"BigTIFF whose first IFD is inside its header",
	     cat({text("II+\0\x08\0\0\0"), le(8, 8)})},
	    {"CRW in big-endian order", text("MM\x1A\0\0\0HEAPCCDR\x01\0")},
	    {"Photoshop of version 3", patched(psd(), 5, {3})},
	    {"Photoshop of depth 7", patched(psd(), 23, {7})},
	    {"Photoshop with a reserved byte set", patched(psd(), 9, {1})},
	    {"BMP with a reserved byte set", patched(bmp(), 6, {1})},
	    {"BMP whose pixels lie in its header", patched(bmp(), 10, {20})},
	    {"BMP of an unknown header size", patched(bmp(), 14, {41})},
	    {"BMP of two planes", patched(bmp(), 26, {2})},
	    {"JPEG XL signature of another brand",
	     cat({text("\0\0\0\x0CJXL \r\n\x87\n"), box("ftyp", text("jxm \0\0\0\0jxl "))})},
	    {"OpenEXR of version 1", text("\x76\x2F\x31\x01\x01\0\0\0channels\0")},
	    {"OpenEXR with an undefined flag", text("\x76\x2F\x31\x01\x02\x01\0\0channels\0")},
	    {"BPG of pixel format 7", text("BPG\xFB\xE0\0\x85\0\x83\x60\x10")},
	    {"BPG whose width begins with a zero group", text("BPG\xFB\x20\0\x80\x85\0\x83\x60")},
	    {"ID3 of revision 1", text("ID3\x03\x01\0\0\0\x02\x01TIT2\0\0\0\x05")},
	    {"ID3 whose size has a high bit", text("ID3\x03\0\0\x80\0\x02\x01TIT2\0\0\0\x05")},
	    {"ID3 whose first frame's name is lower case",
	     text("ID3\x03\0\0\0\0\x02\x01tit2\0\0\0\x05")},
	    {"Ogg page that begins no stream", patched(ogg(), 5, {0})},
	    {"Ogg page of sequence 1", patched(ogg(), 18, {1})},
	    {"FLAC whose first block is not its stream information",
	     cat({text("fLaC\x01\0\0\x22"), bytes(34, 0x10)})},
	    {"RAR of an unknown version", text("Rar!\x1A\x07\x02\0\x33\x92")},
	    {"7z of major version 1", text("7z\xBC\xAF\x27\x1C\x01\x04")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Padded like the sound starts, so that a refusal comes from the wrong field and not from
		// missing bytes.
		EXPECT_STREQ(row_at(padded(c.start)), "");
	}
}

// Sets values on both sides of a limit next to each other, so that a limit moved by one shows up.
// Accepted and refused cases share one table.
TEST(FormatStarts, AFieldAtTheEdgeOfItsRangeIsAStart)
{
	// The older BMP header of 12 bytes has a width and height of 2 bytes each, so the pixels begin
	// at 14 + 12 = 26, the planes are at 22 and the depth at 24.
	const bytes bmp_core = cat({text("BM"), le(26 + 16, 4), le(0, 4), le(26, 4), le(12, 4),
	                            le(2, 2), le(2, 2), le(1, 2), le(24, 2)});
	// The low three bits of the byte at 13 count the stuffing bytes. 0xFA says two, so the next
	// start code is looked for at 14 + 2 = 16, where it stands. Patched to 0xF9 it says one, and
	// the bytes from 15 on begin with 0xFF.
	const bytes mpeg2_pack = text("\0\0\x01\xBA\x44\0\x04\0\x04\x01\x01\x89\xC3\xFA\xFF\xFF"
	                              "\0\0\x01\xBB");
	// A PNG patch of two bytes at 24 sets the depth and the colour type together, because the
	// depths allowed depend on the type: 16 is good for grey (0) and not for a palette (3). Where
	// the BMP header grows to 52 or 53 bytes, the pixel offset moves along to 66 or 67, so that
	// only the header's size decides.
	const struct {
		const char *what;
		bytes start;
		const char *row; // "" for none
	} cases[] = {
	    {"PNG grey at depth 2", patched(png(), 24, {2, 0}), "PNG"},
	    {"PNG grey at depth 16", patched(png(), 24, {16, 0}), "PNG"},
	    {"PNG grey at depth 3", patched(png(), 24, {3, 0}), ""},
	    {"PNG of a palette at depth 8", patched(png(), 24, {8, 3}), "PNG"},
	    {"PNG of a palette at depth 16", patched(png(), 24, {16, 3}), ""},
	    {"BMP with a header of 52 bytes", patched(patched(bmp(), 14, {52}), 10, {66}), "BMP"},
	    {"BMP with a header of 53 bytes", patched(patched(bmp(), 14, {53}), 10, {67}), ""},
	    {"BMP of depth 2", patched(bmp(), 28, {2}), "BMP"},
	    {"BMP of depth 3", patched(bmp(), 28, {3}), ""},
	    {"BMP with a core header of 12 bytes", bmp_core, "BMP"},
	    {"BMP with a core header of two planes", patched(bmp_core, 22, {2}), ""},
	    {"BigTIFF whose first IFD is at 2^48 - 1",
	     cat({text("II+\0\x08\0\0\0"), le((std::uint64_t{1} << 48) - 1, 8)}), "BigTIFF"},
	    {"BigTIFF whose first IFD is at 2^48",
	     cat({text("II+\0\x08\0\0\0"), le(std::uint64_t{1} << 48, 8)}), ""},
	    {"MPEG-2 pack header with two bytes of stuffing, then a start code", mpeg2_pack,
	     "MPEG-PS"},
	    {"MPEG-2 pack header whose stuffing hides its start code",
	     patched(mpeg2_pack, 13, {0xF9}), ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_STREQ(row_at(padded(c.start)), c.row);
	}
}

// Random bytes hold a row's signature only by chance: no row but one that is checked
// takes it for a start, and no check finds that start sound.
TEST(FormatStarts, RandomBytesHoldNoStart)
{
	// The seed is fixed, so a failure comes back at the same offset on the next run.
	const bytes data = random_bytes(std::size_t{1} << 20, 20261225);
	const byte_source src = memory_source(data.data(), data.size());
	// Takes every offset as a possible start. In the last format_head bytes the window shrinks
	// down to a single byte, which also tries the rows on input that is too short.
	for (std::size_t at = 0; at < data.size(); ++at) {
		const format_row *r =
		    format_at(data.data() + at, std::min(data.size() - at, format_head));
		if (r == nullptr)
			continue;
		SCOPED_TRACE(std::string(r->name) + " at " + std::to_string(at));
		// A row without a check has nothing behind it to refuse a chance match, so its start alone
		// must be strict enough never to get here.
		EXPECT_NE(r->check, nullptr);
		// The check is given the whole source and the position, not just the window that format_at
		// saw.
		EXPECT_FALSE(check_start(src, static_cast<std::int64_t>(at)).sound_start);
	}
}

// A key of a few bytes stands in every few kilobytes of any file: the rest of the
// start must rule out all such chance matches.
TEST(FormatStarts, AShortKeyAmongRandomBytesIsNoStart)
{
	std::size_t n = 0;
	const format_row *rows = format_rows(&n);
	for (std::size_t i = 0; i < n; ++i)
		for (const format_key &k : rows[i].keys) {
			// Rows with a check are left out, as the check can still refuse them, and so are empty
			// slots. A key of 4 bytes or more is rare enough by itself: at random it stands at
			// about one offset in 2^32.
			if (rows[i].check != nullptr || k.length == 0 || k.length >= 4)
				continue;
			SCOPED_TRACE(std::string(rows[i].name) + " key at " + std::to_string(k.at));
			// Many trials, to expose a start whose other conditions are weak: one that random
			// bytes meet once in 256 times would be expected to show about 16 times here.
			for (std::uint32_t seed = 0; seed < 4096; ++seed) {
				bytes head = random_bytes(format_head, seed);
				// Plants the key at its own offset, which must lie with its whole length inside
				// format_head. All the other bytes stay random.
				std::memcpy(head.data() + k.at, k.bytes, k.length);
				// Asks only that this row does not match. The first hit ends the test, so a weak
				// row does not report thousands of failures.
				ASSERT_STRNE(row_at(head), rows[i].name) << "seed " << seed;
			}
		}
}

// Covers the rows that have no check: they are recognised and named, but the verdict is
// not_checked and nothing is cut, whatever the file is called.
TEST(FormatStarts, NotCheckedStartsAreLeftAlone)
{
	for (const start_case &c : starts()) {
		const format_row *r = format_called(c.row);
		if (r == nullptr || r->check != nullptr)
			continue;
		SCOPED_TRACE(c.what);
		// A TIFF header inside must not make it a TIFF to cut.
		const bytes data = cat({c.start, filler(500, 3), make_nef().data});
		// The start stands at 0 and a whole NEF follows some 500 bytes later, so a search that ran
		// on past the start would have something to find.
		const structure st = check_start(memory_source(data.data(), data.size()), 0);
		EXPECT_EQ(st.result, verdict::not_checked);
		EXPECT_EQ(st.format, c.row);
		// The row's first extension: the first word, up to the space that closes it or the '='
		// that ties a name to it. From "ext=NAME " it takes "ext".
		const std::string own(r->extensions, std::strcspn(r->extensions, " ="));
		// Tried without an extension, with the row's own and with two that usually belong to other
		// formats, so that neither a missing nor a misleading name leads to a cut.
		for (const std::string &ext :
		     {std::string(), own, std::string("pdf"), std::string("jpg")})
			EXPECT_EQ(
			    choose_cut(memory_source(data.data(), data.size()), ext, false).cut, 0)
			    << "named ." << ext;
	}
}

// Checks two answers for each extension, the row and the name shown, because they can differ: avif
// belongs to the HEIF row but is called AVIF, and qt belongs to MP4 but is called MOV.
TEST(FormatNames, EachExtensionLeadsToItsRowAndName)
{
	// Entries in capitals, such as MPO and 7Z, show that case does not matter. The last ones must
	// lead nowhere: "jpg=JPEG" and "JPEG_2000" are spelt as the table's own words are, and must
	// not pass for extensions.
	const struct {
		const char *ext;
		const char *row;
		const char *name;
	} cases[] = {
	    {"jps", "JPEG", "JPEG"},
	    {"MPO", "JPEG", "JPEG"},
	    {"thm", "JPEG", "JPEG"},
	    {"insp", "JPEG", "JPEG"},
	    {"jfif", "JPEG", "JPEG"},
	    {"jpe", "JPEG", "JPEG"},
	    {"hif", "HEIF", "HEIF"},
	    {"heics", "HEIF", "HEIF"},
	    {"HEIC", "HEIF", "HEIF"},
	    {"avif", "HEIF", "AVIF"},
	    {"lrv", "MP4", "MP4"},
	    {"LRF", "MP4", "MP4"},
	    {"insv", "MP4", "MP4"},
	    {"360", "MP4", "MP4"},
	    {"qt", "MP4", "MOV"},
	    {"m4v", "MP4", "MP4"},
	    {"3gp", "MP4", "MP4"},
	    {"crm", "CR3", "CRM"},
	    {"mts", "MPEG-TS", "MPEG-TS"},
	    {"M2TS", "MPEG-TS", "MPEG-TS"},
	    {"mod", "MPEG-PS", "MPEG-PS"},
	    {"vob", "MPEG-PS", "MPEG-PS"},
	    {"mkv", "Matroska", "Matroska"},
	    {"webm", "Matroska", "Matroska"},
	    {"jp2", "JPEG 2000", "JPEG 2000"},
	    {"j2k", "JPEG 2000", "JPEG 2000"},
	    {"jxl", "JPEG XL", "JPEG XL"},
	    {"ori", "ORF", "ORF"},
	    {"rwl", "RW2", "RW2"},
	    {"raw", "RW2", "RW2"},
	    {"fff", "TIFF", "3FR"},
	    {"3fr", "TIFF", "3FR"},
	    {"nrw", "TIFF", "NEF"},
	    {"sr2", "TIFF", "ARW"},
	    {"kdc", "TIFF", "DCR"},
	    {"gpr", "TIFF", "GPR"},
	    {"mef", "TIFF", "MEF"},
	    {"tiff", "TIFF", "TIFF"},
	    {"psd", "PSD", "PSD"},
	    {"psb", "PSD", "PSD"},
	    {"bmp", "BMP", "BMP"},
	    {"dib", "BMP", "BMP"},
	    {"wmv", "ASF", "ASF"},
	    {"flv", "FLV", "FLV"},
	    {"exr", "OpenEXR", "OpenEXR"},
	    {"bpg", "BPG", "BPG"},
	    {"mxf", "MXF", "MXF"},
	    {"mp3", "MP3", "MP3"},
	    {"opus", "Ogg", "Ogg"},
	    {"flac", "FLAC", "FLAC"},
	    {"rar", "RAR", "RAR"},
	    {"7Z", "7z", "7z"},
	    {"btf", "BigTIFF", "BigTIFF"},
	    {"webp", "RIFF", "RIFF"},
	    {"avi", "RIFF", "RIFF"},
	    {"epub", "ZIP", "ZIP"},
	    {"tga", "", ""},
	    {"jpg=JPEG", "", ""},
	    {"JPEG_2000", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ext);
		const format_row *r = format_named(c.ext);
		// An extension without a row gives a null pointer, compared here as the empty string.
		EXPECT_STREQ(r != nullptr ? r->name : "", c.row);
		EXPECT_EQ(canonical_name(c.ext), c.name);
	}
}

// What the words of the rows name: a major brand (a '_' in a row's word reads as a
// space), a maker by how its Make tag begins, and the beginnings of maker notes, which
// may hold a zero byte.
TEST(FormatNames, BrandsMakersAndMakerNotes)
{
	using namespace std::string_literals;
	// Brands are compared with their trailing spaces. "crx_" must not match, since the underscore
	// stands for a space only in the table's words and not in what a file holds. "isom" gives no
	// name, although a file of that brand is an MP4.
	const struct {
		const char *brand;
		const char *name;
	} brands[] = {{"crx ", "CR3"},  {"heic", "HEIF"}, {"msf1", "HEIF"}, {"avif", "AVIF"},
	              {"avis", "AVIF"}, {"qt  ", "MOV"},  {"isom", ""},     {"crx_", ""}};
	for (const auto &b : brands)
		EXPECT_EQ(brand_format(b.brand), b.name) << b.brand;
	// The tag may go on after the part that is known, but it may not stop short of it: "NIKO"
	// names no maker.
	const struct {
		const char *make;
		const char *name;
	} makers[] = {{"NIKON CORPORATION", "NEF"},
	              {"RICOH IMAGING COMPANY, LTD.", "PEF"},
	              {"SEIKO EPSON CORP.", "ERF"},
	              {"EASTMAN KODAK COMPANY", "DCR"},
	              {"Phase One A/S", "IIQ"},
	              {"Canon", ""},
	              {"NIKO", ""}};
	for (const auto &m : makers)
		EXPECT_EQ(maker_format(m.make), m.name) << m.make;
	// The s suffix keeps the zero bytes; built from a plain literal, the string would end at the
	// first one. In the two OLYMP notes the beginning stands two bytes in and is still expected to
	// be found, while "Nikon" without the bytes that follow it is not enough.
	const struct {
		std::string bytes;
		bool note;
	} notes[] = {{"Nikon\0\x02\x10\0\0"s, true},
	             {"..OLYMP\0II"s, true},
	             {"..OLYMPUS\0II"s, true},
	             {"PENTAX \0"s, true},
	             {"FUJIFILM\x0C\0"s, true},
	             {"Panasonic\0\0"s, true},
	             {"LEICA\0\0"s, true},
	             {"SONY DSC \0\0"s, true},
	             {"Nikon"s, false},
	             {"PENTAX"s, false},
	             {"OLYMPUS"s, false},
	             {"Exif\0\0"s, false}};
	// The length is passed along because a note may hold zero bytes, so the end cannot be found
	// from the data.
	for (const auto &n : notes)
		EXPECT_EQ(holds_maker_note(reinterpret_cast<const unsigned char *>(n.bytes.data()),
		                           n.bytes.size()),
		          n.note)
		    << n.bytes;
}

// No extension stands in two rows (the second would never be reached), and each
// goes by a name.
TEST(FormatNames, EveryExtensionOfARowLeadsToIt)
{
	std::size_t n = 0;
	const format_row *rows = format_rows(&n);
	for (std::size_t i = 0; i < n; ++i) {
		const std::string all = rows[i].extensions;
		// Each word, the last included, must be closed by a space. The loop below relies on it:
		// without one find gives npos, and npos + 1 wraps round to 0, the beginning of the list.
		EXPECT_TRUE(all.empty() || all.back() == ' ') << rows[i].name;
		for (std::size_t at = 0; at < all.size();) {
			const std::size_t space = all.find(' ', at);
			const std::string word = all.substr(at, space - at);
			// Cuts off the name after '='. In a word without one, find gives npos and substr takes
			// it whole.
			const std::string ext = word.substr(0, word.find('='));
			at = space + 1;
			SCOPED_TRACE(std::string(rows[i].name) + ": " + word);
			// Compares addresses, so it must be this very row. If an earlier row has the same
			// extension, format_named returns that one and the later row fails here.
			EXPECT_EQ(format_named(ext), &rows[i]);
			EXPECT_EQ(name_kind_of(ext), name_kind::announces);
			const std::string name = canonical_name(ext);
			EXPECT_FALSE(name.empty());
			// An underscore in a word stands for a space and must be replaced before the name is
			// shown, as in "JPEG 2000".
			EXPECT_EQ(name.find('_'), std::string::npos);
		}
	}
}

// Separates extensions that name a format of the table, those that say nothing about the content,
// and those that mean something the table does not know.
TEST(FormatNames, WhatAnExtensionSays)
{
	// Digits alone, as in 001, say nothing, but a row's own extension comes first: 360 announces a
	// format. "1a" and "dat2" show that the whole extension has to fit, and "jpg " that a trailing
	// space is not trimmed.
	const struct {
		const char *ext;
		name_kind kind;
	} cases[] = {
	    {"", name_kind::says_nothing},    {"dat", name_kind::says_nothing},
	    {"DAT", name_kind::says_nothing}, {"bin", name_kind::says_nothing},
	    {"chk", name_kind::says_nothing}, {"CHK", name_kind::says_nothing},
	    {"tmp", name_kind::says_nothing}, {"unknown", name_kind::says_nothing},
	    {"001", name_kind::says_nothing}, {"000", name_kind::says_nothing},
	    {"jpg", name_kind::announces},    {"JPS", name_kind::announces},
	    {"raw", name_kind::announces},    {"360", name_kind::announces},
	    {"psd", name_kind::announces},    {"wmv", name_kind::announces},
	    {"txt", name_kind::unknown},      {"doc", name_kind::unknown},
	    {"xmp", name_kind::unknown},      {"tga", name_kind::unknown},
	    {"jpg ", name_kind::unknown},     {"1a", name_kind::unknown},
	    {"dat2", name_kind::unknown},
	};
	// The casts make a failure print both kinds as plain numbers.
	for (const auto &c : cases)
		EXPECT_EQ(static_cast<int>(name_kind_of(c.ext)), static_cast<int>(c.kind))
		    << "." << c.ext;
}

} // namespace

// The article follows the sound and not the spelling. Names read letter by letter, such as MP4 and
// X3F, take "an" for "em" and "ex", while FLAC, NEF, HEIF and RAF are read as words and take "a",
// though their first letters spoken alone would call for "an".
TEST(FormatWords, EachNameTakesTheArticleItIsReadWith)
{
	const struct {
		const char *name;
		// The article, one space and the name; an empty name still gives "a " with its space.
		const char *words;
	} cases[] = {
	    {"JPEG", "a JPEG"},
	    {"MP4", "an MP4"},
	    {"X3F", "an X3F"},
	    {"MRW", "an MRW"},
	    {"ORF", "an ORF"},
	    {"ASF", "an ASF"},
	    {"FLAC", "a FLAC"},
	    {"NEF", "a NEF"},
	    {"HEIF", "a HEIF"},
	    {"RAF", "a RAF"},
	    {"Ogg", "an Ogg"},
	    {"Matroska", "a Matroska"},
	    {"MPEG-TS", "an MPEG-TS"},
	    {"PNG", "a PNG"},
	    {"7z", "a 7z"},
	    {"", "a "},
	};
	for (const auto &c : cases)
		EXPECT_EQ(with_article(c.name), c.words);
}
