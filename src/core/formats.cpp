// The table of formats. Order matters where starts overlap: the finer row first (CR2
// before TIFF, CR3 and HEIF before the rest of their family).
#include "formats.h"

#include <algorithm>
#include <cstring>

#include "bmff.h"
#include "jpeg.h"
#include "raws.h"

namespace {

// The length is passed in because several of the signatures hold zero bytes, at which strlen would
// stop. A start of fewer than at + length bytes is no match, and the size test comes first so that
// memcmp stays within the n bytes.
bool begins(const unsigned char *p, std::size_t n, const char *bytes, std::size_t length,
            std::size_t at = 0)
{
	return n >= at + length && std::memcmp(p + at, bytes, length) == 0;
}

// Needs 10 bytes: the little-endian TIFF header, then "CR" at offset 8. tiff_starts accepts the
// same bytes, so the CR2 row has to stand before the TIFF row.
bool cr2_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "II*\0", 4) && begins(p, n, "CR", 2, 8);
}

// A bare "II*" too: the check then says what is wrong with the header.
bool tiff_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "II*", 3) || begins(p, n, "MM\0*", 4);
}

bool orf_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "IIRO", 4) || begins(p, n, "IIRS", 4) || begins(p, n, "MMOR", 4);
}

// Laid out like a little-endian TIFF header, with "U" in place of "*", so tiff_starts does not
// match it.
bool rw2_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "IIU\0", 4);
}

// Compares only the major brand, the four bytes at offset 8, behind the box's size and its type
// "ftyp". The compatible brands that follow it are not looked at.
bool brand_is(const unsigned char *p, std::size_t n, std::initializer_list<const char *> brands)
{
	if (!bmff_starts(p, n) || !begins(p, n, "ftyp", 4, 4))
		return false;
	return std::any_of(brands.begin(), brands.end(),
	                   [&](const char *b) { return begins(p, n, b, 4, 8); });
}

// Takes any brand, so it also matches what cr3_starts and heif_starts match; their rows must come
// first.
bool ftyp_starts(const unsigned char *p, std::size_t n)
{
	return bmff_starts(p, n) && begins(p, n, "ftyp", 4, 4);
}

// The brand is four bytes long, its last one a space.
bool cr3_starts(const unsigned char *p, std::size_t n)
{
	return brand_is(p, n, {"crx "});
}

bool heif_starts(const unsigned char *p, std::size_t n)
{
	return brand_is(
	    p, n, {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"});
}

bool raf_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "FUJIFILMCCD-RAW ", 16);
}

// The four bytes between "II" and "HEAPCCDR", at offsets 2 to 5, may hold anything.
bool crw_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "II", 2) && begins(p, n, "HEAPCCDR", 8, 6);
}

// The signature begins with a zero byte. The row's search key leaves that byte out and so stands
// at offset 1.
bool mrw_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "\0MRM", 4);
}

bool x3f_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "FOVb", 4);
}

bool jpeg_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "\xFF\xD8\xFF", 3);
}

bool png_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "\x89PNG\r\n\x1A\n", 8);
}

bool gif_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "GIF87a", 6) || begins(p, n, "GIF89a", 6);
}

// Bytes 4 to 7 hold the size and are not compared. A RIFF file of any other form type than these
// three is not recognised.
bool riff_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "RIFF", 4) &&
	       (begins(p, n, "AVI ", 4, 8) || begins(p, n, "WAVE", 4, 8) ||
	        begins(p, n, "WEBP", 4, 8));
}

// Either the signature box of a JP2 file or a bare codestream, which begins with its own two
// markers.
bool jp2_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "\0\0\0\x0CjP  \r\n\x87\n", 12) || begins(p, n, "\xFF\x4F\xFF\x51", 4);
}

// This is the EBML header's ID, which Matroska and WebM share; the document type inside is not
// read.
bool matroska_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "\x1A\x45\xDF\xA3", 4);
}

// Packets of 188 bytes (192 on a camcorder's M2TS), each beginning with 0x47.
bool mpeg_ts_starts(const unsigned char *p, std::size_t n)
{
	// One 0x47 is too common to prove anything, so three are asked for, one step apart. That takes
	// at least 377 bytes for steps of 188 and 389 for steps of 192 from offset 4; a shorter start
	// is not recognised.
	const auto packets = [&](std::size_t first, std::size_t step) {
		return n > first + 2 * step && p[first] == 0x47 && p[first + step] == 0x47 &&
		       p[first + 2 * step] == 0x47;
	};
	// In M2TS four bytes stand before each packet, so its first 0x47 is at offset 4.
	return packets(0, 188) || packets(4, 192);
}

bool pdf_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "%PDF-", 5);
}

// The second signature is that of the end record, with which an archive without entries begins.
bool zip_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "PK\x03\x04", 4) || begins(p, n, "PK\x05\x06", 4);
}

