// What cr2trim-batch says of a mix of files, end to end: each verdict's words fit the
// kind of file and its preview, the counts, files too small, and a run again over the
// same folder.
#include <algorithm>

#include "support.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The lines of text from the one that begins with head, up to the next line that does
// not begin with two spaces.
std::string section(const std::string &text, const std::string &head)
{
	std::size_t at = text.find(head);
	if (at == std::string::npos)
		return "";
	std::size_t end = text.find('\n', at);
	while (end != std::string::npos && text.compare(end + 1, 2, "  ") == 0)
		end = text.find('\n', end + 1);
	return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// The line of text that begins with head, with its line end; "" where there is none.
std::string line_of(const std::string &text, const std::string &head)
{
	const std::size_t at = text.compare(0, head.size(), head) == 0 ? 0 : text.find("\n" + head);
	if (at == std::string::npos)
		return "";
	const std::size_t begin = at == 0 ? 0 : at + 1;
	return text.substr(begin, text.find('\n', begin) + 1 - begin);
}

class BatchWords : public ScratchTest {
      protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		src = dir / "recovered";
		fs::copy(CR2TRIM_EXAMPLES, src, fs::copy_options::recursive);
		// A camera JPEG cut short, and files of 0, 2 and 3 bytes.
		const bytes jpeg = read_file(src / "recup_dir.2/f0005.jpg");
		write_file(
		    src / "recup_dir.2/cut.jpg",
		    bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3)));
		write_file(src / "empty.jpg", {});
		write_file(src / "two.jpg", text("ab"));
		write_file(src / "three.jpg", text("abc"));
	}

	run_result batch(std::vector<std::string> options, const std::string &target) const
	{
		options.insert(options.end(), {src.string(), (dir / target).string()});
		run_options opts;
		opts.program = CR2TRIM_BATCH;
		return run_cr2trim(options, opts);
	}

	fs::path src;
};

const char raw_saved[] = "  truncated cut short by the recovery: the raw data is incomplete; the "
                         "JPEG it carries, saved beside it as a .preview.jpg, is often whole\n";
const char photo_cut[] = "  truncated cut short by the recovery: part of the picture is missing, "
                         "and a viewer shows what is there; try another copy of the file\n";
const char unknown[] = "  unknown   no known format starts in it: copied as it is\n";

} // namespace

TEST_F(BatchWords, EachVerdictIsToldInTheWordsOfItsKind)
{
	const run_result r = batch({"--previews", "--report", (dir / "r.csv").string()}, "fixed");
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(section(r.out, "What to do:"),
	          std::string("What to do:\n") + raw_saved + photo_cut + unknown)
	    << r.out;
	// Without --previews, the raw's JPEG is not beside it: the words say how to get it.
	const run_result plain = batch({}, "plain");
	ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
	EXPECT_EQ(section(plain.out, "What to do:"),
	          std::string("What to do:\n") +
	              "  truncated cut short by the recovery: the raw data is incomplete; the JPEG "
	              "it carries is often whole (--previews saves it)\n" +
	              photo_cut + unknown)
	    << plain.out;
}

// "already clean" is only the whole files that began where they should; the JPEG cut
// short is no cleaner for beginning right. Files of 0 and 2 bytes are too small; one of
// 3 bytes is looked at, and holds nothing known.
TEST_F(BatchWords, CountsEachFileUnderWhatHappened)
{
	const run_result r = batch({"--previews"}, "fixed");
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(section(r.out, "  cut "), "  cut                    4\n"
	                                    "  already clean          1\n"
	                                    "  truncated, not cut     1\n"
	                                    "  not recognised, copied 2\n"
	                                    "  empty or too small     2\n"
	                                    "  skipped, target exists 0\n"
	                                    "  failed                 0\n")
	    << r.out;
	EXPECT_EQ(line_of(r.out, "Verdicts:"),
	          "Verdicts: 4 whole, 2 truncated, 0 damaged, 2 not recognised\n");
	EXPECT_TRUE(has(r.out, "  unknown   three.jpg: no JPEG start in it: copied as it is\n"))
	    << r.out;
	EXPECT_FALSE(has(r.out, "two.jpg")) << r.out;
	EXPECT_FALSE(has(r.out, "empty.jpg")) << r.out;
}

// A run again over the same folder, its targets there and its rows in the report, says
// what the first said of each file: no file too small among those that need attention,
// none without its reason, the same verdicts, formats and words.
TEST_F(BatchWords, ARunAgainKeepsWhatTheFirstSaid)
{
	const std::vector<std::string> options = {"--previews", "--report",
	                                          (dir / "r.csv").string()};
	const run_result first = batch(options, "fixed");
	ASSERT_EQ(first.status, 0) << first.out << first.err;
	const run_result again = batch(options, "fixed");
	ASSERT_EQ(again.status, 0) << again.out << again.err;
	EXPECT_TRUE(has(again.out, "  skipped, target exists 10\n")) << again.out;
	for (const char *head : {"Formats:", "Verdicts:", "Need attention", "What to do:"})
		EXPECT_EQ(section(again.out, head), section(first.out, head)) << head << "\n"
		                                                              << again.out;
	EXPECT_FALSE(has(again.out, ": \n")) << again.out;
}

// A video cut short is told as a video, a photo's as a photo, and neither of raw data
// or previews.
TEST_F(BatchWords, AVideoCutShort)
{
	const fs::path samples = samples_dir();
	SKIP_UNLESS(!samples.empty(), "the real samples (../shared/fixtures) are absent");
	const bytes mov = read_file(samples / "QuickTime.mov");
	write_file(src / "recup_dir.3/clip.mov", bytes(mov.begin(), mov.begin() + 2000));
	const run_result r = batch({"--previews"}, "fixed");
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(section(r.out, "What to do:"),
	          std::string("What to do:\n") + raw_saved + photo_cut +
	              "  truncated cut short by the recovery: the video is incomplete and may not "
	              "play; try another copy of the file\n" +
	              unknown)
	    << r.out;
}
