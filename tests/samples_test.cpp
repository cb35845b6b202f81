// The real sample files with garbage put in front: the repair gives back the original,
// and outside raw readers see in it what they see in the original.
#include "check.h"
#include "messages.h"
#include "support.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

// Tests built on this fixture read the originals from `samples` and write everything they make
// into the scratch directory `dir`.
class Samples : public ScratchTest {
      protected:
	void SetUp() override
	{
		// The base class sets up first, since the test bodies depend on `dir`.
		ScratchTest::SetUp();
		samples = samples_dir();
		// An empty path stands for absent samples; skipping during SetUp keeps the test body from
		// running against files that are not there.
		SKIP_UNLESS(!samples.empty(), "the sample files (../shared/fixtures) are absent");
	}
	fs::path samples;
};

struct garbage {
	const char *what;
	bytes data;
};

// No entry may hold the marker "II*": the scan stops at the first one, so a marker inside the
// garbage would move the cut ahead of the original. The constant fills cannot contain it, and the
// random bytes have it removed.
std::vector<garbage> kinds_of_garbage()
{
	return {
	    {"100 zeros", repeated(0x00, 100)},
	    {"4096 zeros", repeated(0x00, 4096)},
	    {"a sector of 0xFF", repeated(0xFF, 512)},
	    {"random bytes without a marker", without_marker(random_bytes(3000, 11))},
	};
}

TEST_F(Samples, LittleEndianSamplesComeBackWhole)
{
	for (const char *name : {"CanonRaw.cr2", "Nikon.nef"}) {
		const bytes original = read_file(samples / name);
		// Guards the comparison below: an empty or stub sample would come back unchanged and prove
		// little.
		ASSERT_GT(original.size(), 1000u) << name;
		for (const auto &g : kinds_of_garbage()) {
			SCOPED_TRACE(std::string(name) + " after " + g.what);
			write_file(dir / "in", concat(g.data, original));
			const run_result r =
			    run_cr2trim({(dir / "in").string(), (dir / "out").string()});
			EXPECT_EQ(r.status, 0);
			// The reported offset must equal the length of the garbage, so 4096 zeros in front
			// must be reported as 4096.
			EXPECT_EQ(r.out, text_of::r2(static_cast<std::int64_t>(g.data.size())) +
			                     text_of::a1);
			EXPECT_EQ(read_file(dir / "out"), original);
		}
	}
}

TEST_F(Samples, StrayMarkerInGarbageWins)
{
	const bytes original = read_file(samples / "CanonRaw.cr2");
	// The marker stands at index 7, after "rubbish", so exactly those 7 bytes go and "II*rubbish"
	// stays in front of the original.
	write_file(dir / "in", concat(text("rubbishII*rubbish"), original));
	const run_result r = run_cr2trim({(dir / "in").string(), (dir / "out").string()});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dir / "out"), concat(text("II*rubbish"), original));
	// Running it again strips nothing more: the stray marker now leads the file.
	EXPECT_EQ(run_cr2trim({(dir / "out").string(), (dir / "again").string()}).out, text_of::r1);
}

TEST_F(Samples, BigEndianFilesAreCopiedOrCutAtAStrayMarker)
{
	// Neither is recognised by its own header; the DNG holds a stray "II*" at 12022.
	const struct {
		const char *name;
		// Where the output must begin in the source. The scan answers 0 when it finds no marker,
		// so 0 here expects a full copy.
		std::size_t offset;
	} rows[] = {{"ExifTool.tif", 0}, {"DNG.dng", 12022}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		const bytes original = read_file(samples / row.name);
		const run_result r =
		    run_cr2trim({(samples / row.name).string(), (dir / "out").string()});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(dir / "out"),
		          bytes(original.begin() + static_cast<long>(row.offset), original.end()));
	}
}

// Makes the path a single literal shell word, spaces included; the path itself must contain no
// single quote.
std::string quoted(const fs::path &p)
{
	return "'" + p.string() + "'";
}

TEST_F(Samples, ExiftoolReadsTheRepairedFileAsTheOriginal)
{
	SKIP_UNLESS(have_program("exiftool"), "exiftool is not installed");
	const fs::path original = samples / "CanonRaw.cr2";
	write_file(dir / "in", concat(repeated(0, 4096), read_file(original)));
	ASSERT_EQ(run_cr2trim({(dir / "in").string(), (dir / "out").string()}).status, 0);
	// Dropping stderr leaves only the printed value, which lets the result be compared with
	// exactly "OK\n".
	const auto validate = [](const fs::path &p) {
		return run_shell("exiftool -validate -s3 " + quoted(p) + " 2>/dev/null").out;
	};
	EXPECT_EQ(validate(original), "OK\n");
	EXPECT_NE(validate(dir / "in"), "OK\n") << "the damage must show before the repair";
	EXPECT_EQ(validate(dir / "out"), "OK\n");
}

