// The formats and the choice of the cut, on the real samples and on small hand-built
// files: every sample comes back byte for byte from behind garbage, no sound file is
// cut at a start that lies inside it, and each check tells cut-short from broken.
#include "decide.h"
#include "formats.h"
#include "report.h"
#include "support.h"
#include "tiff_maker.h"
#include "trim.h"

namespace fs = std::filesystem;

namespace {

cut_choice choose(const bytes &data, const std::string &ext, bool first_marker = false)
{
	return choose_cut(memory_source(data.data(), data.size()), ext, first_marker);
}

structure check_at(const bytes &data, std::size_t at = 0)
{
	return check_start(memory_source(data.data(), data.size()), static_cast<std::int64_t>(at));
}

bytes head(const bytes &data, std::size_t n)
{
	return bytes(data.begin(), data.begin() + static_cast<long>(std::min(n, data.size())));
}

bytes from(const bytes &data, std::size_t at)
{
	return bytes(data.begin() + static_cast<long>(at), data.end());
}

struct sample {
	const char *file;
	const char *format; // by content
	verdict whole;      // its verdict as it is
};

// The image data of the CR3 and the RW2 samples were stripped: their indexes point past
// the end of the file.
const sample samples[] = {
    {"CanonRaw.cr2", "CR2", verdict::whole},      {"Nikon.nef", "NEF", verdict::whole},
    {"DNG.dng", "DNG", verdict::whole},           {"ExifTool.tif", "TIFF", verdict::whole},
    {"CanonRaw.cr3", "CR3", verdict::truncated},  {"FujiFilm.raf", "RAF", verdict::whole},
    {"Panasonic.rw2", "RW2", verdict::truncated}, {"Canon.jpg", "JPEG", verdict::whole},
    {"QuickTime.mov", "MOV", verdict::whole},
};

class Formats : public ::testing::Test {
      protected:
	void SetUp() override
	{
		dir = samples_dir();
		SKIP_UNLESS(!dir.empty(), "the sample files (../shared/fixtures) are absent");
	}
	bytes load(const char *name) const { return read_file(dir / name); }
	fs::path dir;
};

TEST_F(Formats, EachSampleIsRecognisedAndKeptWhole)
{
	for (const sample &s : samples) {
		SCOPED_TRACE(s.file);
		const bytes data = load(s.file);
		const structure st = check_at(data);
		EXPECT_EQ(plain_format(st), s.format) << st.detail;
		EXPECT_EQ(verdict_name(st.result), std::string(verdict_name(s.whole))) << st.detail;
		EXPECT_TRUE(st.sound_start);
		const cut_choice c = choose(data, extension_of(s.file));
		EXPECT_EQ(c.cut, 0);
		EXPECT_EQ(c.how, cut_reason::sound_start);
	}
}

TEST_F(Formats, EachSampleComesBackFromBehindGarbage)
{
	const bytes jpeg_head = head(load("Canon.jpg"), 2000); // its Exif header inside
	const bytes nef_head = head(load("Nikon.nef"), 5000);
	const struct {
		const char *what;
		bytes data;
	} garbage[] = {
	    {"zeros", repeated(0, 700)},
	    {"noise", without_marker(random_bytes(3000, 5))},
	    {"the head of a camera JPEG", jpeg_head},
	    {"the head of a NEF", nef_head},
	};
	for (const sample &s : samples) {
		const bytes data = load(s.file);
		for (const auto &g : garbage) {
			// The head of a NEF checks whole with the file behind it: what may stand
			// inside a TIFF raw (a TIFF, a JPEG, a QuickTime box) is taken for part of
			// it, and the file is kept as it is.
			const format_row *named = format_named(extension_of(s.file));
			if (g.data == nef_head && (named->nests || std::string(s.format) == "MOV"))
				continue;
			SCOPED_TRACE(std::string(s.file) + " after " + g.what);
			const bytes damaged = concat(g.data, data);
			const cut_choice c = choose(damaged, extension_of(s.file));
			EXPECT_FALSE(c.read_failed);
			EXPECT_EQ(c.cut, static_cast<std::int64_t>(g.data.size()))
			    << "cut chosen as " << static_cast<int>(c.how);
			EXPECT_EQ(plain_format(c.start), s.format);
			EXPECT_EQ(from(damaged, static_cast<std::size_t>(c.cut)), data);
		}
	}
}

TEST_F(Formats, StartsInsideASoundFileAreNeverCut)
{
	// Whatever the name says, the TIFF blocks of a CR3, the JPEG of a RAF or an RW2, the
	// Exif block of a JPEG and a stray marker inside a DNG stay where they are.
	const struct {
		const char *file;
		const char *ext;
	} cases[] = {
	    {"CanonRaw.cr3", "nef"},  {"CanonRaw.cr3", "tif"},  {"CanonRaw.cr3", "jpg"},
	    {"CanonRaw.cr3", ""},     {"FujiFilm.raf", "jpg"},  {"FujiFilm.raf", "tif"},
	    {"Panasonic.rw2", "jpg"}, {"Panasonic.rw2", "cr2"}, {"Canon.jpg", "tif"},
	    {"Canon.jpg", "nef"},     {"Canon.jpg", "dat"},     {"Canon.jpg", "cr2"},
	    {"DNG.dng", "dng"},       {"DNG.dng", "cr2"},       {"QuickTime.mov", "cr3"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.file) + " named ." + c.ext);
		const cut_choice ch = choose(load(c.file), c.ext);
		EXPECT_EQ(ch.cut, 0) << "cut chosen as " << static_cast<int>(ch.how);
		EXPECT_TRUE(ch.start.sound_start);
	}
	// Only --first-marker cuts a sound file, where cr2trim would.
	EXPECT_EQ(choose(load("Canon.jpg"), "jpg", true).cut, 12);
	EXPECT_EQ(choose(load("CanonRaw.cr3"), "cr3", true).cut, 296);
}

