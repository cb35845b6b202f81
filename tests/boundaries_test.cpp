// Where each structure ends: files cut short at every kind of boundary are truncated,
// with and without the decoder; bytes appended after a whole structure are past its end
// and never its preview; pointers that land on other bytes make a structure damaged.
#include <algorithm>
#include <cstring>

#include "check.h"
#include "decode.h"
#include "formats.h"
#include "jpeg_maker.h"
#include "preview.h"
#include "support.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

bytes head(const bytes &data, std::size_t n)
{
	return bytes(data.begin(), data.begin() + static_cast<long>(std::min(n, data.size())));
}

structure check_in(const bytes &data)
{
	return check_start(memory_source(data.data(), data.size()), 0);
}

// The verdict of a JPEG file as the folder program gives it, decoded or not.
structure jpeg_verdict(const bytes &data, bool decode)
{
	structure st = check_in(data);
	refine_jpeg_verdict(&st, memory_source(data.data(), data.size()), 0, decode);
	return st;
}

std::size_t find_marker(const bytes &data, unsigned char m, std::size_t from = 2)
{
	for (std::size_t i = from; i + 1 < data.size(); ++i)
		if (data[i] == 0xFF && data[i + 1] == m)
			return i;
	return 0;
}

class Boundaries : public ::testing::Test {
      protected:
	void SetUp() override
	{
		dir = samples_dir();
		SKIP_UNLESS(!dir.empty(), "the sample files (../shared/fixtures) are absent");
	}
	bytes load(const std::string &name) const { return read_file(dir / name); }
	fs::path dir;
};

TEST_F(Boundaries, AJpegCutAnywhereIsTruncatedWithAndWithoutTheDecoder)
{
	// Cut before its headers, inside them, before its scan and inside it: every cut
	// of a small JPEG, and every fifth byte of a camera's headers.
	const bytes small = load("Canon.jpg");
	const bytes camera = load("full/Canon_SD300.jpg");
	const std::size_t scan = find_marker(camera, 0xDA);
	ASSERT_GT(scan, 0u);
	std::vector<bytes> cuts;
	for (std::size_t n = 3; n < small.size(); ++n)
		cuts.push_back(head(small, n));
	for (std::size_t n = 3; n < scan + 400; n += 5)
		cuts.push_back(head(camera, n));
	cuts.push_back(head(camera, camera.size() / 2));
	for (const bytes &c : cuts)
		for (const bool decode : {false, true}) {
			SCOPED_TRACE(std::to_string(c.size()) + (decode ? " decoded" : ""));
			const structure st = jpeg_verdict(c, decode);
			ASSERT_EQ(verdict_name(st.result), std::string("truncated")) << st.detail;
			EXPECT_TRUE(st.sound_start);
			EXPECT_EQ(st.end, static_cast<std::int64_t>(c.size()));
		}
	// Cut inside its headers, the decode says the picture never began.
	EXPECT_NE(jpeg_verdict(head(camera, scan - 5), true).detail.find("before its picture"),
	          std::string::npos);
}

TEST_F(Boundaries, AJpegBothCorruptAndCutIsDamaged)
{
	// Foreign bytes in the first third of its data, then cut at two thirds: the data
	// was broken before it ran out.
	bytes photo = load("full/Canon_SD300.jpg");
	const bytes foreign = random_bytes(3000, 5);
	std::copy(foreign.begin(), foreign.end(),
	          photo.begin() + static_cast<long>(photo.size() / 3));
	const bytes cut = head(photo, photo.size() * 2 / 3);
	const structure st = jpeg_verdict(cut, true);
	EXPECT_EQ(st.result, verdict::damaged) << st.detail;
	EXPECT_NE(st.detail.find("broken inside"), std::string::npos) << st.detail;
	// Cut before the foreign bytes, it is only cut short.
	EXPECT_EQ(jpeg_verdict(head(photo, photo.size() / 3 - 10), true).result,
	          verdict::truncated);
}

