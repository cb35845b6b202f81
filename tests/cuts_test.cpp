// Where a file is cut and what it is called, for the table of cases in cases/cuts.tsv:
// by the library itself, with and without the decoder, and by the folder program, whose
// repaired bytes must be the case's bytes from the cut on.
#include <sstream>

#include "cases.h"
#include "decide.h"
#include "decode.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

const fs::path table = fs::path(CR2TRIM_TESTS_DIR) / "cases" / "cuts.tsv";

// The report's words for what the library makes of data named with ext.
std::string verdict_of(const bytes &data, const std::string &ext, bool decode, std::int64_t *cut)
{
	const byte_source src = memory_source(data.data(), data.size());
	cut_choice c = choose_cut(src, ext, false);
	refine_jpeg_verdict(&c.start, src, c.cut, decode);
	*cut = c.cut;
	return verdict_name(judge(c, c.start, src.size).result);
}

// The file name a case is written under: its line in the table, and its extension.
std::string file_name(std::size_t i, const cut_case &c)
{
	return "case" + std::to_string(i) + (c.ext.empty() ? "" : "." + c.ext);
}

class Cuts : public ScratchTest {
      protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		cases = read_cut_cases(table);
		samples = samples_dir();
	}
	std::vector<cut_case> cases;
	fs::path samples;
};

} // namespace

TEST_F(Cuts, TheLibraryCutsAndJudgesEachCase)
{
	SKIP_UNLESS(!samples.empty(), "the real samples are not here");
	for (const cut_case &c : cases) {
		SCOPED_TRACE(c.name + " (." + c.ext + ")");
		bytes data;
		ASSERT_TRUE(build_recipe(c.recipe, samples, &data)) << c.recipe;
		std::int64_t cut = -1;
		EXPECT_EQ(verdict_of(data, c.ext, can_decode_jpeg(), &cut), c.verdict);
		EXPECT_EQ(cut, c.cut);
		// The decoder finds broken image data, never a cut or a file cut short.
		const std::string plain = verdict_of(data, c.ext, false, &cut);
		EXPECT_EQ(cut, c.cut);
		if (c.verdict != "damaged") {
			EXPECT_TRUE(plain == c.verdict ||
			            (c.verdict == "truncated" && plain == "whole"))
			    << plain;
		}
	}
}

TEST_F(Cuts, TheFolderProgramWritesEachCaseFromItsCut)
{
	SKIP_UNLESS(!samples.empty(), "the real samples are not here");
	const fs::path src = dir / "recovered";
	fs::create_directories(src);
	std::vector<bytes> built;
	for (std::size_t i = 0; i < cases.size(); ++i) {
		built.emplace_back();
		ASSERT_TRUE(build_recipe(cases[i].recipe, samples, &built.back()));
		write_file(src / file_name(i, cases[i]), built.back());
	}
	const run_result r = run_shell(std::string(CR2TRIM_BATCH) + " -q --no-sync --report '" +
	                               (dir / "report.csv").string() + "' '" + src.string() +
	                               "' '" + (dir / "fixed").string() + "'");
	ASSERT_EQ(r.status, 0) << r.out;
	report_rows rows = read_report(dir / "report.csv", src);
	for (std::size_t i = 0; i < cases.size(); ++i) {
		const cut_case &c = cases[i];
		SCOPED_TRACE(c.name + " (." + c.ext + ")");
		const std::string name = file_name(i, c);
		EXPECT_EQ(rows[name]["verdict"], c.verdict);
		EXPECT_EQ(rows[name]["offset_cut"], std::to_string(c.cut));
		// A file cut by even one byte is "cut"; one left as it is never is.
		EXPECT_EQ(rows[name]["outcome"] == "cut", c.cut > 0) << rows[name]["outcome"];
		const bytes &d = built[i];
		const auto from = static_cast<long>(
		    std::min<std::size_t>(static_cast<std::size_t>(c.cut), d.size()));
		EXPECT_TRUE(read_file(dir / "fixed" / name) == bytes(d.begin() + from, d.end()));
	}
}
