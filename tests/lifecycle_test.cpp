// The target's life under interrupts, races and odd surroundings, end to end: no run
// loses the source, deletes a file it did not write, or leaves a partial target that
// looks repaired. The fault shim makes each race and interrupt happen at the moment
// that matters, in every run.
#include <csignal>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using namespace text_of;

const std::string not_removed = "; the unfinished target could not be removed\n";
const std::string is_stdout = "FAILURE: Target is the standard output, pick another target\n";

// The failure line for a target that stays behind.
std::string kept(const std::string &line)
{
	return line.substr(0, line.size() - 1) + not_removed;
}

class Lifecycle : public ScratchTest {
      protected:
	void TearDown() override
	{
		for (const auto &m : mounts)
			umount2(m.c_str(), MNT_DETACH);
		ScratchTest::TearDown();
	}

	std::string path(const std::string &name) const { return (dir / name).string(); }

	run_result run(const std::string &source, const std::string &target,
	               const run_options &opts = {}) const
	{
		return run_cr2trim({path(source), path(target)}, opts);
	}

	std::vector<fs::path> mounts;
};

// 1 MiB of random bytes without a marker, then one at 1: the copy starts at an odd
// offset, and the scan ends in its first block.
bytes marker_at_one()
{
	return with_marker_at(without_marker(random_bytes(1 << 20, 31)), 1);
}

TEST_F(Lifecycle, InterruptRemovesTheUnfinishedTarget)
{
	// The scan of a source without a marker reads all of it; the copy of one with a
	// marker at 1 starts after the scan's first block.
	const struct {
		const char *phase;
		bytes data;
	} phases[] = {
	    {"during the scan", without_marker(random_bytes(1 << 20, 32))},
	    {"during the copy", marker_at_one()},
	};
	for (const auto &phase : phases) {
		for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
			SCOPED_TRACE(std::string(phase.phase) + ", signal " + std::to_string(sig));
			write_file(dir / "in", phase.data);
			write_file(dir / "out", text("an earlier target, emptied by this run"));
			const run_result r =
			    run("in", "out",
			        with_faults({"FAULT_SIGNAL_AT=600000",
			                     "FAULT_SIGNAL=" + std::to_string(sig)}));
			EXPECT_EQ(r.signal, sig) << "the run must end with the signal's status";
			EXPECT_FALSE(fs::exists(dir / "out")) << "a partial target is left behind";
			EXPECT_EQ(read_file(dir / "in"), phase.data);
		}
	}
}

TEST_F(Lifecycle, InterruptAfterTheCopyKeepsTheFinishedTarget)
{
	const bytes data = marker_at_one();
	write_file(dir / "in", data);
	const run_result r =
	    run("in", "out", with_faults({"FAULT_SIGNAL_ON=close-source", "FAULT_SIGNAL=15"}));
	EXPECT_EQ(r.signal, SIGTERM);
	EXPECT_EQ(read_file(dir / "out"), bytes(data.begin() + 1, data.end()));
}

TEST_F(Lifecycle, InterruptLeavesAnIgnoringRunAlone)
{
	// A signal ignored on entry (nohup) stays ignored, and the run completes.
	const bytes data = marker_at_one();
	write_file(dir / "in", data);
	const run_result r = run_shell("trap '' HUP; FAULT_SIGNAL_AT=600000 FAULT_SIGNAL=1 "
	                               "ASAN_OPTIONS=verify_asan_link_order=0 "
	                               "LD_PRELOAD=" CR2TRIM_FAULT_SHIM " " CR2TRIM_PROGRAM " '" +
	                               path("in") + "' '" + path("out") + "'");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dir / "out"), bytes(data.begin() + 1, data.end()));
}