TEST_F(Boundaries, JpegSegmentsAtTheirEdges)
{
	const bytes jpeg = load("Canon.jpg");
	// A comment whose text holds an end-of-image marker: its length passes over it.
	const bytes text_of = text("a \xFF\xD9 inside");
	bytes com = {0xFF, 0xFE, 0, static_cast<unsigned char>(text_of.size() + 2)};
	com.insert(com.end(), text_of.begin(), text_of.end());
	bytes with_com = head(jpeg, 2);
	with_com.insert(with_com.end(), com.begin(), com.end());
	with_com.insert(with_com.end(), jpeg.begin() + 2, jpeg.end());
	// The same JPEG without its scan: its headers, then the end of image.
	const std::size_t scan = find_marker(jpeg, 0xDA);
	ASSERT_GT(scan, 0u);
	bytes no_scan = head(jpeg, scan);
	no_scan.insert(no_scan.end(), {0xFF, 0xD9});
	const struct {
		const char *what;
		bytes data;
		verdict expected;
	} cases[] = {
	    {"a comment segment", with_com, verdict::whole},
	    {"cut inside the comment", head(with_com, 2 + 4 + 3), verdict::truncated},
	    {"cut after the comment's marker", head(with_com, 2 + 2), verdict::truncated},
	    {"no scan before its end", no_scan, verdict::damaged},
	    {"cut where its scan would begin", head(jpeg, scan), verdict::truncated},
	    {"cut two bytes into its scan header", head(jpeg, scan + 2), verdict::truncated},
	};
	for (const auto &c : cases)
		for (const bool decode : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (decode ? ", decoded" : ""));
			const structure st = jpeg_verdict(c.data, decode);
			EXPECT_EQ(verdict_name(st.result), std::string(verdict_name(c.expected)))
			    << st.detail;
		}
	EXPECT_EQ(check_in(no_scan).detail, "the JPEG ends before any image data");
	EXPECT_EQ(check_in(with_com).end, static_cast<std::int64_t>(with_com.size()));
}

TEST(DecodeJpegCut, AProgressiveJpegCountsItsCompleteScans)
{
	// Cut just before each start of scan, the scans before it are complete; cut inside
	// a scan's data, that scan is not.
	const bytes jpeg = make_jpeg(256, 192, true);
	std::vector<std::size_t> scans;
	for (std::size_t at = find_marker(jpeg, 0xDA); at != 0;
	     at = find_marker(jpeg, 0xDA, at + 2))
		scans.push_back(at);
	ASSERT_GE(scans.size(), 3u);
	for (std::size_t k = 1; k < scans.size(); ++k) {
		SCOPED_TRACE(k);
		const bytes cut = head(jpeg, scans[k]);
		const decode_result d = decode_jpeg_at(memory_source(cut.data(), cut.size()), 0,
		                                       static_cast<std::int64_t>(cut.size()));
		EXPECT_EQ(d.status, decoded::cut_short);
		EXPECT_TRUE(d.progressive);
		EXPECT_EQ(d.scans, k);
		EXPECT_EQ(d.rows, 192u);
		const bytes inside = head(jpeg, scans[k - 1] + (scans[k] - scans[k - 1]) / 4);
		const decode_result part =
		    decode_jpeg_at(memory_source(inside.data(), inside.size()), 0,
		                   static_cast<std::int64_t>(inside.size()));
		EXPECT_EQ(part.status, decoded::cut_short);
		EXPECT_EQ(part.scans, k - 1);
		EXPECT_EQ(part.rows, k > 1 ? 192u : 0u);
	}
}

// The Minolta sample with the raw data its PRD block asks for (12 bits a sample),
// which the sample file was stripped of.
bytes whole_mrw(const bytes &mrw)
{
	const std::size_t data = 8 + (std::size_t{mrw[4]} << 24 | std::size_t{mrw[5]} << 16 |
	                              std::size_t{mrw[6]} << 8 | mrw[7]);
	const std::size_t raw = std::size_t{2456} * 3272 * 12 / 8; // its sensor's size
	bytes b = head(mrw, data);
	b.resize(data + raw, 0x5A);
	return b;
}

// The Sigma sample with "SECd" and a count of none inside its PROP section (0x1A8 to
// 0x56C): a directory's mark, but not where the file's last bytes point.
bytes x3f_with_mark(bytes x3f)
{
	const bytes mark = text("SECd\0\0\0\0\0\0\0\0");
	std::copy(mark.begin(), mark.end(), x3f.begin() + 0x300);
	return x3f;
}