// BigTIFF has version 43 ("+") where TIFF has 42 ("*"), so the two rows do not overlap.
bool bigtiff_starts(const unsigned char *p, std::size_t n)
{
	return begins(p, n, "II+\0", 4) || begins(p, n, "MM\0+", 4);
}

// A key of a row: its bytes (a literal) and where in the start they stand.
#define KEY(s, at)                                                                                 \
	{                                                                                          \
		(s), sizeof(s) - 1, (at)                                                           \
	}
// A box's type follows its four-byte size, hence offset 4.
#define BOX(t) KEY(t, 4)

// format_at and format_named both take the first row that fits, so moving a row can change their
// answers. Each word in an extension list needs a space after it, the last one too, or
// format_named misses it. A null check means that check_start goes by the signature alone.
const format_row rows[] = {
    {"CR2", "TIFF", "cr2 ", cr2_starts, check_tiff, {KEY("II*\0", 0)}, true, true, false},
    {"TIFF",
     "TIFF",
     "tif tiff nef nrw dng arw sr2 srf pef 3fr erf iiq srw mos kdc dcr ",
     tiff_starts,
     check_tiff,
     {KEY("II*", 0), KEY("MM\0*", 0)},
     true,
     false,
     true},
    {"ORF",
     "ORF",
     "orf ",
     orf_starts,
     check_tiff,
     {KEY("IIRO", 0), KEY("IIRS", 0), KEY("MMOR", 0)},
     true,
     false,
     false},
    {"RW2", "RW2", "rw2 rwl raw ", rw2_starts, check_tiff, {KEY("IIU\0", 0)}, true, false, false},
    {"CR3", "BMFF", "cr3 crm ", cr3_starts, check_bmff, {BOX("ftyp")}, true, true, false},
    {"HEIF",
     "BMFF",
     "heic heif hif avif ",
     heif_starts,
     check_bmff,
     {BOX("ftyp")},
     false,
     true,
     false},
    {"MP4",
     "BMFF",
     "mov qt mp4 m4v m4a 3gp 3g2 ",
     ftyp_starts,
     check_bmff,
     {BOX("ftyp")},
     false,
     false,
     false},
    // An old QuickTime file's first box, whose four letters stand inside many files.
    {"MOV",
     "BMFF",
     "",
     bmff_starts,
     check_bmff,
     {BOX("moov"), BOX("mdat"), BOX("wide"), BOX("free"), BOX("skip")},
     false,
     false,
     true},
    {"RAF", "RAF", "raf ", raf_starts, check_raf, {KEY("FUJIFILMCCD-RAW ", 0)}, true, false, false},
    {"CRW", "CRW", "crw ", crw_starts, check_crw, {KEY("HEAPCCDR", 6)}, true, false, false},
    {"MRW", "MRW", "mrw ", mrw_starts, check_mrw, {KEY("MRM", 1)}, true, false, false},
    {"X3F", "X3F", "x3f ", x3f_starts, check_x3f, {KEY("FOVb", 0)}, true, false, false},
    {"JPEG",
     "JPEG",
     "jpg jpeg jpe jfif ",
     jpeg_starts,
     check_jpeg,
     {KEY("\xFF\xD8\xFF", 0)},
     false,
     false,
     true},
    // Recognised where they start a file, and left alone.
    {"PNG", "PNG", "png ", png_starts, nullptr, {}, false, false, false},
    {"GIF", "GIF", "gif ", gif_starts, nullptr, {}, false, false, false},
    {"RIFF", "RIFF", "avi wav webp ", riff_starts, nullptr, {}, false, false, false},
    {"JPEG 2000", "JPEG 2000", "jp2 j2k jpx jpf ", jp2_starts, nullptr, {}, false, false, false},
    {"Matroska", "Matroska", "mkv webm mka ", matroska_starts, nullptr, {}, false, false, false},
    {"MPEG-TS", "MPEG-TS", "ts mts m2ts ", mpeg_ts_starts, nullptr, {}, false, false, false},
    {"PDF", "PDF", "pdf ", pdf_starts, nullptr, {}, false, false, false},
    {"ZIP",
     "ZIP",
     "zip docx xlsx pptx odt ods odp epub jar ",
     zip_starts,
     nullptr,
     {},
     false,
     false,
     false},
    {"BigTIFF", "BigTIFF", "btf tf8 ", bigtiff_starts, nullptr, {}, false, false, false},
};

#undef KEY
#undef BOX

// Changes ASCII letters only, whatever the locale; the bytes of other characters stay as they are.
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

} // namespace