TEST_F(Formats, TheNameSaysWhatToLookFor)
{
	const bytes cr2 = load("CanonRaw.cr2");
	const bytes jpeg = load("Canon.jpg");
	const bytes nef = load("Nikon.nef");
	const bytes cr3 = load("CanonRaw.cr3");
	const bytes junk = concat(text("junk II*junk"), without_marker(random_bytes(2000, 9)));
	const struct {
		const char *what;
		bytes data;
		const char *ext;
		std::int64_t cut;
		cut_reason how;
	} cases[] = {
	    // The CR2 behind a whole NEF head and behind a JPEG's Exif header.
	    {"a CR2 behind a NEF's head", concat(head(nef, 5000), cr2), "CR2", 5000,
	     cut_reason::found},
	    {"a CR2 behind a JPEG's head", concat(head(jpeg, 2000), cr2), "cr2", 2000,
	     cut_reason::found},
	    // A name that announces nothing: the first raw wins, a sound start stays.
	    {"a CR3 in a .dat", concat(repeated(0, 100), cr3), "dat", 100, cut_reason::found},
	    {"a sound JPEG in a .dat", jpeg, "dat", 0, cut_reason::sound_start},
	    {"a NEF with no extension", concat(repeated(0xFF, 64), nef), "", 64, cut_reason::found},
	    // Garbage from its first byte: copied unchanged, never cut at a marker in it.
	    {"a .jpg of garbage", junk, "jpg", 0, cut_reason::not_recognised},
	    {"a .mov of garbage", junk, "mov", 0, cut_reason::not_recognised},
	    // A TIFF raw's name: the first marker where nothing sound is found, as ever.
	    {"a .cr2 of garbage", junk, "cr2", 5, cut_reason::marker},
	    {"a .dat of garbage", junk, "", 5, cut_reason::marker},
	    // Four letters and a size that hold, by chance, inside garbage: no movie.
	    {"a .mov of garbage with a stray moov",
	     concat(concat(filler(1000, 3), text("\0\0\0\x10moov\0\0\0\x03junk\0\0\0\x08free")),
	            filler(500, 4)),
	     "mov", 0, cut_reason::not_recognised},
	    // The announced format is nowhere: another sound start at 0 keeps the file.
	    {"a JPEG named .cr3", jpeg, "cr3", 0, cut_reason::other_format},
	    {"a CR2 named .jpg", cr2, "jpg", 0, cut_reason::other_format},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const cut_choice ch = choose(c.data, c.ext);
		EXPECT_EQ(ch.cut, c.cut);
		EXPECT_EQ(ch.how, c.how);
	}
}

// A few bytes changed in a copy of data.
bytes patched(bytes data, std::size_t at, const bytes &with)
{
	std::copy(with.begin(), with.end(), data.begin() + static_cast<long>(at));
	return data;
}

