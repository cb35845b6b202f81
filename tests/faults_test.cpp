// Faults and hostile inputs end to end: every fault gives one FAILURE line and status
// 1, leaves no partial target behind and the source as it was.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "messages.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using namespace text_of;

class Faults : public ScratchTest {
      protected:
	void TearDown() override
	{
		if (mounted)
			umount2(mount_point.c_str(), MNT_DETACH);
		ScratchTest::TearDown();
	}

	// Runs the program on source and target, and checks that it failed with line
	// (after the lines in before), that no target is left and the source is unchanged.
	void expect_failure(const fs::path &source, const fs::path &target,
	                    const std::string &before, const std::string &line,
	                    const run_options &opts)
	{
		const bytes data = read_file(source);
		const run_result r = run_cr2trim({source.string(), target.string()}, opts);
		EXPECT_EQ(r.out, before + line);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "");
		EXPECT_FALSE(fs::exists(target)) << "a partial target is left behind";
		EXPECT_EQ(read_file(source), data);
	}

	bool mounted = false;
	fs::path mount_point;
};

// 1 MiB of random bytes without a marker, then one at 512 KiB.
bytes marker_at_half_a_mib()
{
	return with_marker_at(without_marker(random_bytes(1 << 20, 21)), 1 << 19);
}

TEST_F(Faults, ReadErrorDuringTheScan)
{
	write_file(dir / "in", marker_at_half_a_mib());
	for (const char *at : {"0", "100", "300000"}) {
		SCOPED_TRACE(std::string("reads fail at ") + at);
		expect_failure(dir / "in", dir / "out", "", read_failed,
		               with_faults({std::string("FAULT_READ_AT=") + at}));
	}
}

TEST_F(Faults, ReadErrorDuringTheCopy)
{
	// The scan reads one block and stops at the marker at 2; the copy reads on and fails.
	for (const char *at : {"300000", "900000"}) {
		SCOPED_TRACE(std::string("reads fail at ") + at);
		write_file(dir / "in", concat(text("xxII*\0"), random_bytes(1 << 20, 5)));
		expect_failure(dir / "in", dir / "out", r2(2), read_failed,
		               with_faults({std::string("FAULT_READ_AT=") + at}));
	}
}

TEST_F(Faults, SizeIsTakenFromTheOpenedFile)
{
	// A marker in the last three bytes is a candidate only where the size is taken too
	// large: that shows which size the scan was given.
	const bytes data = text("garbageII*");
	write_file(dir / "in", data);
	// The name's size is not used: the opened file's is.
	run_result r = run_cr2trim({(dir / "in").string(), (dir / "out").string()},
	                           with_faults({"FAULT_GROW_STAT=100000000"}));
	EXPECT_EQ(r.out, r1);
	EXPECT_EQ(read_file(dir / "out"), data);
	// A file that shrinks after its size was taken is still scanned and copied to its
	// real end.
	r = run_cr2trim({(dir / "in").string(), (dir / "out").string()},
	                with_faults({"FAULT_GROW_FSTAT=100000000"}));
	EXPECT_EQ(r.out, r2(7) + a1);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dir / "out"), text("II*"));
	const bytes longer = concat(text("junkII*\0"), random_bytes(5000, 6));
	write_file(dir / "in", longer);
	r = run_cr2trim({(dir / "in").string(), (dir / "out").string()},
	                with_faults({"FAULT_GROW_FSTAT=100000000"}));
	EXPECT_EQ(r.out, r2(4) + a1);
	EXPECT_EQ(read_file(dir / "out"), bytes(longer.begin() + 4, longer.end()));
}

TEST_F(Faults, FileSizeLimitFailsTheWrite)
{
	write_file(dir / "in", concat(text("xII*\0"), random_bytes(1 << 20, 7)));
	run_options opts;
	opts.size_limit = 64 * 1024LL;
	expect_failure(dir / "in", dir / "out", r2(1), write_failed, opts);
}

TEST_F(Faults, UnfinishedTargetBehindASymbolicLinkIsRemoved)
{
	write_file(dir / "in", concat(text("xII*\0"), random_bytes(1 << 20, 7)));
	fs::create_directory(dir / "elsewhere");
	write_file(dir / "elsewhere" / "real.cr2", text("old"));
	fs::create_symlink(dir / "elsewhere" / "real.cr2", dir / "link.cr2");
	run_options opts;
	opts.size_limit = 64 * 1024LL;
	const run_result r =
	    run_cr2trim({(dir / "in").string(), (dir / "link.cr2").string()}, opts);
	EXPECT_EQ(r.out, r2(1) + write_failed);
	EXPECT_EQ(r.status, 1);
	EXPECT_FALSE(fs::exists(dir / "elsewhere" / "real.cr2"))
	    << "a truncated file is left behind";
}

TEST_F(Faults, SmallFullFileSystem)
{
	mount_point = dir / "small";
	fs::create_directory(mount_point);
	if (geteuid() != 0 || mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
		GTEST_SKIP() << "cannot mount a small file system here (needs root)";
	mounted = true;
	write_file(dir / "in", concat(text("xII*\0"), random_bytes(1 << 20, 8)));
	expect_failure(dir / "in", mount_point / "out", r2(1), write_failed, {});
	// What does fit is written whole.
	write_file(dir / "small-in", concat(text("xII*\0"), random_bytes(1000, 8)));
	const run_result r =
	    run_cr2trim({(dir / "small-in").string(), (mount_point / "ok").string()});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(fs::file_size(mount_point / "ok"), 1004u);
}

// A sparse file of size bytes with the marker at offset, followed by tail.
void sparse_with_marker(const fs::path &path, std::int64_t size, std::int64_t offset,
                        const bytes &tail)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, size), 0);
	const bytes body = concat(text("II*\0"), tail);
	ASSERT_EQ(pwrite(fd, body.data(), body.size(), offset), static_cast<ssize_t>(body.size()));
	close(fd);
}

TEST_F(Faults, VeryLargeSparseSources)
{
	const bytes tail = random_bytes(70000, 12);
	// Past 3 GiB, so beyond 2^31, and past 5 GiB, so beyond 2^32; the marker and its
	// tail end the file, and all before them is a hole that reads as zeros.
	for (const std::int64_t offset :
	     {(std::int64_t{3} << 30) + 12345, (std::int64_t{5} << 30) + 777}) {
		SCOPED_TRACE("offset " + std::to_string(offset));
		sparse_with_marker(dir / "big", offset + 4 + static_cast<std::int64_t>(tail.size()),
		                   offset, tail);
		const run_result r = run_cr2trim({(dir / "big").string(), (dir / "out").string()});
		EXPECT_EQ(r.out, r2(offset) + a1);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(dir / "out"), concat(text("II*\0"), tail));
		fs::remove(dir / "big");
		fs::remove(dir / "out");
	}
}

TEST_F(Faults, PathsPassUnchanged)
{
	const bytes data = concat(text("garbageII*\0"), random_bytes(3000, 13));
	const char *names[] = {
	    "with spaces in it.cr2", "it's \"quoted\".cr2", "-leading-dash.cr2", "--",
	    "Überraschung 日本.CR2", "名前 ÆØÅ.cr2",
	};
	for (const char *name : names) {
		SCOPED_TRACE(name);
		write_file(dir / name, data);
		const std::string target = std::string("-fixed ") + name;
		run_options opts;
		opts.cwd = dir.string();
		const run_result r = run_cr2trim({name, target}, opts);
		EXPECT_EQ(r.out, r2(7) + a1);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(dir / target), bytes(data.begin() + 7, data.end()));
	}
}

} // namespace
