// The built program end to end: exact output, exit status and what it leaves on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "messages.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using namespace text_of;

bool can_open_for_writing(const std::string &path)
{
	const int fd = open(path.c_str(), O_WRONLY);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

class Cli : public ScratchTest {
      protected:
	// Runs the program and checks its output, its status and that it wrote nothing to
	// standard error.
	void expect_run(const std::vector<std::string> &args, const std::string &out, int status,
	                const run_options &opts = {})
	{
		const run_result r = run_cr2trim(args, opts);
		EXPECT_EQ(r.out, out);
		EXPECT_EQ(r.status, status);
		EXPECT_EQ(r.err, "");
	}

	std::string path(const std::string &name) const { return (dir / name).string(); }

	bool exists(const std::string &name) const
	{
		std::error_code ec;
		return fs::exists(fs::symlink_status(dir / name, ec));
	}
};

TEST_F(Cli, WrongArgumentCountPrintsUsage)
{
	const std::vector<std::vector<std::string>> calls = {
	    {}, {path("in")}, {path("in"), path("out"), path("more")}};
	write_file(dir / "in", text("xxII*\0data"));
	for (const auto &args : calls) {
		SCOPED_TRACE(std::to_string(args.size()) + " arguments");
		expect_run(args, usage, 1);
		EXPECT_FALSE(exists("out"));
		EXPECT_FALSE(exists("more"));
	}
}

TEST_F(Cli, NoInvocationNameShowsProgramName)
{
	run_options opts;
	opts.with_name = false;
	const run_result r = run_cr2trim({}, opts);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out.substr(r.out.find("Usage:")), "Usage: cr2trim input.cr2 output.cr2\n");
}

