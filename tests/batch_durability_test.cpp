// cr2trim-batch end to end, its targets on the disk: each name given only after a
// flush that covers it, the ways a target is put in place (also for a user without
// privileges, and where no rename refuses to replace), flushes and later steps that
// fail, and a full disk.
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

// Reads the fault shim's log of file system calls and says what in it breaks the
// rule that a file gets a name only once all that was written to it is flushed, and
// that the last name given is flushed too; empty where nothing does.
std::string unflushed_names(const fs::path &log)
{
	const bytes raw = read_file(log);
	std::istringstream lines(std::string(raw.begin(), raw.end()));
	std::map<int, int> file_of;       // open descriptor -> file
	std::map<std::string, int> named; // name -> file
	std::map<int, bool> dirty;        // file -> written since its last flush
	std::string opening;              // the name of the open being made
	bool names_unflushed = false;
	int files = 0;
	std::string problems;
	for (std::string line; std::getline(lines, line);) {
		std::istringstream in(line);
		std::string call, a, b, c, d, eq;
		int rc = 0;
		in >> call;
		if (call == "open") {
			in >> a >> opening;
		} else if (call == "opened") {
			int fd = -1;
			in >> fd;
			file_of[fd] = ++files;
			dirty[files] = true;
			if (opening != ".")
				named[opening] = files;
		} else if (call == "write" || call == "copy") {
			int fd = -1;
			in >> fd;
			if (file_of.count(fd) > 0)
				dirty[file_of[fd]] = true;
		} else if (call == "fsync" || call == "fdatasync") {
			int fd = -1;
			in >> fd >> eq >> rc;
			if (rc == 0 && file_of.count(fd) > 0)
				dirty[file_of[fd]] = false;
		} else if (call == "syncfs") {
			in >> a >> eq >> rc;
			if (rc == 0) {
				for (auto &[file, is_dirty] : dirty)
					is_dirty = false;
				names_unflushed = false;
			}
		} else if (call == "link" || call == "rename") {
			in >> a >> b >> c >> d >> eq >> rc;
			if (rc != 0)
				continue;
			int file = 0;
			if (b == "-")
				file = file_of[std::stoi(a)]; // by its descriptor
			else if (b.rfind("/proc/self/fd/", 0) == 0)
				file = file_of[std::stoi(b.substr(14))];
			else if (named.count(b) > 0)
				file = named[b];
			if (file == 0 || dirty[file])
				problems += line + ": not flushed\n";
			named[d] = file;
			names_unflushed = true;
		} else if (call == "close") {
			int fd = -1;
			in >> fd;
			file_of.erase(fd);
		}
	}
	if (names_unflushed)
		problems += "the last names given were never flushed\n";
	return problems;
}

TEST_F(Batch, EveryNameFollowsAFlushThatCoversIt)
{
	for (int i = 0; i < 6; ++i)
		put("d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".cr2",
		    concat(repeated(0, 50), whole_cr2));
	put("d1/big.cr2", concat(repeated(0, 70), make_cr2(1000, 100, 600000).data));
	for (const auto &[how, faults] : placings)
		for (const bool overwrite : {false, true}) {
			SCOPED_TRACE(how + (overwrite ? ", over the targets there" : ""));
			if (!overwrite)
				fs::remove_all(dst);
			const fs::path log = dir / "calls.log";
			fs::remove(log);
			std::vector<std::string> settings = faults;
			settings.push_back("FAULT_LOG=" + log.string());
			// With a report, its name is the last one; without, a target's.
			const run_result r =
			    overwrite ? repair({"--overwrite", "-j", "2"}, with_faults(settings))
			              : batch({"-j", "2", src.string(), dst.string()},
			                      with_faults(settings));
			EXPECT_EQ(r.status, 0) << r.out;
			EXPECT_EQ(tree(dst).size(), 7u);
			EXPECT_EQ(unflushed_names(log), "");
			// Without the flush, the same names, and no flush at all.
			fs::remove(log);
			fs::remove_all(dst);
			settings.push_back("FAULT_LOG=" + log.string());
			EXPECT_EQ(repair({"--no-sync"}, with_faults(settings)).status, 0);
			EXPECT_EQ(tree(dst).size(), 7u);
			const bytes calls = read_file(log);
			EXPECT_EQ(std::string(calls.begin(), calls.end()).find("sync"),
			          std::string::npos);
		}
}

TEST_F(Batch, TargetsGoInPlaceForAUserWithoutPrivileges)
{
	// A file with no name is linked through /proc/self/fd, which needs no capability.
	run_options opts;
	const fs::path root = unprivileged(dir, &opts);
	SKIP_UNLESS(!root.empty(), "no folder here that user nobody can reach");
	for (int i = 0; i < 3; ++i) {
		fs::create_directories(root / "in" / "d");
		write_file(root / "in" / "d" / ("f" + std::to_string(i) + ".cr2"),
		           concat(repeated(0, 30), whole_cr2));
	}
	const run_result r = batch({(root / "in").string(), (root / "out").string()}, opts);
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	const auto out = tree(root / "out");
	EXPECT_EQ(out.size(), 3u);
	for (const auto &[rel, data] : out)
		EXPECT_EQ(data, whole_cr2) << rel;
}