// The result points into the static table, so it stays valid and announces can compare rows by
// address.
const format_row *format_at(const unsigned char *p, std::size_t n)
{
	const auto it = std::find_if(std::begin(rows), std::end(rows),
	                             [&](const format_row &r) { return r.starts(p, n); });
	return it != std::end(rows) ? &*it : nullptr;
}

const format_row *format_named(const std::string &extension)
{
	// An extension with a space in it could match across two neighbouring words, as "tif tiff"
	// would in the TIFF row.
	if (extension.empty() || extension.find(' ') != std::string::npos)
		return nullptr;
	// The spaces on both sides make it match whole words only: "TS" becomes " ts ", which is not
	// found within "mts " or "m2ts ".
	const std::string word = " " + lower(extension) + " ";
	const auto it = std::find_if(std::begin(rows), std::end(rows), [&](const format_row &r) {
		return (std::string(" ") + r.extensions).find(word) != std::string::npos;
	});
	return it != std::end(rows) ? &*it : nullptr;
}

// Not symmetric: the named row decides how strict the match is. An exact one accepts only itself,
// any other accepts every row of its family, as CR2 and TIFF share "TIFF". Null on either side is
// false.
bool announces(const format_row *named, const format_row *row)
{
	if (named == nullptr || row == nullptr)
		return false;
	return named->exact ? named == row : std::strcmp(named->family, row->family) == 0;
}

std::string canonical_name(const std::string &name)
{
	// Looked up before the table, as an extension found there is merely put in capitals: without
	// its alias "jpg" would give "JPG", not "JPEG". The keys must be in lower case.
	static const char *const aliases[][2] = {
	    {"jpg", "JPEG"},      {"jpe", "JPEG"},      {"jfif", "JPEG"},     {"tif", "TIFF"},
	    {"nrw", "NEF"},       {"sr2", "ARW"},       {"srf", "ARW"},       {"kdc", "DCR"},
	    {"rwl", "RW2"},       {"raw", "RW2"},       {"heic", "HEIF"},     {"hif", "HEIF"},
	    {"qt", "MOV"},        {"m4v", "MP4"},       {"m4a", "MP4"},       {"3gp", "MP4"},
	    {"3g2", "MP4"},       {"mts", "MPEG-TS"},   {"m2ts", "MPEG-TS"},  {"ts", "MPEG-TS"},
	    {"mkv", "Matroska"},  {"webm", "Matroska"}, {"mka", "Matroska"},  {"jp2", "JPEG 2000"},
	    {"j2k", "JPEG 2000"}, {"jpx", "JPEG 2000"}, {"jpf", "JPEG 2000"}, {"avi", "RIFF"},
	    {"wav", "RIFF"},      {"webp", "RIFF"},     {"btf", "BigTIFF"},   {"tf8", "BigTIFF"},
	};
	const std::string l = lower(name);
	const auto alias = std::find_if(std::begin(aliases), std::end(aliases),
	                                [&](const auto &a) { return l == a[0]; });
	if (alias != std::end(aliases))
		return (*alias)[1];
	const format_row *r = format_named(l);
	if (r == nullptr)
		return "";
	// The extension is kept rather than the row's name, so "nef" and "dng", both of the TIFF row,
	// stay "NEF" and "DNG". The ZIP row is the exception: "docx" gives "ZIP".
	return std::strcmp(r->name, "ZIP") == 0 ? "ZIP" : upper(name);
}

// The window runs from at to the end of the source, so the check sees the bytes there as if a file
// began with them.
structure check_start(const byte_source &src, std::int64_t at)
{
	byte_window w(src, at, src.size - at);
	unsigned char head[format_head];
	// Near the end of the source fewer than format_head bytes are left. The rest of head is then
	// never set, and n keeps the signature tests out of it.
	const auto n = static_cast<std::size_t>(
	    std::min<std::int64_t>(w.size(), static_cast<std::int64_t>(sizeof head)));
	structure s;
	// read_failed tells this apart from damage in the file itself; examine turns it into a failed
	// record.
	if (!w.get(0, head, n)) {
		s.result = verdict::damaged;
		s.read_failed = true;
		s.detail = "the file could not be read";
		return s;
	}
	const format_row *row = format_at(head, n);
	if (row == nullptr) {
		s.detail = "no known format starts here";
		return s;
	}
	// With no check to run, the signature is enough for a sound start, and the structure is taken
	// to reach the end of the window.
	if (row->check == nullptr) {
		s.result = verdict::not_checked;
		s.format = row->name;
		s.detail = std::string("a ") + row->name + " file, left as it is";
		s.sound_start = true;
		s.end = w.size();
	} else {
		s = row->check(w);
	}
	// Set only now because the check's result replaces the whole of s.
	s.row = row;
	s.examined = w.fetched();
	return s;
}

// Cuts at the first " (", so "NEF (big-endian)" gives "NEF"; a format without one is returned
// whole.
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
