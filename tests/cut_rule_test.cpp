// The boundaries of the rule that chooses the cut: how far the search reaches and how
// many starts it weighs, when a whole structure is only a part of the file, where a
// whole structure's span ends, and when the bytes after its end are reported.
#include "decide.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

cut_choice choose(const bytes &data, const std::string &ext)
{
	return choose_cut(memory_source(data.data(), data.size()), ext, false);
}

file_record judged(const bytes &data, const std::string &ext)
{
	const cut_choice c = choose(data, ext);
	return judge(c, c.start, static_cast<std::int64_t>(data.size()));
}

bytes join(std::initializer_list<bytes> parts)
{
	bytes all;
	for (const bytes &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

class CutRule : public ::testing::Test {
      protected:
	void SetUp() override
	{
		dir = samples_dir();
		SKIP_UNLESS(!dir.empty(), "the sample files (../shared/fixtures) are absent");
		jpeg = read_file(dir / "Canon.jpg");
		cr2 = read_file(dir / "CanonRaw.cr2");
	}
	fs::path dir;
	bytes jpeg; // 2,697 bytes, whole
	bytes cr2;
};

} // namespace

TEST_F(CutRule, TheSearchReachesItsFirst64MiB)
{
	for (const std::int64_t at : {start_reach - 1, start_reach}) {
		SCOPED_TRACE(at);
		const bytes data = join({repeated(0, static_cast<std::size_t>(at)), jpeg});
		const cut_choice c = choose(data, "jpg");
		EXPECT_EQ(c.cut, at < start_reach ? at : 0);
		EXPECT_EQ(c.how, at < start_reach ? cut_reason::found : cut_reason::not_recognised);
	}
}

TEST_F(CutRule, TheSearchWeighsAtMost64Starts)
{
	// Each bare TIFF header with an IFD0 whose one entry's data lies past the end is a
	// start, cut short, that the search weighs.
	const bytes fake = text(std::string("II*\x00\x08\x00\x00\x00\x01\x00"
	                                    "\x00\x01\x04\x00\x00\x01\x00\x00\xF0\xFF\xFF\x7F"
	                                    "\x00\x00\x00\x00",
	                                    26));
	for (const int fakes : {start_candidates - 1, start_candidates}) {
		SCOPED_TRACE(fakes);
		bytes data = repeated(0, 1); // the search begins after the file's first byte
		for (int i = 0; i < fakes; ++i)
			data = join({data, fake});
		const auto at = static_cast<std::int64_t>(data.size());
		data = join({data, jpeg});
		EXPECT_EQ(choose(data, "jpg").cut, fakes < start_candidates ? at : 0);
	}
}

TEST_F(CutRule, SignaturesThatStartNoStructureAreNotWeighed)
{
	// A recording's samples hold the bytes FF D8 FF here and there: each is checked as a
	// JPEG and is none, and the photo after many of them is still found.
	const bytes noise = join({text("\xFF\xD8\xFF"), repeated(0x11, 61)});
	for (const int noises : {start_candidates * 4, start_looks - 1, start_looks}) {
		SCOPED_TRACE(noises);
		bytes data = repeated(0, 1);
		for (int i = 0; i < noises; ++i)
			data = join({data, noise});
		const auto at = static_cast<std::int64_t>(data.size());
		data = join({data, jpeg});
		EXPECT_EQ(choose(data, "jpg").cut, noises < start_looks ? at : 0);
	}
}

TEST_F(CutRule, AWholeStructureWithMuchAfterItIsOnlyAPart)
{
	// A whole JPEG behind 100 bytes of garbage, and zeros after it: 16 KiB or more after
	// it, and more than three times its own size, make it a part of the file, not its
	// start (a thumbnail whose photo lost its start).
	const bytes big = read_file(dir / "ExifTool.jpg");
	const std::int64_t big_end = check_start(memory_source(big.data(), big.size()), 0).end;
	const auto big_trailer = static_cast<std::int64_t>(big.size()) - big_end;
	const struct {
		const char *what;
		const bytes *file;
		std::int64_t zeros;
		bool part;
	} cases[] = {
	    {"a small JPEG, 16 KiB less one after it", &jpeg, small_part_after - 1, false},
	    {"a small JPEG, 16 KiB after it", &jpeg, small_part_after, true},
	    {"a JPEG, three times its size after it", &big, 3 * big_end - big_trailer, false},
	    {"a JPEG, one more byte after it", &big, 3 * big_end - big_trailer + 1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const bytes data = join(
		    {repeated(0, 100), *c.file, repeated(0, static_cast<std::size_t>(c.zeros))});
		const file_record j = judged(data, "jpg");
		EXPECT_EQ(j.cut, c.part ? 0 : 100);
		EXPECT_EQ(verdict_name(j.result), std::string(c.part ? "damaged" : "whole"))
		    << j.detail;
		EXPECT_EQ(j.detail.find("only a part of it") != std::string::npos, c.part)
		    << j.detail;
	}
}

TEST_F(CutRule, AStartRightAtAWholeStructuresEndIsWeighed)
{
	// Two copies of a JPEG behind garbage: the second begins where the first ends, and
	// explains the file to its end.
	const bytes data = join({repeated(0, 100), jpeg, jpeg});
	EXPECT_EQ(choose(data, "jpg").cut, 100 + static_cast<std::int64_t>(jpeg.size()));
	// A file that begins with the first is left as it is.
	EXPECT_EQ(choose(join({jpeg, jpeg}), "jpg").cut, 0);
}

TEST_F(CutRule, BytesAfterTheEndAreReportedFrom4KiB)
{
	for (const std::int64_t after : {past_end_noted - 1, past_end_noted}) {
		SCOPED_TRACE(after);
		const bytes data = join({cr2, repeated(0, static_cast<std::size_t>(after))});
		const file_record j = judged(data, "cr2");
		const std::int64_t end = check_start(memory_source(cr2.data(), cr2.size()), 0).end;
		const std::int64_t expected =
		    after + static_cast<std::int64_t>(cr2.size()) - end >= past_end_noted
		        ? after + static_cast<std::int64_t>(cr2.size()) - end
		        : 0;
		EXPECT_EQ(j.past_end, expected);
		EXPECT_EQ(j.detail.find("bytes after its end") != std::string::npos, expected > 0)
		    << j.detail;
		EXPECT_EQ(verdict_name(j.result), std::string("whole"));
	}
}

TEST_F(CutRule, DetailsAreSentencesJoinedBySemicolons)
{
	// A broken JPEG start named .jpg: what its check says, then that it was copied as it
	// is, never run together.
	const bytes broken = join({bytes(jpeg.begin(), jpeg.begin() + 20), repeated(0, 3000)});
	const file_record j = judged(broken, "jpg");
	EXPECT_EQ(verdict_name(j.result), std::string("damaged"));
	const std::string opening = "the JPEG's segments break off at byte ";
	const std::string closing = "; copied as it is";
	EXPECT_EQ(j.detail.compare(0, opening.size(), opening), 0) << j.detail;
	ASSERT_GT(j.detail.size(), closing.size());
	EXPECT_EQ(j.detail.substr(j.detail.size() - closing.size()), closing) << j.detail;
}

TEST_F(CutRule, TheFirstMarkerIsReportedWhereTheFileIsKept)
{
	// A CR2 begins with its marker; a JPEG holds its first one in its Exif block.
	EXPECT_EQ(choose(cr2, "cr2").first, 0);
	EXPECT_EQ(choose(jpeg, "jpg").first, 12);
	EXPECT_EQ(choose(join({text("x"), cr2}), "cr2").first, 1);
	// A marker in the file's last four bytes is met.
	EXPECT_EQ(choose(join({repeated(0, 101), text("II*\0")}), "jpg").first, 101);
	// "I*" after another byte is no marker; the search ends at the JPEG, which explains
	// the file to its end, before the marker in its Exif block.
	EXPECT_EQ(choose(join({text("xI*"), jpeg}), "jpg").first, -1);
	// An unsound "II*" at the file's start, then a CR2: the first marker is at 0.
	EXPECT_EQ(choose(join({text("II*\xFF\xFF\xFF\xFF\x7F"), cr2}), "cr2").first, 0);
}

TEST_F(CutRule, TheFirstMarkerRuleLooksAtTheLastFourBytes)
{
	// As cr2trim: a marker whose four bytes end the file is a cut; one in its last three
	// bytes is not looked at.
	const bytes at_end = join({repeated(0, 10), text("II*\0")});
	EXPECT_EQ(choose_cut(memory_source(at_end.data(), at_end.size()), "cr2", true).cut, 10);
	const bytes too_late = join({repeated(0, 10), text("II*")});
	const cut_choice none =
	    choose_cut(memory_source(too_late.data(), too_late.size()), "cr2", true);
	EXPECT_EQ(none.cut, 0);
	EXPECT_EQ(none.first, -1);
	// The first marker is the cut where it is the file's first byte, whatever follows.
	const bytes two = join({cr2, cr2});
	EXPECT_EQ(choose_cut(memory_source(two.data(), two.size()), "cr2", true).cut, 0);
}

TEST_F(CutRule, TheDetailSaysWhereTheFileBeganWhereTheFirstMarkerWasNoStart)
{
	// A CR2's head before a JPEG: its marker at 0 is not where the file begins.
	const bytes data = join({bytes(cr2.begin(), cr2.begin() + 4096), jpeg});
	const file_record j = judged(data, "jpg");
	EXPECT_EQ(j.cut, 4096);
	EXPECT_EQ(j.detail.rfind("the first marker (0) is no start, the file begins at 4096; ", 0),
	          0u)
	    << j.detail;
}

TEST_F(CutRule, TheDetailNamesNoFirstMarkerThatIsTheStart)
{
	// Zeros, then a CR2: its own marker is the first, and where the file begins.
	const file_record j = judged(join({repeated(0, 1000), cr2}), "cr2");
	EXPECT_EQ(j.cut, 1000);
	EXPECT_EQ(j.first, 1000);
	EXPECT_EQ(j.detail.find("is no start"), std::string::npos) << j.detail;
}

TEST_F(CutRule, TheDetailSaysWhereTheOnlyPartLies)
{
	// A camera JPEG whose start is lost, named for nothing: its thumbnail is only a part
	// of it, and the detail says where it lies and what it is.
	const bytes big = read_file(dir / "ExifTool.jpg");
	const bytes data =
	    join({repeated(0, 10), text("Exif\0\0"), bytes(big.begin() + 12, big.end())});
	EXPECT_EQ(judged(data, "dat").detail,
	          "the file's own start is lost: copied as it is; a whole JPEG (45x60) of "
	          "1555 bytes at 884 is only a part of it");
}