TEST_F(Lifecycle, LinkSwitchedToTheSourceAsTheTargetOpensIsRefused)
{
	const bytes data = marker_at_one();
	write_file(dir / "photo.cr2", data);
	write_file(dir / "decoy", text("decoy"));
	fs::create_symlink(dir / "decoy", dir / "link");
	fs::create_symlink(dir / "photo.cr2", dir / "to-source");
	// The name check sees the decoy; the opening meets the source.
	const run_result r =
	    run("photo.cr2", "link",
	        with_faults({"FAULT_RENAME_ON=open", "FAULT_RENAME_FROM=" + path("to-source"),
	                     "FAULT_RENAME_TO=" + path("link")}));
	EXPECT_EQ(r.out, same_file);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file(dir / "photo.cr2"), data) << "the source was emptied";
	EXPECT_EQ(read_file(dir / "decoy"), text("decoy"));
}

TEST_F(Lifecycle, RemovalTouchesOnlyTheFileWritten)
{
	// The write fails at 64 KiB; just before the unfinished target is removed, a name
	// is switched: the link, or the written file's own name.
	const struct {
		const char *what;
		const char *target;
		const char *switched_in; // renamed to switched_over before the removal
		const char *switched_over;
		std::string line;
		const char *gone; // the partial file, removed
	} rows[] = {
	    {"the link now points at another file", "link", "to-victim", "link", write_failed,
	     "decoy"},
	    {"another file now has the target's name", "decoy", "victim", "decoy",
	     kept(write_failed), nullptr},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		write_file(dir / "in", marker_at_one());
		write_file(dir / "decoy", text("decoy"));
		write_file(dir / "victim", text("not to be deleted"));
		fs::remove(dir / "link");
		fs::remove(dir / "to-victim");
		fs::create_symlink(dir / "decoy", dir / "link");
		fs::create_symlink(dir / "victim", dir / "to-victim");
		run_options opts = with_faults({"FAULT_RENAME_ON=lstat",
		                                "FAULT_RENAME_FROM=" + path(row.switched_in),
		                                "FAULT_RENAME_TO=" + path(row.switched_over)});
		opts.size_limit = 64 * 1024LL;
		const run_result r = run("in", row.target, opts);
		EXPECT_EQ(r.out, r2(1) + row.line);
		EXPECT_EQ(r.status, 1);
		// The victim's bytes survive under whichever name they now have.
		EXPECT_EQ(read_file(dir / row.switched_over == dir / "link" ? dir / "victim"
		                                                            : dir / "decoy"),
		          text("not to be deleted"));
		if (row.gone != nullptr) {
			EXPECT_FALSE(fs::exists(dir / row.gone)) << "the partial target stayed";
		}
	}
}

TEST_F(Lifecycle, TargetThatCannotBeRemovedIsReported)
{
	// In a sticky folder, nobody may write root's file but not remove it.
	SKIP_UNLESS(geteuid() == 0, "needs root, to run the program as another user");
	const fs::path shared = open_to_all();
	SKIP_UNLESS(!shared.empty(), "no folder here that user nobody can reach");
	fs::copy_file(CR2TRIM_PROGRAM, shared / "cr2trim");
	fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
	write_file(shared / "in", marker_at_one());
	write_file(shared / "out", text("root's file"));
	fs::permissions(shared / "out", static_cast<fs::perms>(0666));
	run_options opts;
	opts.drop_root = true;
	opts.program = (shared / "cr2trim").string();
	opts.size_limit = 64 * 1024LL;
	const run_result r =
	    run_cr2trim({(shared / "in").string(), (shared / "out").string()}, opts);
	EXPECT_EQ(r.out, r2(1) + kept(write_failed));
	EXPECT_EQ(r.status, 1);
	// What stays is the unfinished part, as the line says.
	ASSERT_TRUE(fs::exists(shared / "out"));
	EXPECT_EQ(fs::file_size(shared / "out"), 64 * 1024u);
}