TEST_F(Batch, OnlyTheFilesWhoseFlushFailsFail)
{
	// The flush of the file system fails; of the files' own flushes, the second.
	for (int i = 0; i < 4; ++i)
		put("f" + std::to_string(i) + ".cr2", concat(repeated(0, 50), whole_cr2));
	for (const auto &[how, faults] : placings) {
		SCOPED_TRACE(how);
		fs::remove_all(dst);
		std::vector<std::string> settings = faults;
		settings.insert(settings.end(), {"FAULT_SYNCFS_FAILS=1", "FAULT_FSYNC_FAILS=2"});
		const run_result r = repair({"-j", "1"}, with_faults(settings));
		EXPECT_EQ(r.status, 1) << r.out;
		EXPECT_NE(r.out.find("failed    f1.cr2: flushing the target to the disk failed: "),
		          std::string::npos)
		    << r.out;
		const auto out = tree(dst);
		EXPECT_EQ(out.size(), 3u) << "a temporary file is left, or a failed target";
		EXPECT_EQ(out.count("f1.cr2"), 0u);
		for (const auto &[rel, data] : out)
			EXPECT_EQ(data, whole_cr2) << rel;
	}
}

TEST_F(Batch, AFailureAfterTheCopyFailsTheFileAndLeavesNoTarget)
{
	const bytes big = make_cr2(1000, 100, 400000).data;
	const struct {
		const char *what;
		std::vector<std::string> faults;
	} cases[] = {
	    {"flush", {"FAULT_SYNCFS_FAILS=1", "FAULT_FSYNC_FAILS=1"}},
	    {"modification time", {"FAULT_FUTIMENS_FAILS=1"}},
	    {"close", {"FAULT_CLOSE_FAILS=1"}},
	};
	// A temporary file with a name is removed as surely as one with none goes.
	for (const auto &[how, placing] : placings)
		for (const auto &c : cases)
			for (const bool large : {false, true}) {
				SCOPED_TRACE(how + ", " + c.what + (large ? ", large" : ", small"));
				fs::remove_all(src);
				fs::remove_all(dst);
				put("a.cr2", concat(repeated(0, 100), large ? big : whole_cr2));
				std::vector<std::string> faults = placing;
				faults.insert(faults.end(), c.faults.begin(), c.faults.end());
				const run_result r = repair({}, with_faults(faults));
				EXPECT_EQ(r.status, 1) << r.out;
				EXPECT_EQ(report()["a.cr2"]["outcome"], "failed");
				EXPECT_TRUE(tree(dst).empty())
				    << "a target or temporary file is left";
			}
}

TEST_F(Batch, TargetsArePutInPlaceWhereNoRenameRefusesToReplace)
{
	// NFS and FUSE refuse renameat2's flag: the targets are linked into place instead.
	for (const auto &p : recovered_tree())
		put(p.rel, p.data);
	const run_result r = repair({}, with_faults({"FAULT_RENAMEAT2=einval"}));
	EXPECT_EQ(r.status, 0) << r.out;
	const auto out = tree(dst);
	EXPECT_EQ(out.size(), recovered_tree().size());
	for (const auto &p : recovered_tree())
		EXPECT_EQ(out.at(p.rel), tail_from(p.data, p.cut)) << p.rel;
}

TEST_F(Batch, FullDiskStopsTheBatch)
{
	SKIP_UNLESS(geteuid() == 0, "needs root, to mount a small file system");
	fs::create_directories(dst);
	ASSERT_EQ(mount("tmpfs", dst.c_str(), "tmpfs", 0, "size=256k"), 0);
	mounts.push_back(dst);
	for (int i = 0; i < 8; ++i)
		put("f" + std::to_string(i) + ".cr2",
		    concat(repeated(0, 50), make_cr2(1000, 100, 60000).data));
	const run_result r = repair();
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("Stopped: the disk that the targets go to is full"), std::string::npos)
	    << r.out;
	EXPECT_NE(r.err.find("free"), std::string::npos) << "the space check said nothing";
	const auto done = tree(dst);
	EXPECT_GT(done.size(), 0u);
	EXPECT_LT(done.size(), 8u);
	for (const auto &[rel, data] : done)
		EXPECT_EQ(data, tail_from(read_file(src / rel), 50)) << rel << " is unfinished";
	EXPECT_NE(r.out.find("not done"), std::string::npos);
}

} // namespace