TEST_F(Boundaries, BytesAppendedAfterAWholeStructureArePastItsEnd)
{
	// Another JPEG appended: the verdict and the end stay, and the appended JPEG is
	// never the file's preview.
	const bytes jpeg = load("Canon.jpg");
	struct sample {
		std::string what;
		bytes data;
		verdict alone;
	};
	const std::vector<sample> samples = {
	    {"CanonRaw.crw", load("CanonRaw.crw"), verdict::whole},
	    {"Sigma.x3f", load("Sigma.x3f"), verdict::whole},
	    {"Sigma.x3f with a directory's mark in its data", x3f_with_mark(load("Sigma.x3f")),
	     verdict::whole},
	    {"Minolta.mrw, its raw data restored", whole_mrw(load("Minolta.mrw")), verdict::whole},
	    {"Minolta.mrw", load("Minolta.mrw"), verdict::truncated},
	    {"CanonRaw.cr3", load("CanonRaw.cr3"), verdict::truncated},
	    {"QuickTime.mov", load("QuickTime.mov"), verdict::whole},
	    {"QuickTime.heic", load("QuickTime.heic"), verdict::whole},
	    {"FujiFilm.raf", load("FujiFilm.raf"), verdict::whole},
	};
	for (const auto &s : samples) {
		SCOPED_TRACE(s.what);
		const structure alone = check_in(s.data);
		EXPECT_EQ(verdict_name(alone.result), std::string(verdict_name(s.alone)))
		    << alone.detail;
		EXPECT_GT(alone.end, 0);
		const bytes joined = concat(s.data, jpeg);
		const structure st = check_in(joined);
		EXPECT_EQ(verdict_name(st.result), std::string(verdict_name(s.alone))) << st.detail;
		if (s.alone == verdict::whole) {
			EXPECT_EQ(st.end, alone.end);
		}
		jpeg_found j;
		const byte_source src = memory_source(joined.data(), joined.size());
		if (find_preview_in(src, 0, st, &j, false)) {
			EXPECT_LT(j.offset, static_cast<std::int64_t>(s.data.size()));
		}
	}
	// The CR3 sample's stripped data: its end is its offset and its size in the sample
	// table (1771320 bytes).
	EXPECT_NE(check_in(load("CanonRaw.cr3")).detail.find("(bytes 11466 to 1782786)"),
	          std::string::npos);
	// An MRW's depth is its own byte: read from the image height's, the whole file
	// would ask for 16 bits a sample.
	EXPECT_EQ(
	    check_in(head(whole_mrw(load("Minolta.mrw")), 2580 + 2456 * 3272 * 3 / 2 - 1)).result,
	    verdict::truncated);
}

TEST_F(Boundaries, RawsCutAtEachBoundaryAreTruncated)
{
	struct cut_case {
		const char *file;
		std::vector<std::size_t> at; // cut points: header, directory, data
	};
	// CRW: inside the header (26 bytes), its records, the root directory, the trailer.
	// X3F: inside its header, its sections, its directory at the end. MRW: the PRD
	// block, the blocks, the raw data. RAF: the header (108 bytes), the JPEG, the raw
	// data. The box trees: inside the first box's header, the second's, moov, mdat.
	const cut_case cases[] = {
	    {"CanonRaw.crw", {20, 25, 30, 3000, 6230, 6255, 6300, 6815}},
	    {"Sigma.x3f", {16, 100, 1000, 1400, 1460, 1463}},
	    {"Minolta.mrw", {10, 20, 40, 1000, 2579, 2590}},
	    {"FujiFilm.raf", {100, 107, 200, 12000, 30000, 38420}},
	    {"CanonRaw.cr3", {20, 23, 26, 30, 5000, 11430, 30000, 52501}},
	    {"QuickTime.mov", {20, 1000, 3866, 3870}},
	    {"QuickTime.heic", {20, 27, 30, 300, 572, 600, 622}},
	};
	for (const auto &c : cases) {
		const bytes data = load(c.file);
		for (const std::size_t n : c.at) {
			SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(n));
			ASSERT_LT(n, data.size());
			const structure st = check_in(head(data, n));
			EXPECT_EQ(verdict_name(st.result), std::string("truncated")) << st.detail;
			EXPECT_EQ(st.end, static_cast<std::int64_t>(n));
		}
	}
}