TEST_F(Formats, ChecksTellCutShortFromBroken)
{
	const bytes cr3 = load("CanonRaw.cr3");
	const bytes raf = load("FujiFilm.raf");
	const bytes jpeg = load("Canon.jpg");
	const bytes mov = load("QuickTime.mov");
	const struct {
		const char *what;
		bytes data;
		verdict expected;
	} cases[] = {
	    {"a CR3 cut in its moov", head(cr3, 5000), verdict::truncated},
	    {"a CR3 cut in its mdat", head(cr3, 30000), verdict::truncated},
	    {"a CR3 whose moov holds a box of size 3", patched(cr3, 32, {0, 0, 0, 3}),
	     verdict::damaged},
	    {"a CR3 whose CMT1 is no TIFF", patched(cr3, 296, text("XX")), verdict::damaged},
	    {"a RAF cut in its raw data", head(raf, 38000), verdict::truncated},
	    {"a RAF cut in its JPEG", head(raf, 5000), verdict::truncated},
	    {"a RAF whose JPEG is not where its header says", patched(raf, 148, {0, 0}),
	     verdict::damaged},
	    {"a JPEG cut in its image data", head(jpeg, jpeg.size() - 3), verdict::truncated},
	    {"a JPEG cut in its tables", head(jpeg, 2600), verdict::truncated},
	    {"a JPEG cut in its Exif block", head(jpeg, 1000), verdict::truncated},
	    {"a JPEG with a foreign marker in its data",
	     patched(jpeg, jpeg.size() - 5, {0xFF, 0x2A}), verdict::damaged},
	    {"a MOV cut in its moov", head(mov, 2000), verdict::truncated},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const structure st = check_at(c.data);
		EXPECT_EQ(verdict_name(st.result), std::string(verdict_name(c.expected)))
		    << st.detail;
		EXPECT_FALSE(st.read_failed);
	}
}

TEST_F(Formats, AJpegCutBetweenTwoSegmentsIsTruncated)
{
	// Cut where one segment ends and the next would begin, a JPEG looks like a run of
	// whole segments: only the end of image makes it whole.
	const bytes jpeg = load("Canon.jpg");
	std::vector<std::size_t> ends;
	std::size_t p = 2;
	while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
		p += 2 + static_cast<std::size_t>(jpeg[p + 2] << 8 | jpeg[p + 3]);
		ends.push_back(p);
	}
	ASSERT_GT(ends.size(), 3u);
	ends.push_back(jpeg.size() - 2); // all but the end of image
	for (const std::size_t at : ends) {
		SCOPED_TRACE("cut at " + std::to_string(at));
		const structure st = check_at(head(jpeg, at));
		EXPECT_EQ(verdict_name(st.result), std::string("truncated")) << st.detail;
	}
}

TEST(FormatTable, NamesAnnounceFormats)
{
	const struct {
		const char *ext;
		const char *row;  // "" for none
		const char *name; // as reports name the extension's format
	} cases[] = {
	    {"CR2", "CR2", "CR2"},   {"nef", "TIFF", "NEF"},
	    {"NRW", "TIFF", "NEF"},  {"tif", "TIFF", "TIFF"},
	    {"cr3", "CR3", "CR3"},   {"heic", "HEIF", "HEIF"},
	    {"MOV", "MP4", "MOV"},   {"jpeg", "JPEG", "JPEG"},
	    {"Jpg", "JPEG", "JPEG"}, {"raf", "RAF", "RAF"},
	    {"rw2", "RW2", "RW2"},   {"orf", "ORF", "ORF"},
	    {"pdf", "PDF", "PDF"},   {"docx", "ZIP", "ZIP"},
	    {"dat", "", ""},         {"", "", ""},
	    {"jpg ", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ext);
		const format_row *r = format_named(c.ext);
		EXPECT_EQ(r != nullptr ? r->name : "", std::string(c.row));
		EXPECT_EQ(canonical_name(c.ext), c.name);
	}
	EXPECT_EQ(extension_of("a/b.c/IMG_0042.CR2"), "CR2");
	EXPECT_EQ(extension_of("a.b/noext"), "");
	EXPECT_EQ(extension_of(".hidden"), "");
	EXPECT_EQ(extension_of("a/.hidden"), "");
	EXPECT_EQ(extension_of("a\\.hidden"), "");
	EXPECT_EQ(extension_of("IMG_0042."), "");
	EXPECT_EQ(extension_of("a.x"), "x");
	EXPECT_EQ(extension_of("a/b.c.nef"), "nef");
}