TEST_F(Lifecycle, TargetThatIsStandardOutputIsRefused)
{
	const bytes data = marker_at_one();
	write_file(dir / "in", data);
	// Standard output redirected to a file: the file gets the failure line alone.
	run_options to_file;
	to_file.stdout_path = path("o.cr2");
	run_result r = run_cr2trim({path("in"), "/dev/stdout"}, to_file);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file(dir / "o.cr2"), text(is_stdout));
	// Through a pipe.
	r = run_cr2trim({path("in"), "/dev/stdout"});
	EXPECT_EQ(r.out, is_stdout);
	EXPECT_EQ(r.status, 1);
	// A character device is written as ever.
	run_options to_null;
	to_null.stdout_path = "/dev/null";
	EXPECT_EQ(run_cr2trim({path("in"), "/dev/null"}, to_null).status, 0);
	EXPECT_EQ(read_file(dir / "in"), data);
}

TEST_F(Lifecycle, ClosedStandardDescriptorsKeepMessagesOutOfTheTarget)
{
	run_options closed;
	closed.closed = {0, 1, 2};
	write_file(dir / "tiny", text("ab"));
	EXPECT_EQ(run("tiny", "out", closed).status, 1);
	EXPECT_EQ(fs::file_size(dir / "out"), 0u) << "a message went into the target";
	const bytes data = marker_at_one();
	write_file(dir / "in", data);
	EXPECT_EQ(run("in", "out", closed).status, 0);
	EXPECT_EQ(read_file(dir / "out"), bytes(data.begin() + 1, data.end()));
}

TEST_F(Lifecycle, MessagesThatCannotBeWrittenFailTheRun)
{
	const bytes data = marker_at_one();
	write_file(dir / "in", data);
	run_options full;
	full.stdout_path = "/dev/full";
	SKIP_UNLESS(access("/dev/full", W_OK) == 0, "no /dev/full here");
	EXPECT_EQ(run("in", "out", full).status, 1);
	// The target was written whole, and stays.
	EXPECT_EQ(read_file(dir / "out"), bytes(data.begin() + 1, data.end()));
}

TEST_F(Lifecycle, BlockCopyReadsOnWhereTheKernelCopyStops)
{
	const bytes data = marker_at_one();
	write_file(dir / "in", data);
	// The kernel copy claims the end at once; it stops part-way and then refuses.
	for (const char *fault : {"FAULT_KERNEL=zero", "FAULT_KERNEL_EXDEV_AT=300001"}) {
		SCOPED_TRACE(fault);
		const run_result r = run("in", "out", with_faults({fault}));
		EXPECT_EQ(r.out, r2(1) + a1);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(dir / "out"), bytes(data.begin() + 1, data.end()));
	}
}

TEST_F(Lifecycle, LateWriteErrorAtCloseFailsTheRun)
{
	write_file(dir / "in", marker_at_one());
	const run_result r = run("in", "out", with_faults({"FAULT_CLOSE_FAILS=1"}));
	EXPECT_EQ(r.out, r2(1) + write_failed);
	EXPECT_EQ(r.status, 1);
	EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Lifecycle, FilesOnTwoDevicesWithOneInodeAreNotTheSame)
{
	SKIP_UNLESS(geteuid() == 0, "needs root, to mount two file systems");
	for (const char *name : {"a", "b"}) {
		fs::create_directory(dir / name);
		ASSERT_EQ(mount("tmpfs", path(name).c_str(), "tmpfs", 0, "size=1m"), 0);
		mounts.push_back(dir / name);
	}
	const bytes data = concat(text("xII*\0"), random_bytes(1000, 33));
	write_file(dir / "a" / "photo.cr2", data);
	write_file(dir / "b" / "photo.cr2", text("old"));
	struct stat a, b;
	ASSERT_EQ(stat(path("a/photo.cr2").c_str(), &a), 0);
	ASSERT_EQ(stat(path("b/photo.cr2").c_str(), &b), 0);
	SKIP_UNLESS(a.st_ino == b.st_ino, "the two first files got different inode numbers");
	const run_result r = run("a/photo.cr2", "b/photo.cr2");
	EXPECT_EQ(r.out, r2(1) + a1);
	EXPECT_EQ(read_file(dir / "b" / "photo.cr2"), bytes(data.begin() + 1, data.end()));
}

} // namespace
