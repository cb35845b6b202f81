// cr2trim-batch end to end, its report and a run again: targets that exist, a resumed
// run that reads no source it has done, the report as a file of its own, the rows of a
// killed run, an earlier report read back by its columns' names, and a second run into
// the same target at once.
#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "earlier_report.h"
#include "report.h"
#include "support_batch.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Batch, ExistingTargetsAreLeftAloneUnlessOverwriting)
{
	put("a.cr2", concat(repeated(0, 100), whole_cr2));
	put("b.cr2", concat(repeated(0, 200), whole_cr2));
	fs::create_directories(dst);
	write_file(dst / "a.cr2", text("an earlier result"));
	run_result r = repair();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dst / "a.cr2"), text("an earlier result"));
	EXPECT_EQ(read_file(dst / "b.cr2"), whole_cr2);
	EXPECT_EQ(report().at("a.cr2").at("outcome"), "exists");
	r = repair({"--overwrite"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dst / "a.cr2"), whole_cr2);
}

TEST_F(Batch, AResumedRunReadsNoSourceWhoseTargetExists)
{
	put("a.cr2", concat(repeated(0, 100), whole_cr2));
	put("b/c.cr2", whole_cr2);
	ASSERT_EQ(repair().status, 0);
	// No read would succeed (and no report is read back, as it would fail too).
	const run_result again =
	    batch({src.string(), dst.string()}, with_faults({"FAULT_READ_AT=0"}));
	EXPECT_EQ(again.status, 0) << again.out;
	EXPECT_NE(again.out.find("skipped, target exists 2"), std::string::npos) << again.out;
}

TEST_F(Batch, TheReportIsAFileOfItsOwn)
{
	put("a.cr2", concat(repeated(0, 100), whole_cr2));
	const bytes a = read_file(src / "a.cr2");
	const auto refused = [&](const fs::path &report, const char *what) {
		SCOPED_TRACE(what);
		const run_result r =
		    batch({"--report", report.string(), src.string(), dst.string()});
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find("put it elsewhere"), std::string::npos) << r.err;
		EXPECT_EQ(read_file(src / "a.cr2"), a);
	};
	// Another name of a source, before anything is written.
	fs::create_hard_link(src / "a.cr2", dir / "link.csv");
	refused(dir / "link.csv", "a hard link to a source");
	EXPECT_FALSE(fs::exists(dst));
	refused(dst / "a.cr2", "a target's path");
	refused(dst / "A.CR2", "a target's path in another case");
	write_file(dir / "notes.csv", text("my own notes\r\n"));
	refused(dir / "notes.csv", "a file that is not a report");
	EXPECT_EQ(read_file(dir / "notes.csv"), text("my own notes\r\n"));
	ASSERT_EQ(repair().status, 0);
	const bytes target = read_file(dst / "a.cr2");
	fs::create_hard_link(dst / "a.cr2", dir / "target.csv");
	refused(dir / "target.csv", "an existing target");
	EXPECT_EQ(read_file(dst / "a.cr2"), target);
	if (geteuid() == 0) {
		// The source folder again, through a bind mount.
		fs::create_directories(dir / "bound");
		ASSERT_EQ(mount(src.c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr),
		          0);
		mounts.push_back(dir / "bound");
		refused(dir / "bound" / "a.cr2", "a source through a bind mount");
	}
}

TEST_F(Batch, AKilledRunKeepsItsRowsAndAResumedRunTheEarlierOnes)
{
	for (int i = 0; i < 3; ++i)
		put("f" + std::to_string(i) + ".cr2", concat(repeated(0, 50), whole_cr2));
	put("f3-big.cr2", concat(repeated(0, 50), make_cr2(1000, 100, 4 << 20).data));
	// Killed (as by kill -9) while the big file is read, the small ones done (and,
	// without the shared flush, each in place as soon as it is).
	const run_result killed =
	    repair({"--no-sync"}, with_faults({"FAULT_SIGNAL_DELAY_MS=300",
	                                       "FAULT_SIGNAL_AT=2000000", "FAULT_SIGNAL=9"}));
	EXPECT_EQ(killed.signal, SIGKILL);
	EXPECT_FALSE(fs::exists(dir / "report.csv"));
	fs::path partial;
	for (const auto &e : fs::directory_iterator(dir))
		if (e.path().filename().string().rfind("report.csv.", 0) == 0)
			partial = e.path();
	ASSERT_FALSE(partial.empty()) << "no partial report";
	const bytes rows = read_file(partial);
	const std::string text_rows(rows.begin(), rows.end());
	EXPECT_EQ(text_rows.rfind("source,target,", 0), 0U);
	EXPECT_NE(text_rows.find("/f0.cr2,"), std::string::npos) << text_rows;
	// The next run says where those rows are, and finishes.
	const run_result next = repair();
	EXPECT_EQ(next.status, 0) << next.err;
	EXPECT_NE(next.err.find("cut off; the report rows it made are in " + partial.string()),
	          std::string::npos)
	    << next.err;
	EXPECT_FALSE(fs::exists(partial)) << "its rows are in the report now";
	// A run that finds every target done keeps each file's row of the run before.
	const run_result again = repair();
	EXPECT_EQ(again.status, 0);
	// Its summary, too, counts their verdicts.
	EXPECT_NE(again.out.find("Verdicts: 4 whole"), std::string::npos) << again.out;
	const report_rows report_again = report();
	ASSERT_EQ(report_again.size(), 4U);
	for (const auto &[rel, row] : report_again) {
		EXPECT_EQ(row.at("outcome"), "cut") << rel << ": the row of the run that cut it";
		EXPECT_EQ(row.at("verdict"), "whole") << rel;
	}
}