TEST_F(Cli, CompletedRuns)
{
	struct row {
		const char *what;
		bytes source;
		std::size_t offset;
	};
	const bytes body = concat(text("II*"), bytes{0x00, 0x10, 0x00, 0x00, 0x00, 'C', 'R'});
	const row rows[] = {
	    {"exactly three bytes", text("abc"), 0},
	    {"three bytes of marker", text("II*"), 0},
	    {"begins with the marker", body, 0},
	    {"no marker at all", random_bytes(5000, 9), 0},
	    {"512 bytes of garbage", concat(repeated(0xFF, 512), body), 512},
	    {"a stray marker in the garbage wins", concat(text("junkII*junk"), body), 4},
	    {"marker in the last three bytes", text("garbageII*"), 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		write_file(dir / "in", r.source);
		write_file(dir / "out",
		           text("old contents of the target, longer than some sources"));
		const std::string out =
		    r.offset == 0 ? r1 : r2(static_cast<std::int64_t>(r.offset)) + a1;
		expect_run({path("in"), path("out")}, out, 0);
		EXPECT_EQ(read_file(dir / "in"), r.source) << "the source must not change";
		const bytes tail(r.source.begin() + static_cast<long>(r.offset), r.source.end());
		EXPECT_EQ(read_file(dir / "out"), tail);
		// A repaired file is left alone by a second run.
		expect_run({path("out"), path("again")}, r1, 0);
		EXPECT_EQ(read_file(dir / "again"), tail);
	}
}

TEST_F(Cli, TooSmallSourceLeavesEmptyTarget)
{
	for (std::size_t n = 0; n < 3; ++n) {
		SCOPED_TRACE(std::to_string(n) + " bytes");
		write_file(dir / "in", text(std::string("II*").substr(0, n)));
		fs::remove(dir / "new");
		expect_run({path("in"), path("new")}, f4, 1);
		EXPECT_TRUE(exists("new"));
		EXPECT_EQ(fs::file_size(dir / "new"), 0u);
		write_file(dir / "old", text("something"));
		expect_run({path("in"), path("old")}, f4, 1);
		EXPECT_EQ(fs::file_size(dir / "old"), 0u) << "an existing target is emptied";
	}
}

TEST_F(Cli, FailuresComeInOrder)
{
	write_file(dir / "small", text("ab"));
	write_file(dir / "good", text("xII*data"));
	fs::create_directory(dir / "folder");
	const std::string nowhere = path("missing/out");
	// The missing source is reported whatever the target; no target is made.
	expect_run({path("missing"), path("out")}, f1, 1);
	expect_run({path("missing"), nowhere}, f1, 1);
	EXPECT_FALSE(exists("out"));
	// A directory as source fails as a source that cannot be opened.
	expect_run({path("folder"), path("out")}, f2, 1);
	EXPECT_FALSE(exists("out"));
	// An unopenable target is reported before a too small source.
	expect_run({path("small"), nowhere}, f3, 1);
	expect_run({path("good"), nowhere}, f3, 1);
	expect_run({path("good"), path("folder")}, f3, 1);
	EXPECT_EQ(read_file(dir / "good"), text("xII*data"));
}

TEST_F(Cli, UnreadableSource)
{
	if (geteuid() != 0) {
		write_file(dir / "locked", text("xII*data"));
		fs::permissions(dir / "locked", fs::perms::none);
		SKIP_UNLESS(access(path("locked").c_str(), R_OK) != 0,
		            "this user can read any file");
		expect_run({path("locked"), path("out")}, f2, 1);
		EXPECT_FALSE(exists("out"));
		return;
	}
	// Root reads everything, so a copy of the program runs as nobody, in a folder that
	// nobody can reach: the status query of the source works, only the reading fails.
	const fs::path shared = open_to_all();
	SKIP_UNLESS(!shared.empty(), "no folder here that user nobody can reach");
	fs::copy_file(CR2TRIM_PROGRAM, shared / "cr2trim");
	fs::permissions(shared, fs::perms::all);
	write_file(shared / "locked", text("xII*data"));
	fs::permissions(shared / "locked", fs::perms::none);
	run_options opts;
	opts.drop_root = true;
	opts.program = (shared / "cr2trim").string();
	const run_result r =
	    run_cr2trim({(shared / "locked").string(), (shared / "out").string()}, opts);
	EXPECT_EQ(r.out, f2);
	EXPECT_EQ(r.status, 1);
	EXPECT_FALSE(fs::exists(shared / "out"));
}

TEST_F(Cli, SameFileIsRefusedThroughEveryAlias)
{
	const bytes data = concat(repeated(0, 100), text("II*\0rest of the file"));
	write_file(dir / "photo.cr2", data);
	fs::create_directory(dir / "sub");
	fs::create_hard_link(dir / "photo.cr2", dir / "hard.cr2");
	fs::create_symlink(dir / "photo.cr2", dir / "soft.cr2");
	fs::create_symlink(dir / "hard.cr2", dir / "soft-hard.cr2");
	const std::string source = path("photo.cr2");
	const std::vector<std::string> aliases = {
	    source,
	    (dir / "." / "photo.cr2").string(),
	    (dir / "sub" / ".." / "photo.cr2").string(),
	    path("hard.cr2"),
	    path("soft.cr2"),
	    path("soft-hard.cr2"),
	};
	for (const auto &alias : aliases) {
		SCOPED_TRACE(alias);
		expect_run({source, alias}, same_file, 1);
		expect_run({alias, source}, same_file, 1);
		EXPECT_EQ(read_file(dir / "photo.cr2"), data);
	}
}

TEST_F(Cli, FullDeviceAsTarget)
{
	// Our own node of the full device, so that a fault cannot remove the system's; the
	// system's where the node cannot be made or, on a nodev mount, opened.
	std::string full = path("full");
	if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 ||
	    access(full.c_str(), W_OK) != 0 || !can_open_for_writing(full))
		full = "/dev/full";
	SKIP_UNLESS(can_open_for_writing(full), "no full device here");
	for (std::size_t n : {std::size_t{10}, std::size_t{1} << 20}) {
		SCOPED_TRACE(std::to_string(n) + " bytes");
		const bytes data = concat(text("junkII*\0"), random_bytes(n, 3));
		write_file(dir / "in", data);
		expect_run({path("in"), full}, r2(4) + write_failed, 1);
		EXPECT_TRUE(fs::exists(full)) << "a device is never removed";
		EXPECT_EQ(read_file(dir / "in"), data);
	}
}

TEST_F(Cli, HostileSources)
{
	// A FIFO has no size; opening it must not wait for a writer.
	ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
	expect_run({path("fifo"), path("out")}, f4, 1);
	EXPECT_EQ(fs::file_size(dir / "out"), 0u);
	expect_run({"/dev/null", path("out2")}, f4, 1);
	EXPECT_EQ(fs::file_size(dir / "out2"), 0u);
}

} // namespace