TEST_F(Samples, DcrawReadsTheRepairedFileAsTheOriginal)
{
	SKIP_UNLESS(have_program("dcraw"), "dcraw is not installed");
	const auto identify = [](const fs::path &p) {
		return run_shell("dcraw -i " + quoted(p) + " 2>&1").status;
	};
	// The CR2 is judged by the camera name in the verbose listing, the NEF by the exit status
	// alone.
	const auto camera = [](const fs::path &p) {
		const std::string out = run_shell("dcraw -i -v " + quoted(p) + " 2>&1").out;
		return out.find("Camera: Canon EOS 350D DIGITAL") != std::string::npos;
	};
	write_file(dir / "nef", concat(repeated(0xFF, 512), read_file(samples / "Nikon.nef")));
	write_file(dir / "cr2", concat(repeated(0x00, 4096), read_file(samples / "CanonRaw.cr2")));
	ASSERT_EQ(identify(dir / "nef"), 1) << "the damage must show before the repair";
	ASSERT_FALSE(camera(dir / "cr2"));
	ASSERT_EQ(run_cr2trim({(dir / "nef").string(), (dir / "nef-fixed").string()}).status, 0);
	ASSERT_EQ(run_cr2trim({(dir / "cr2").string(), (dir / "cr2-fixed").string()}).status, 0);
	EXPECT_EQ(identify(dir / "nef-fixed"), 0);
	EXPECT_EQ(identify(dir / "nef-fixed"), identify(samples / "Nikon.nef"));
	EXPECT_TRUE(camera(dir / "cr2-fixed"));
	EXPECT_TRUE(camera(samples / "CanonRaw.cr2"));
}

structure check_bytes(const bytes &data)
{
	std::FILE *f = stream_of(data);
	structure s = check_structure(f, 0, static_cast<std::int64_t>(data.size()));
	std::fclose(f);
	return s;
}

// The clamp keeps the end iterator inside data: asking for more bytes than there are returns all
// of them.
bytes first_bytes(const bytes &data, std::size_t n)
{
	return bytes(data.begin(), data.begin() + static_cast<long>(std::min(n, data.size())));
}

class CheckOracle : public ScratchTest {};

// No verdict is written down per file. Each input goes to both the check and exiftool, and the
// test fails where the two disagree.
TEST_F(CheckOracle, ExiftoolAgreesOnWholeAndTruncated)
{
	SKIP_UNLESS(have_program("exiftool"), "exiftool is not installed");
	const fs::path samples = samples_dir();
	SKIP_UNLESS(!samples.empty(), "the sample files (../shared/fixtures) are absent");
	const bytes cr2 = read_file(samples / "CanonRaw.cr2");
	const bytes nef = read_file(samples / "Nikon.nef");
	std::vector<bytes> files = {cr2,
	                            nef,
	                            read_file(samples / "DNG.dng"),
	                            read_file(samples / "ExifTool.tif"),
	                            make_cr2().data,
	                            make_nef().data};
	for (const std::size_t n : {8700U, 8650U, 4000U, 1000U, 200U})
		files.push_back(first_bytes(cr2, n)); // cppcheck-suppress useStlAlgorithm
	files.push_back(first_bytes(nef, 3000));
	// One byte short is the smallest possible cut. make_cr2 runs twice here, so both calls must
	// build the same bytes for exactly one to be missing.
	files.push_back(first_bytes(make_cr2().data, make_cr2().data.size() - 1));
	files.push_back(first_bytes(make_nef().data, make_nef().raw_at + 10));
	const std::string path = (dir / "oracle.tif").string();
	for (std::size_t i = 0; i < files.size(); ++i) {
		const structure s = check_bytes(files[i]);
		write_file(path, files[i]);
		// Duplicate messages and stderr are kept, so the searches below see everything exiftool
		// says.
		const std::string said =
		    run_shell("exiftool -validate -warning -error -a -s3 '" + path + "' 2>&1").out;
		SCOPED_TRACE("file " + std::to_string(i) + " (" + verdict_name(s.result) +
		             "): " + said);
		const bool past_end = said.find("past end of file") != std::string::npos;
		// Other warnings are tolerated on a whole file; only a past-end message or an "Error"
		// contradicts the verdict. Any verdict besides whole and truncated fails in the other
		// branch.
		if (s.result == verdict::whole) {
			EXPECT_FALSE(past_end);
			EXPECT_EQ(said.find("Error"), std::string::npos);
		} else {
			EXPECT_EQ(s.result, verdict::truncated);
			EXPECT_TRUE(past_end);
		}
	}
}

} // namespace