TEST(EarlierReport, RowsAreReadByTheNamesOfTheirColumns)
{
	file_record e;
	e.size = 5000;
	e.what = outcome::cut;
	e.checked = true;
	e.result = verdict::truncated;
	e.format = "NEF (big-endian)";
	e.plain_format = "NEF";
	e.detail = "ends early, at \"strip 3\", of 4";
	const std::string ours = report_line(e, "in/a.nef", "out/a.nef");
	const struct {
		const char *what;
		std::string header;
		std::string row;
		bool told;
		std::optional<verdict> result;
		std::string format, detail, plain_format;
	} cases[] = {
	    {"as this program writes it", report_header(), ours, true, verdict::truncated,
	     "NEF (big-endian)", "ends early, at \"strip 3\", of 4", "NEF"},
	    {"its columns in another order",
	     "found_format,detail,size,verdict,source,format,outcome\r\n",
	     "NEF,\"a, \"\"b\"\"\",5000,whole,in/a.nef,NEF (big-endian),cut\r\n", true,
	     verdict::whole, "NEF (big-endian)", "a, \"b\"", "NEF"},
	    {"no found_format: the format itself", "outcome,verdict,format,detail\r\n",
	     "cut,damaged,CR2,bad tile\r\n", true, verdict::damaged, "CR2", "bad tile", "CR2"},
	    {"a verdict it does not name", "outcome,verdict,format,detail\r\n",
	     "failed,,,reading failed\r\n", true, std::nullopt, "", "reading failed", ""},
	    {"no detail", "outcome,verdict,format\r\n", "cut,whole,CR2\r\n", false, std::nullopt,
	     "", "", ""},
	    {"a row that ends early", "outcome,verdict,format,detail\r\n", "cut,whole,CR2", false,
	     std::nullopt, "", "", ""},
	    {"too small to hold a start", "outcome,verdict,format,detail\r\n",
	     "too small,not recognised,,\r\n", false, std::nullopt, "", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const earlier_verdict got = verdict_of_row(columns_of(c.header), c.row);
		EXPECT_EQ(got.told, c.told);
		if (!c.told)
			continue;
		EXPECT_EQ(got.result, c.result);
		EXPECT_EQ(got.format, c.format);
		EXPECT_EQ(got.detail, c.detail);
		EXPECT_EQ(got.plain_format, c.plain_format);
	}
}

TEST_F(Batch, ASecondRunIntoTheSameTargetIsRefused)
{
	// A run in progress holds a lock on the TARGET folder; here the test holds it, on
	// a folder where the running batch has a temporary file that must survive.
	put("a.cr2", concat(repeated(0, 100), whole_cr2));
	fs::create_directories(dst);
	write_file(dst / ".cr2trim-0123456789abcdef.part", text("the first run's"));
	const int held = open(dst.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(held, 0);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	const run_result r = repair();
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("another cr2trim-batch is writing into"), std::string::npos) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_TRUE(fs::exists(dst / ".cr2trim-0123456789abcdef.part"));
	EXPECT_FALSE(fs::exists(dst / "a.cr2"));
	EXPECT_FALSE(fs::exists(dir / "report.csv"));
	// A dry run writes nothing and takes no lock.
	EXPECT_EQ(batch({"-n", "-q", src.string(), dst.string()}).status, 0);
	close(held);
	EXPECT_EQ(repair().status, 0);
	EXPECT_EQ(read_file(dst / "a.cr2"), whole_cr2);
}

} // namespace