TEST(FormatTable, FaultsPastIfd0AreDetailsNotDamage)
{
	using namespace tiff;
	// An entry of an unknown type: readers pass over it, so the file is whole, and the
	// detail says what is odd.
	tiff_builder t;
	const std::uint32_t exif = t.add_ifd({{image_width, short_, 1, 1}});
	const std::uint32_t strip = t.append(filler(100, 4));
	t.set_ifd0(t.add_ifd({{strip_offsets, long_, 1, strip},
	                      {strip_byte_counts, long_, 1, 100},
	                      {0x9999, 101, 1, 0},
	                      {exif_ifd, long_, 1, exif}}));
	const structure st = check_at(t.out);
	EXPECT_EQ(st.result, verdict::whole) << st.detail;
	EXPECT_NE(st.detail.find("unknown type (101)"), std::string::npos) << st.detail;
	// An Exif IFD with no entries is no IFD: the structure past IFD0 is broken, its
	// start holds.
	tiff_builder e = t;
	e.put16(exif, 0);
	const structure empty = check_at(e.out);
	EXPECT_EQ(empty.result, verdict::damaged) << empty.detail;
	EXPECT_TRUE(empty.sound_start);
	EXPECT_EQ(empty.detail, "Exif IFD of IFD0 has 0 entries");
	// A strip offset of an unknown type in IFD0 leaves no image to find: unsound.
	tiff_builder u;
	u.set_ifd0(u.add_ifd({{strip_offsets, 101, 1, 8}, {strip_byte_counts, long_, 1, 1}}));
	EXPECT_EQ(check_at(u.out).result, verdict::damaged);
	EXPECT_FALSE(check_at(u.out).sound_start);
}

void put32be(bytes &b, std::uint32_t v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		b.push_back(static_cast<unsigned char>(v >> shift));
}

bytes box(const char *type, const bytes &body)
{
	bytes b;
	put32be(b, static_cast<std::uint32_t>(8 + body.size()));
	b.insert(b.end(), type, type + 4);
	return concat(b, body);
}

// A HEIF of one item whose one extent lies at extent_at in the file.
bytes heif(std::uint32_t extent_at, std::uint32_t length, std::size_t data)
{
	bytes iloc = {0, 0, 0, 0, 0x44, 0x00, 0, 1, 0, 1, 0, 0, 0, 1}; // v0, 4-byte fields
	put32be(iloc, extent_at);
	put32be(iloc, length);
	const bytes meta =
	    box("meta", concat(bytes(4, 0), concat(box("hdlr", bytes(20, 0)), box("iloc", iloc))));
	return concat(concat(box("ftyp", text("heic\0\0\0\0mif1heic")), meta),
	              box("mdat", filler(data, 6)));
}

// A CRW: its header, a heap of data, and the root directory at the end, whose offset
// the last four bytes give.
bytes crw(std::uint32_t jpeg_length)
{
	bytes b = text("II\x1A\0\0\0HEAPCCDR\x01\0\x02\0\0\0\0\0\0\0\0\0");
	const bytes data = filler(1000, 8);
	b = concat(b, data);
	const auto dir = static_cast<std::uint32_t>(data.size());
	const bytes entries = {1, 0, 0x07, 0x20}; // one record: tag 0x2007, a JPEG
	b = concat(b, entries);
	for (const std::uint32_t v : {jpeg_length, 0U, dir})
		b = concat(b, {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
		               static_cast<unsigned char>(v >> 16),
		               static_cast<unsigned char>(v >> 24)});
	return b;
}

TEST(FormatTable, HandBuiltHeifAndCrw)
{
	const bytes whole_heif = heif(100, 50, 400);
	const bytes whole_crw = crw(1000);
	const struct {
		const char *what;
		bytes data;
		const char *format;
		verdict expected;
	} cases[] = {
	    {"a HEIF", whole_heif, "HEIF", verdict::whole},
	    {"a HEIF whose item lies past the end", heif(100, 5000, 400), "HEIF",
	     verdict::truncated},
	    {"a HEIF cut in its data", head(whole_heif, whole_heif.size() - 100), "HEIF",
	     verdict::truncated},
	    {"a CRW", whole_crw, "CRW", verdict::whole},
	    {"a CRW whose record runs past its heap", crw(1100), "CRW", verdict::damaged},
	    {"a CRW cut short: its directory is gone", head(whole_crw, 900), "CRW",
	     verdict::truncated},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const structure st = check_at(c.data);
		EXPECT_EQ(st.format, c.format);
		EXPECT_EQ(verdict_name(st.result), std::string(verdict_name(c.expected)))
		    << st.detail;
		EXPECT_EQ(choose(concat(repeated(0, 333), c.data), c.format).cut, 333);
	}
}

