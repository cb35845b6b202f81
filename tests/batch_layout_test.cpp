// cr2trim-batch end to end, the layout of what it writes: a tree repaired into the same
// layout, the same with any number of workers, a dry run, the walk (loops, its own
// target, links, a tree deeper than a path, what cannot be read), the options, and the
// names (folded by case, not UTF-8, holding escapes).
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

// Fills the source with the recovered files and one tiny file, runs the batch once, then holds
// each target, report row and summary line against what the fixture expects. A target must equal
// its source from the expected cut to the end, and the source must stay byte for byte as it was.
TEST_F(Batch, RepairsATreeAndReportsEachFile)
{
	const auto files = recovered_tree();
	for (const auto &f : files)
		put(f.rel, f.data);
	put("recup_dir.3/tiny.cr2", text("II"));
	const run_result r = repair();
	EXPECT_EQ(r.status, 0) << "a file too small is no failure\n" << r.out;
	const report_rows rows = report();
	// One row more than the fixture's files, for tiny.cr2.
	ASSERT_EQ(rows.size(), files.size() + 1) << r.out;
	for (const auto &f : files) {
		SCOPED_TRACE(f.rel);
		EXPECT_EQ(read_file(dst / f.rel), tail_from(f.data, f.cut));
		EXPECT_EQ(read_file(src / f.rel), f.data) << "the source changed";
		const auto &row = rows.at(in_report(f.rel));
		EXPECT_EQ(row.at("outcome"), f.outcome);
		EXPECT_EQ(row.at("verdict"), f.verdict);
		EXPECT_EQ(row.at("offset_cut"), std::to_string(f.cut));
		EXPECT_EQ(row.at("target"), in_report((dst / f.rel).generic_string()));
		EXPECT_EQ(row.at("size"), std::to_string(f.data.size()));
	}
	EXPECT_EQ(rows.at("recup_dir.1/sub/f0003.cr2").at("first_marker"), "10");
	// A file of a few bytes is copied as it is, and counted apart.
	EXPECT_EQ(rows.at("recup_dir.3/tiny.cr2").at("outcome"), "too small");
	EXPECT_EQ(read_file(dst / "recup_dir.3/tiny.cr2"), text("II"));
	// The summary counts, and names the files that need attention.
	EXPECT_NE(r.out.find("9 files in 5 folders"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("cut                    6\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("empty or too small     1\n"), std::string::npos) << r.out;
	// Formats and verdicts each add up to 8 of the 9 files (7 + 1 and 6 + 1 + 0 + 1), as the tiny
	// file has neither.
	EXPECT_NE(r.out.find("Formats: 7 CR2, 1 unknown\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Verdicts: 6 whole, 1 truncated, 0 damaged, 1 not recognised\n"),
	          std::string::npos);
	// A truncated or unknown file is named for attention but is no failure: the run above still
	// ended with status 0.
	EXPECT_NE(r.out.find("truncated recup_dir.2/f0004.cr2: "), std::string::npos);
	EXPECT_NE(r.out.find("unknown   recup_dir.2/f0006.mov: no MOV start in it"),
	          std::string::npos);
	EXPECT_EQ(r.err, "") << "no progress line where standard error is not a terminal";
}

TEST_F(Batch, WorkersGiveTheSameResultAsOne)
{
	// Garbage of i * 97 bytes goes before each file, so f0 has none and f39 has 3783. Every
	// seventh (0, 7, ... 35) holds filler in place of a CR2, which mixes the outcomes among the
	// workers.
	for (int i = 0; i < 40; ++i)
		put("d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".cr2",
		    concat(filler(static_cast<std::size_t>(i) * 97, static_cast<std::uint32_t>(i)),
		           i % 7 == 0 ? filler(9000, 1) : whole_cr2));
	ASSERT_EQ(repair({"-j", "1"}).status, 0);
	const auto one = tree(dst);
	// Read now, as the second run writes its report to the same path.
	const bytes report_one = read_file(dir / "report.csv");
	// Without this the second run would find its targets in place and skip them, and the trees
	// would match whatever four workers do.
	fs::remove_all(dst);
	ASSERT_EQ(repair({"-j", "4"}).status, 0);
	EXPECT_EQ(tree(dst), one);
	// Compared as bytes, so the order of the rows may not depend on which worker finishes first.
	EXPECT_EQ(read_file(dir / "report.csv"), report_one);
}

// The same tree as in the real repair, so the rows must foretell the same outcome, verdict and
// cut, while neither the target folder appears nor the source changes. The report itself is still
// written.
TEST_F(Batch, DryRunWritesNothing)
{
	for (const auto &f : recovered_tree())
		put(f.rel, f.data);
	const auto before = tree(src);
	const run_result r = repair({"--dry-run"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_FALSE(fs::exists(dst)) << "a dry run made the target folder";
	EXPECT_EQ(tree(src), before);
	// It reports what would be done.
	const report_rows rows = report();
	for (const auto &f : recovered_tree()) {
		SCOPED_TRACE(f.rel);
		EXPECT_EQ(rows.at(in_report(f.rel)).at("outcome"), f.outcome);
		EXPECT_EQ(rows.at(in_report(f.rel)).at("verdict"), f.verdict);
		EXPECT_EQ(rows.at(in_report(f.rel)).at("offset_cut"), std::to_string(f.cut));
	}
	EXPECT_NE(r.out.find("Dry run"), std::string::npos);
}

TEST_F(Batch, WalksNeitherLoopsNorItsOwnTarget)
{
	put("a/photo.cr2", concat(repeated(0, 64), whole_cr2));
	// One link leads back to an ancestor, the other to a sibling that is walked anyway. Following
	// either would find photo.cr2 again and raise the count above 1.
	fs::create_directory_symlink(src, src / "a" / "loop");
	fs::create_directory_symlink(src / "a", src / "to-a");
	// The target inside the source: a second run must not repair its own output.
	const fs::path inner = src / "fixed";
	// The first round puts a/photo.cr2 into the inner target. If the second walked in there, it
	// would count two files and make fixed/fixed. Overwriting makes it write again and not just
	// skip.
	for (int round = 0; round < 2; ++round) {
		const run_result r = batch({"--overwrite", src.string(), inner.string()});
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_NE(r.out.find("1 files in"), std::string::npos) << r.out;
	}
	EXPECT_EQ(read_file(inner / "a" / "photo.cr2"), whole_cr2);
	EXPECT_FALSE(fs::exists(inner / "fixed"));
}

TEST_F(Batch, UsageErrors)
{
	put("a.cr2", whole_cr2);
	// Among these are the source as its own target, once spelled with a trailing dot, and a report
	// placed inside the source or the target folder, the latter refused even for a dry run.
	const std::vector<std::vector<std::string>> calls = {
	    {},
	    {src.string()},
	    {"--bogus", src.string(), dst.string()},
	    {"-j", "0", src.string(), dst.string()},
	    {src.string(), src.string()},
	    {src.string(), (src / ".").string()},
	    {src.string(), dir.string()},
	    {"--report", (src / "r.csv").string(), src.string(), dst.string()},
	    {"-n", "--report", (dst / "r.csv").string(), src.string(), dst.string()},
	    {(dir / "missing").string(), dst.string()},
	};
	for (const auto &args : calls) {
		SCOPED_TRACE(testing::PrintToString(args));
		const run_result r = batch(args);
		// Status 2 is a call that was refused; a run in which some file failed ends with 1.
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err, "");
	}
	// Checked after all the calls, so that none of them made a folder or a report before it was
	// refused.
	EXPECT_FALSE(fs::exists(dst));
	EXPECT_FALSE(fs::exists(src / "r.csv"));
	for (const char *flag : {"--help", "--version"}) {
		const run_result r = batch({flag});
		EXPECT_EQ(r.status, 0) << flag;
		EXPECT_NE(r.out, "");
	}
}

TEST_F(Batch, CaseFoldedCollisionIsNotTakenForExisting)
{
	// Two sources, one target file: what a drive that ignores case makes of IMG.CR2
	// and img.cr2. A link in the target folder gives the second name to the first file.
	put("IMG.CR2", concat(repeated(0, 100), whole_cr2));
	put("img.cr2", concat(repeated(0, 200), make_cr2(10, 10, 10).data));
	fs::create_directories(dst);
	// The link is relative, so it resolves within the target folder, and it dangles until IMG.CR2
	// has been written there.
	fs::create_symlink("IMG.CR2", dst / "img.cr2");
	const run_result r = repair();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file(dst / "IMG.CR2"), whole_cr2);
	const auto rows = report();
	EXPECT_EQ(rows.at("img.cr2").at("outcome"), "failed");
	// The detail has to name the file that already took the target, or the user could not tell
	// which two collide.
	EXPECT_NE(rows.at("img.cr2").at("detail").find("IMG.CR2"), std::string::npos);
	EXPECT_EQ(repair({"--overwrite"}).status, 1) << "overwriting must not mend it either";
}

TEST_F(Batch, KeepsModificationTimesAndFiltersByExtension)
{
	// The case of each extension differs from the one given to --ext: CR2 against cr2, nef against
	// NEF. Both must still be selected.
	put("a.CR2", concat(repeated(0, 100), whole_cr2));
	put("b.nef", concat(repeated(0, 100), make_nef().data));
	put("c.mov", filler(1000, 3));
	// 400 days back, so that a time set by the run itself cannot pass for the one kept.
	const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
	fs::last_write_time(src / "a.CR2", when);
	const run_result r = repair({"--ext", "cr2,NEF"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(fs::last_write_time(dst / "a.CR2"), when);
	EXPECT_TRUE(fs::exists(dst / "b.nef"));
	EXPECT_FALSE(fs::exists(dst / "c.mov"));
	// A file left out by --ext gets no row at all, not one marked as skipped.
	EXPECT_EQ(report().count("c.mov"), 0u);
}

TEST_F(Batch, NamesThatAreNoUtf8OrHoldEscapesAreShownEscaped)
{
	// The byte 0xFF occurs nowhere in valid UTF-8. A hex escape in a literal takes in every hex
	// digit after it, so the character that follows must not be one; here it is a dot.
	put("bad\xff.cr2", whole_cr2);
	// Printed raw, these sequences would clear the terminal and set its title.
	put("esc\x1b[2J\x1b]0;owned\x07.jpg", text("no JPEG at all"));
	const run_result r = repair();
	ASSERT_EQ(r.status, 0) << r.err;
	// The files themselves keep their names.
	EXPECT_TRUE(fs::exists(dst / "bad\xff.cr2"));
	EXPECT_TRUE(fs::exists(dst / "esc\x1b[2J\x1b]0;owned\x07.jpg"));
	EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
	// The doubled backslashes stand for one printed backslash: the output holds the four
	// characters \x1B, not the byte.
	EXPECT_NE(r.out.find("esc\\x1B[2J\\x1B]0;owned\\x07.jpg: no JPEG start"), std::string::npos)
	    << r.out;
	const bytes raw = read_file(dir / "report.csv");
	const std::string csv(raw.begin(), raw.end());
	EXPECT_NE(csv.find("/bad\\xFF.cr2,"), std::string::npos) << csv;
	EXPECT_EQ(csv.find('\xff'), std::string::npos);
	EXPECT_EQ(csv.find('\x1b'), std::string::npos);
}

// Puts a link to a folder at "sub" in the target, once leading outside and once back into the
// source, and checks that neither the repaired file nor its preview passes through it, while
// top.cr2 beside it is still done.
TEST_F(Batch, NoWriteLeavesTargetThroughALinkInsideIt)
{
	const bytes cr2 =
	    tail_from(read_file(fs::path(CR2TRIM_EXAMPLES) / "recup_dir.2" / "f0003.cr2"), 712);
	put("sub/a.cr2", concat(repeated(0, 100), cr2));
	put("top.cr2", concat(repeated(0, 100), cr2));
	const fs::path elsewhere = dir / "elsewhere";
	fs::create_directories(elsewhere);
	// It has the name the repaired file would get, so a write through the link would replace this
	// text.
	write_file(elsewhere / "a.cr2", text("not to be replaced"));
	// TARGET itself may be a link: the user named it.
	fs::create_directories(dir / "real-target");
	fs::create_directory_symlink(dir / "real-target", dst);
	for (const fs::path &to : {elsewhere, src / "sub"}) {
		SCOPED_TRACE(to.string());
		// Removes the link of the round before, not the folder it leads to; in the first round
		// there is nothing to remove.
		fs::remove(dir / "real-target" / "sub");
		fs::create_directory_symlink(to, dir / "real-target" / "sub");
		// Both kinds of output are asked for, and overwriting keeps an existing file from being
		// the reason that nothing was written.
		const run_result r = repair({"--previews", "--overwrite"});
		EXPECT_EQ(r.status, 1) << r.out;
		// Into SOURCE, where the target would be the source itself, or elsewhere: the
		// link is not followed.
		const std::string why =
		    "sub/a.cr2: a folder on the way to the target is a symbolic link";
		EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
		EXPECT_EQ(read_file(elsewhere / "a.cr2"), text("not to be replaced"));
		EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "a.cr2");
		EXPECT_FALSE(fs::exists(src / "sub" / "a.cr2.preview.jpg"))
		    << "written into SOURCE";
		// Only the source file itself may be there, so a temporary file left behind would show
		// too.
		EXPECT_EQ(
		    std::distance(fs::directory_iterator(src / "sub"), fs::directory_iterator()),
		    1);
		// The rest of the run goes on.
		EXPECT_EQ(read_file(dir / "real-target" / "top.cr2"), cr2);
		EXPECT_TRUE(fs::exists(dir / "real-target" / "top.cr2.preview.jpg"));
	}
}

TEST_F(Batch, ATreeDeeperThanAPathCanBeIsWalkedWhole)
{
	// 200 folders deep, 30 bytes a name: paths of 6000 bytes, past PATH_MAX. Made
	// through folder handles, as no path could.
	const bytes cr2 = concat(repeated(0, 100), whole_cr2);
	int fd = open(src.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	// Each folder is made and opened relative to its parent's handle, which is then closed, so few
	// handles are open however deep it goes.
	for (int i = 0; i < 200; ++i) {
		char name[40];
		std::snprintf(name, sizeof name, "level-%03d-abcdefghijklmnopqrst", i);
		ASSERT_EQ(mkdirat(fd, name, 0777), 0);
		const int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
		close(fd);
		ASSERT_GE(fd = next, 0);
		// True for i = 49, 99, 149 and 199: four files, the last in the deepest folder.
		if (i % 50 == 49) {
			const int f = openat(fd, "deep.cr2", O_WRONLY | O_CREAT, 0666);
			ASSERT_GE(f, 0);
			ASSERT_EQ(write(f, cr2.data(), cr2.size()),
			          static_cast<ssize_t>(cr2.size()));
			close(f);
		}
	}
	close(fd);
	// The second run has to find the four targets at the same depth to skip them. The 201 folders
	// are the 200 made here and the source itself.
	for (int run = 0; run < 2; ++run) {
		const run_result r = repair();
		EXPECT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_NE(r.out.find("4 files in 201 folders"), std::string::npos) << r.out;
		EXPECT_NE(r.out.find(run == 0 ? "  cut                    4"
		                              : "  skipped, target exists 4"),
		          std::string::npos)
		    << r.out;
	}
	EXPECT_EQ(run_shell("find '" + dst.string() + "' -type f -name deep.cr2 | wc -l").out,
	          "4\n");
	EXPECT_EQ(report().size(), 4U);
	// std::filesystem cannot remove what it cannot name; rm walks by handles.
	run_shell("rm -rf '" + src.string() + "' '" + dst.string() + "'");
}

TEST_F(Batch, UnreadableFileAndFolderAreReportedAndTheWalkGoesOn)
{
	run_options opts;
	// Permission bits do not stop root, so the batch is run with the options filled in here, in a
	// folder that an unprivileged user can reach.
	const fs::path root = unprivileged(src, &opts);
	SKIP_UNLESS(!root.empty(), "no folder here that user nobody can reach");
	const fs::path in = root / "in";
	for (const char *name : {"a/ok.cr2", "b/locked.cr2", "c/hidden.cr2", "d/ok.cr2"}) {
		fs::create_directories((in / name).parent_path());
		write_file(in / name, concat(repeated(0, 30), whole_cr2));
	}
	fs::permissions(in / "b" / "locked.cr2", fs::perms::none);
	fs::permissions(in / "c", fs::perms::none);
	// access() answers for the test's own process. Under root it would succeed whatever the bits
	// say, so it is asked only when the test is not root.
	SKIP_UNLESS(geteuid() == 0 || access((in / "c").c_str(), R_OK) != 0,
	            "this user can read any folder");
	const run_result r = batch(
	    {"--report", (root / "r.csv").string(), (in).string(), (root / "out").string()}, opts);
	EXPECT_EQ(r.status, 1);
	// The folder has a row of its own in the report.
	const bytes raw = read_file(root / "r.csv");
	// The row has the folder as source and target, size 0, the outcome "failed" and the reason,
	// with the columns between left empty.
	EXPECT_NE(std::string(raw.begin(), raw.end())
	              .find((in / "c").string() + "," + (root / "out" / "c").string() +
	                    ",0,,,failed,,,the folder could not be read: "),
	          std::string::npos)
	    << std::string(raw.begin(), raw.end());
	EXPECT_NE(r.out.find("failed    b/locked.cr2: opening the source failed"),
	          std::string::npos)
	    << r.out;
	EXPECT_NE(r.out.find("Folder not read: c: "), std::string::npos) << r.out;
	EXPECT_EQ(read_file(root / "out" / "d" / "ok.cr2"), whole_cr2);
	// Gives the owner the rights back, without which the folder could not be listed and emptied
	// when the tree is removed.
	fs::permissions(in / "c", fs::perms::owner_all);
}

} // namespace