TEST_F(Boundaries, BoxesAtTheirEdges)
{
	const bytes mov = load("QuickTime.mov");
	// QuickTime.mov: moov (3863 bytes), then an empty mdat of 8.
	ASSERT_EQ(mov.size(), 3871u);
	bytes to_the_end = mov; // an mdat of size 0 runs to the end of the file
	to_the_end[3863 + 3] = 0;
	to_the_end.resize(mov.size() + 500, 7);
	const structure st = check_in(to_the_end);
	EXPECT_EQ(st.result, verdict::whole) << st.detail;
	EXPECT_EQ(st.end, static_cast<std::int64_t>(to_the_end.size()));
	// A 64-bit size: its header takes 16 bytes, and the size counts them.
	bytes wide = head(mov, 3863);
	const bytes mdat = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 20, 1, 2, 3, 4};
	wide.insert(wide.end(), mdat.begin(), mdat.end());
	EXPECT_EQ(check_in(wide).result, verdict::whole) << check_in(wide).detail;
	EXPECT_EQ(check_in(wide).end, static_cast<std::int64_t>(wide.size()));
	EXPECT_EQ(check_in(head(wide, wide.size() - 1)).result, verdict::truncated);
	EXPECT_EQ(check_in(head(wide, 3863 + 12)).result, verdict::truncated);
	// The CR3's CMT4 (GPS) is a TIFF block like CMT1 to CMT3: broken, the file is.
	bytes cr3 = load("CanonRaw.cr3");
	const auto cmt4 =
	    std::search(cr3.begin(), cr3.end(), std::begin("CMT4"), std::end("CMT4") - 1);
	ASSERT_NE(cmt4, cr3.end());
	cmt4[4] = 'X';
	cmt4[5] = 'X';
	EXPECT_EQ(check_in(cr3).result, verdict::damaged) << check_in(cr3).detail;
}

TEST_F(Boundaries, ARawHeadBeforeOtherBytesIsNotWhole)
{
	// The first clusters of a CR2 glued before a camera's JPEG: its IFDs past IFD0 lie
	// in the JPEG. A NEF with 4 KiB of another file's bytes over its IFDs.
	const bytes cr2 = load("CanonRaw.cr2");
	const bytes photo = load("full/Canon_SD300.jpg");
	for (const std::size_t n : {512u, 1024u, 2048u, 4096u}) {
		SCOPED_TRACE(n);
		const structure st = check_in(concat(head(cr2, n), photo));
		EXPECT_EQ(st.result, verdict::damaged) << st.detail;
		EXPECT_TRUE(st.sound_start);
	}
	bytes nef = load("Nikon.nef");
	const bytes foreign = random_bytes(4096, 3);
	std::copy(foreign.begin(), foreign.end(), nef.begin() + 0x400);
	const structure st = check_in(nef);
	EXPECT_EQ(st.result, verdict::damaged) << st.detail;
}

TEST(TiffBoundaries, StructuresThatCannotBeInTheFileAreNotWhole)
{
	using namespace tiff;
	// IFD0 past the end: cut short, or garbage after "II*"; no start either way.
	const cr2_file cr2 = make_cr2();
	const structure before_ifd0 = check_in(head(cr2.data, cr2.ifd0_at));
	EXPECT_EQ(before_ifd0.result, verdict::truncated) << before_ifd0.detail;
	EXPECT_FALSE(before_ifd0.sound_start);
	// Cut in its raw data, it ends where the file does.
	const structure in_raw = check_in(head(cr2.data, cr2.raw_at + 10));
	EXPECT_EQ(in_raw.result, verdict::truncated);
	EXPECT_TRUE(in_raw.sound_start);
	EXPECT_EQ(in_raw.end, static_cast<std::int64_t>(cr2.raw_at + 10));
	// An IFD after IFD0 that claims more entries than any camera writes.
	for (const std::uint16_t count : {std::uint16_t{1000}, std::uint16_t{1001}}) {
		SCOPED_TRACE(count);
		tiff_builder t;
		std::vector<ifd_entry> many(count, {image_width, short_, 1, 1});
		const std::uint32_t exif = t.add_ifd(many);
		t.set_ifd0(t.add_ifd({{image_width, short_, 1, 1}, {exif_ifd, long_, 1, exif}}));
		const structure st = check_in(t.out);
		EXPECT_EQ(st.result, count > 1000 ? verdict::damaged : verdict::whole) << st.detail;
		EXPECT_TRUE(st.sound_start);
	}
}