// A start its row's check does not take (a box whose size does not hold) is no file of
// the row: it goes by no name, where a start the check takes but names nothing finer
// goes by its row's.
TEST(FormatTable, AStartTheCheckDoesNotTakeGoesByNoName)
{
	const bytes moov = text("\0\0\0\x10moov\0\0\0\x03junk");
	const structure st =
	    check_at(concat(concat(moov, text("\x01\x02\x03\x04\x05\x06")), filler(500, 4)));
	EXPECT_EQ(verdict_name(st.result), std::string("not recognised")) << st.detail;
	EXPECT_EQ(st.format, "");
	const structure named = check_at(concat(moov, text("\0\0\0\x08moov")));
	EXPECT_EQ(named.format, "MOV") << named.detail;
}

// The first marker of kind at from or after in data, by the plain definition; -2 for
// none.
std::int64_t next_marker_in(const bytes &data, std::size_t from, marker_kind kind)
{
	const bytes m = kind == marker_kind::little_endian ? text("II*") : text("MM\0*");
	for (std::size_t k = from; k + 4 <= data.size(); ++k)
		if (std::equal(m.begin(), m.end(), data.begin() + static_cast<std::ptrdiff_t>(k)))
			return static_cast<std::int64_t>(k);
	return -2;
}

TEST(FormatTable, MarkersAcrossTheWindowsSpans)
{
	// Markers of each kind at and around the edges of the window's spans, and one in
	// the last three bytes, which is not looked at: each found in turn, from memory and
	// from a stream.
	const std::size_t span = byte_window::span_max;
	for (const marker_kind kind : {marker_kind::little_endian, marker_kind::big_endian}) {
		const bytes marker =
		    kind == marker_kind::little_endian ? text("II*") : text("MM\0*");
		bytes data = filler(3 * span + 5, 12);
		for (const std::size_t at :
		     {span - 8, span - 2, 2 * span - 1, 2 * span + 7, data.size() - 3})
			for (std::size_t i = 0; i < marker.size() && at + i < data.size(); ++i)
				data[at + i] = marker[i];
		std::FILE *f = stream_of(data);
		const byte_source sources[] = {
		    memory_source(data.data(), data.size()),
		    stream_source(f, static_cast<std::int64_t>(data.size()))};
		for (const byte_source &src : sources) {
			byte_window w(src, 0, src.size);
			std::int64_t start = 0;
			for (int found = 0; found < 6; ++found) {
				const std::int64_t want =
				    next_marker_in(data, static_cast<std::size_t>(start), kind);
				const std::int64_t got = next_marker_at(w, start, src.size, kind);
				EXPECT_EQ(got, want) << "from " << start;
				if (got < 0)
					break;
				start = got + 1;
			}
			EXPECT_EQ(start, static_cast<std::int64_t>(2 * span + 8));
		}
		std::fclose(f);
	}
}

} // namespace

TEST(Report, NamesAreShownAsValidUtf8WithControlsEscaped)
{
	const struct {
		std::string name, shown;
	} cases[] = {
	    {"Überraschung 日本.cr2", "Überraschung 日本.cr2"},
	    {"bad\xff.cr2", "bad\\xFF.cr2"},
	    {"cut\xc3", "cut\\xC3"},                     // a sequence cut short
	    {"long\xc0\xaf", "long\\xC0\\xAF"},          // an overlong '/'
	    {"half\xed\xa0\x80", "half\\xED\\xA0\\x80"}, // a lone surrogate
	    {"esc\x1b[31mred", "esc\\x1B[31mred"},       // a terminal escape
	    {"line\nend\x7f", "line\\x0Aend\\x7F"},
	    {"c1\xc2\x9b", "c1\\xC2\\x9B"}, // the C1 escape
	    // the right-to-left override, spelled out
	    {"gpj." + std::string{'\xe2', '\x80', '\xae'} + "rc2", "gpj.\\xE2\\x80\\xAErc2"},
	    {"back\\slash", "back\\\\slash"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(shown_text(c.name), c.shown) << c.name;
	const std::string line =
	    report_line(file_record{}, "in/bad\xff,\x1b.cr2", "out/bad\xff,\x1b.cr2");
	EXPECT_EQ(line.rfind("\"in/bad\\xFF,\\x1B.cr2\",\"out/bad\\xFF,\\x1B.cr2\",", 0), 0U)
	    << line;
}
