// cr2trim-batch end to end, stopped part way: the leftovers of an interrupted run
// removed by the next, a run stopped at any call, an interrupt.
#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support_batch.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Batch, LeftoversOfAnInterruptedRunAreRemoved)
{
	put("a.cr2", whole_cr2);
	fs::create_directories(dst / "deep");
	const fs::path ours = dst / "deep" / ".cr2trim-0123456789abcdef.part";
	// Names that only look like ours belong to someone else.
	const char *others[] = {".cr2trim-notours.part", ".cr2trim-0123456789abcdeg.part",
	                        ".cr2trim-0123456789ABCDEF.part", ".cr2trim-0123456789abcdef0.part",
	                        "x.cr2trim-0123456789abcdef.part"};
	for (const char *name : others)
		write_file(dst / "deep" / name, text("someone else's"));
	write_file(ours, text("partial"));
	const run_result dry = repair({"--dry-run"});
	EXPECT_TRUE(fs::exists(ours)) << "a dry run removed a leftover";
	EXPECT_NE(dry.out.find("Would remove 1 unfinished files of an earlier run"),
	          std::string::npos)
	    << dry.out;
	const run_result r = repair();
	EXPECT_EQ(r.status, 0);
	EXPECT_FALSE(fs::exists(ours));
	for (const char *name : others)
		EXPECT_TRUE(fs::exists(dst / "deep" / name)) << name;
	EXPECT_NE(r.out.find("Removed 1 unfinished files of an earlier run"), std::string::npos)
	    << r.out;
}

TEST_F(Batch, ARunStoppedAtAnyCallLeavesOnlyWholeTargets)
{
	for (int i = 0; i < 4; ++i)
		put("d/f" + std::to_string(i) + ".cr2", concat(repeated(0, 50), whole_cr2));
	put("d/big.cr2", concat(repeated(0, 70), make_cr2(1000, 100, 600000).data));
	for (const auto &[how, faults] : placings) {
		SCOPED_TRACE(how);
		// How many calls a whole run makes.
		fs::remove_all(dst);
		const fs::path log = dir / "calls.log";
		fs::remove(log);
		std::vector<std::string> logged = faults;
		logged.push_back("FAULT_LOG=" + log.string());
		ASSERT_EQ(repair({"-j", "1"}, with_faults(logged)).status, 0);
		const bytes calls = read_file(log);
		const auto total = std::count(calls.begin(), calls.end(), '\n');
		ASSERT_GT(total, 10);
		for (long n = 1; n <= total; ++n) {
			SCOPED_TRACE("stopped at call " + std::to_string(n));
			fs::remove_all(dst);
			std::vector<std::string> stop = faults;
			stop.push_back("FAULT_STOP_AT=" + std::to_string(n));
			EXPECT_EQ(repair({"-j", "1"}, with_faults(stop)).signal, SIGKILL);
			for (const auto &[rel, data] : tree(dst)) {
				if (rel.find(".cr2trim-") == std::string::npos) {
					EXPECT_EQ(data, tail_from(read_file(src / rel),
					                          rel == "d/big.cr2" ? 70 : 50))
					    << rel << " is not whole";
				}
			}
			// The next run finishes the work, and leaves nothing else.
			EXPECT_EQ(repair({"-j", "1"}).status, 0);
			EXPECT_EQ(tree(dst).size(), 5u);
		}
	}
}

TEST_F(Batch, InterruptLeavesOnlyFinishedTargets)
{
	for (int i = 0; i < 6; ++i)
		put("f" + std::to_string(i) + ".cr2", concat(repeated(0, 50), whole_cr2));
	put("f3-big.cr2", concat(repeated(0, 50), make_cr2(1000, 100, 4 << 20).data));
	for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE("signal " + std::to_string(sig));
		fs::remove_all(dst);
		// The signal comes while the big file is half read, and its reader lingers.
		const run_result r = repair({}, with_faults({"FAULT_SIGNAL_AT=2000000",
		                                             "FAULT_SIGNAL=" + std::to_string(sig),
		                                             "FAULT_SIGNAL_PAUSE_MS=2000"}));
		EXPECT_EQ(r.signal, sig);
		EXPECT_NE(r.out.find("Interrupted"), std::string::npos) << r.out;
		for (const auto &[rel, data] : tree(dst)) {
			EXPECT_EQ(rel.find(".part"), std::string::npos) << rel;
			EXPECT_EQ(data, tail_from(read_file(src / rel), 50))
			    << rel << " is unfinished";
		}
		EXPECT_FALSE(fs::exists(dst / "f3-big.cr2"));
		// The report has a row for every file, those not done too.
		const report_rows rows = report();
		EXPECT_EQ(rows.size(), 7u);
		for (const auto &[rel, fields] : rows) {
			if (!fs::exists(dst / rel)) {
				EXPECT_EQ(fields.at("outcome"), "not done") << rel;
			}
		}
		const run_result again = repair();
		EXPECT_EQ(again.status, 0);
		EXPECT_EQ(tree(dst).size(), 7u);
	}
}

} // namespace