TEST(TiffBoundaries, AJpegAnIfdPointsToMustBeginAsOne)
{
	using namespace tiff;
	// A CR2 head glued before other bytes: IFD1's thumbnail lands in them.
	const cr2_file cr2 = make_cr2();
	ASSERT_EQ(check_in(cr2.data).result, verdict::whole);
	bytes glued = head(cr2.data, cr2.thumbnail_at);
	const bytes other = filler(cr2.data.size() - cr2.thumbnail_at, 8);
	glued.insert(glued.end(), other.begin(), other.end());
	const structure st = check_in(glued);
	EXPECT_EQ(st.result, verdict::damaged);
	EXPECT_EQ(st.detail,
	          "IFD1's JPEG at " + std::to_string(cr2.thumbnail_at) + " is not a JPEG");
	EXPECT_TRUE(st.sound_start);
	// A block too short for any JPEG holds no picture to check; one of 100 bytes does.
	for (const std::uint32_t length : {99u, 100u}) {
		SCOPED_TRACE(length);
		tiff_builder t;
		const std::uint32_t at = t.append(filler(length, 6));
		t.set_ifd0(t.add_ifd({{0x0201, long_, 1, at}, {0x0202, long_, 1, length}}));
		EXPECT_EQ(check_in(t.out).result, length < 100 ? verdict::whole : verdict::damaged);
	}
	// Compression 6 (old-style JPEG) keeps a JPEG in each strip in a CR2 alone: other
	// TIFFs may keep only its data there.
	for (const bool is_cr2 : {false, true}) {
		SCOPED_TRACE(is_cr2 ? "CR2" : "TIFF");
		tiff_builder t;
		t.out = {'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0};
		if (!is_cr2)
			t.out[8] = 'X';
		const std::uint32_t at = t.append(filler(200, 7));
		const std::uint32_t ifd0 = t.add_ifd({{0x0103, short_, 1, 6},
		                                      {strip_offsets, long_, 1, at},
		                                      {strip_byte_counts, long_, 1, 200}});
		t.set_ifd0(ifd0);
		t.put32(12, ifd0); // the raw IFD
		const structure six = check_in(t.out);
		EXPECT_EQ(six.format, is_cr2 ? "CR2" : "TIFF");
		EXPECT_EQ(six.result, is_cr2 ? verdict::damaged : verdict::whole) << six.detail;
	}
	// Strips of compression 7: the first and the last are each a JPEG.
	bytes jpeg = filler(200, 3);
	jpeg[0] = 0xFF;
	jpeg[1] = 0xD8;
	const bytes not_jpeg = filler(200, 4);
	for (const bool last_broken : {false, true}) {
		SCOPED_TRACE(last_broken);
		tiff_builder t;
		const std::uint32_t a = t.append(jpeg);
		const std::uint32_t b = t.append(last_broken ? not_jpeg : jpeg);
		const std::uint32_t offsets = t.append(bytes(8));
		const std::uint32_t lengths = t.append(bytes(8));
		t.put32(offsets, a);
		t.put32(offsets + 4, b);
		t.put32(lengths, 200);
		t.put32(lengths + 4, 200);
		t.set_ifd0(t.add_ifd({{0x0103, short_, 1, 7}, // compression: JPEG
		                      {strip_offsets, long_, 2, offsets},
		                      {strip_byte_counts, long_, 2, lengths}}));
		EXPECT_EQ(check_in(t.out).result, last_broken ? verdict::damaged : verdict::whole)
		    << check_in(t.out).detail;
	}
}

} // namespace
