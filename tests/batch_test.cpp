// cr2trim-batch end to end, on folder trees that the tests build: what it writes,
// what it leaves alone, its report read back as CSV, its summary and its status.
#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

// Reads RFC 4180 CSV: quoted fields may hold commas, quotes and line ends.
std::vector<std::vector<std::string>> parse_csv(const std::string &text)
{
	std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
	bool quoted = false;
	for (std::size_t i = 0; i < text.size(); ++i) {
		const char c = text[i];
		std::string &field = rows.back().back();
		if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
			field += '"';
			++i;
		} else if (c == '"') {
			quoted = !quoted;
		} else if (!quoted && c == ',') {
			rows.back().emplace_back();
		} else if (!quoted && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
			rows.emplace_back(1);
			++i;
		} else {
			field += c;
		}
	}
	if (rows.back().size() == 1 && rows.back()[0].empty())
		rows.pop_back();
	return rows;
}

// A report as a map from the source's path under the source folder to its fields.
using report_rows = std::map<std::string, std::map<std::string, std::string>>;

report_rows read_report(const fs::path &path, const fs::path &source)
{
	const bytes raw = read_file(path);
	const auto rows = parse_csv(std::string(raw.begin(), raw.end()));
	report_rows out;
	if (rows.empty())
		return out;
	const std::string prefix = source.generic_string() + "/";
	for (std::size_t i = 1; i < rows.size(); ++i) {
		std::map<std::string, std::string> fields;
		for (std::size_t j = 0; j < rows[0].size() && j < rows[i].size(); ++j)
			fields[rows[0][j]] = rows[i][j];
		out[fields["source"].substr(prefix.size())] = fields;
	}
	return out;
}

bytes tail_from(const bytes &d, std::size_t at)
{
	return bytes(d.begin() + static_cast<long>(at), d.end());
}

class Batch : public ScratchTest {
      protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		src = dir / "recovered";
		dst = dir / "fixed";
		fs::create_directories(src);
	}

	void TearDown() override
	{
		for (const auto &m : mounts)
			umount2(m.c_str(), MNT_DETACH);
		ScratchTest::TearDown();
	}

	run_result batch(const std::vector<std::string> &args, run_options opts = {}) const
	{
		if (opts.program.empty())
			opts.program = CR2TRIM_BATCH;
		return run_cr2trim(args, opts);
	}

	// The usual run: source to target, with a report, and any options before them.
	run_result repair(std::vector<std::string> options = {}, const run_options &opts = {}) const
	{
		options.insert(options.end(), {"--report", (dir / "report.csv").string(),
		                               src.string(), dst.string()});
		return batch(options, opts);
	}

	void put(const std::string &rel, const bytes &data) const
	{
		fs::create_directories((src / rel).parent_path());
		write_file(src / rel, data);
	}

	report_rows report() const { return read_report(dir / "report.csv", src); }

	// Where a run without privileges can work, and opts to run it so: as root, a copy
	// of the program runs as nobody in a folder nobody can reach (empty where there is
	// none); as anyone else, the program itself runs in fallback.
	fs::path unprivileged(const fs::path &fallback, run_options *opts)
	{
		if (geteuid() != 0)
			return fallback;
		fs::path root = open_to_all();
		if (root.empty())
			return root;
		fs::copy_file(CR2TRIM_BATCH, root / "cr2trim-batch");
		opts->program = (root / "cr2trim-batch").string();
		opts->drop_root = true;
		fs::permissions(root, fs::perms::all);
		return root;
	}

	// Every file under root, by its path under root, with its bytes.
	static std::map<std::string, bytes> tree(const fs::path &root)
	{
		std::map<std::string, bytes> files;
		std::error_code ec;
		for (const auto &e : fs::recursive_directory_iterator(root, ec))
			if (e.is_regular_file())
				files[fs::relative(e.path(), root).generic_string()] =
				    read_file(e.path());
		return files;
	}

	fs::path src, dst;
	std::vector<fs::path> mounts;
};

const bytes whole_cr2 = make_cr2().data;

// A tree of the kinds of files that recovery software brings back.
struct planted {
	std::string rel;
	bytes data;
	std::string outcome;
	std::string verdict;
	std::size_t cut;
};

// A name as the report writes it: the line break of the one name that holds one, escaped.
std::string in_report(std::string rel)
{
	const std::size_t at = rel.find('\n');
	return at == std::string::npos ? rel : rel.replace(at, 1, "\\x0A");
}

std::vector<planted> recovered_tree()
{
	const bytes stray = concat(text("JFIF junk II*junk"), whole_cr2);
	const bytes truncated =
	    concat(repeated(0, 700), bytes(whole_cr2.begin(), whole_cr2.end() - 500));
	return {
	    {"recup_dir.1/f0001.cr2", concat(repeated(0, 512), whole_cr2), "cut", "whole", 512},
	    {"recup_dir.1/f0002.cr2", concat(filler(3000, 7), whole_cr2), "cut", "whole", 3000},
	    {"recup_dir.1/sub/f0003.cr2", stray, "cut", "whole", stray.size() - whole_cr2.size()},
	    {"recup_dir.2/f0004.cr2", truncated, "cut", "truncated", 700},
	    {"recup_dir.2/f0005.CR2", whole_cr2, "clean", "whole", 0},
	    {"recup_dir.2/f0006.mov", filler(5000, 8), "unchanged", "not recognised", 0},
	    {"recup_dir.2/Überraschung 日本, \"quoted\".cr2",
	     concat(repeated(0xFF, 512), whole_cr2), "cut", "whole", 512},
	    {"recup_dir.2/line\nbreak.cr2", concat(repeated(0, 10), whole_cr2), "cut", "whole", 10},
	};
}

TEST_F(Batch, RepairsATreeAndReportsEachFile)
{
	const auto files = recovered_tree();
	for (const auto &f : files)
		put(f.rel, f.data);
	put("recup_dir.3/tiny.cr2", text("II"));
	const run_result r = repair();
	EXPECT_EQ(r.status, 0) << "a file too small is no failure\n" << r.out;
	const report_rows rows = report();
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
	EXPECT_NE(r.out.find("Formats: 7 CR2, 1 unknown\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Verdicts: 6 whole, 1 truncated, 0 damaged, 1 not recognised\n"),
	          std::string::npos);
	EXPECT_NE(r.out.find("truncated recup_dir.2/f0004.cr2: "), std::string::npos);
	EXPECT_NE(r.out.find("unknown   recup_dir.2/f0006.mov: no MOV start in it"),
	          std::string::npos);
	EXPECT_EQ(r.err, "") << "no progress line where standard error is not a terminal";
}

TEST_F(Batch, WorkersGiveTheSameResultAsOne)
{
	for (int i = 0; i < 40; ++i)
		put("d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".cr2",
		    concat(filler(static_cast<std::size_t>(i) * 97, static_cast<std::uint32_t>(i)),
		           i % 7 == 0 ? filler(9000, 1) : whole_cr2));
	ASSERT_EQ(repair({"-j", "1"}).status, 0);
	const auto one = tree(dst);
	const bytes report_one = read_file(dir / "report.csv");
	fs::remove_all(dst);
	ASSERT_EQ(repair({"-j", "4"}).status, 0);
	EXPECT_EQ(tree(dst), one);
	EXPECT_EQ(read_file(dir / "report.csv"), report_one);
}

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
	fs::create_directory_symlink(src, src / "a" / "loop");
	fs::create_directory_symlink(src / "a", src / "to-a");
	// The target inside the source: a second run must not repair its own output.
	const fs::path inner = src / "fixed";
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
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err, "");
	}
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
	fs::create_symlink("IMG.CR2", dst / "img.cr2");
	const run_result r = repair();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file(dst / "IMG.CR2"), whole_cr2);
	const auto rows = report();
	EXPECT_EQ(rows.at("img.cr2").at("outcome"), "failed");
	EXPECT_NE(rows.at("img.cr2").at("detail").find("IMG.CR2"), std::string::npos);
	EXPECT_EQ(repair({"--overwrite"}).status, 1) << "overwriting must not mend it either";
}

TEST_F(Batch, KeepsModificationTimesAndFiltersByExtension)
{
	put("a.CR2", concat(repeated(0, 100), whole_cr2));
	put("b.nef", concat(repeated(0, 100), make_nef().data));
	put("c.mov", filler(1000, 3));
	const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
	fs::last_write_time(src / "a.CR2", when);
	const run_result r = repair({"--ext", "cr2,NEF"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(fs::last_write_time(dst / "a.CR2"), when);
	EXPECT_TRUE(fs::exists(dst / "b.nef"));
	EXPECT_FALSE(fs::exists(dst / "c.mov"));
	EXPECT_EQ(report().count("c.mov"), 0u);
}

TEST_F(Batch, BigEndianFileWithAStrayMarkerIsCopiedUnchanged)
{
	tiff_builder be(true);
	const std::uint32_t junk = be.append(text("junkII*junk"));
	be.set_ifd0(be.add_ifd({{tiff::strip_offsets, tiff::long_, 1, junk},
	                        {tiff::strip_byte_counts, tiff::long_, 1, 11}}));
	put("scan.tif", be.out);
	EXPECT_EQ(repair().status, 0);
	EXPECT_EQ(read_file(dst / "scan.tif"), be.out);
	const auto row = report().at("scan.tif");
	EXPECT_EQ(row.at("outcome"), "clean");
	EXPECT_EQ(row.at("first_marker"), std::to_string(junk + 4));
	EXPECT_EQ(row.at("found_format"), "TIFF");
	EXPECT_EQ(row.at("named_format"), "");
	EXPECT_EQ(row.at("offset_cut"), "0");
	// --first-marker cuts it as cr2trim would.
	EXPECT_EQ(repair({"--first-marker", "--overwrite"}).status, 0);
	EXPECT_EQ(read_file(dst / "scan.tif"), tail_from(be.out, junk + 4));
}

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

// How the targets are put in place, and where each way is taken: with no name until
// whole, or named, or named where renameat2 is refused.
const std::vector<std::pair<std::string, std::vector<std::string>>> placings = {
    {"unnamed", {}},
    {"named", {"FAULT_TMPFILE=eopnotsupp"}},
    {"named, linked", {"FAULT_TMPFILE=eopnotsupp", "FAULT_RENAMEAT2=einval"}},
};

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

TEST_F(Batch, ASourceThatCannotBeReadWhereItIsMappedFailsAloneAndTheRunGoesOn)
{
	// Cut short as soon as it is mapped, the rest of a large source raises SIGBUS when
	// the scan reaches it, as a bad sector on a card does.
	if (sizeof(void *) < 8)
		GTEST_SKIP() << "a 32-bit build reads large sources, never maps them";
	// A CR2 is checked by its structure, not read whole: it is caught by its copy.
	put("a-big.mov", without_marker(random_bytes(2 << 20, 9)));
	put("b.cr2", concat(repeated(0, 100), whole_cr2));
	put("c-big.cr2", concat(repeated(0, 100), make_cr2(1000, 100, 2 << 20).data));
	const run_result r = repair({"-j", "1"}, with_faults({"FAULT_TRUNCATE_MAPPED=300000"}));
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_EQ(r.signal, 0);
	EXPECT_NE(r.out.find("failed    a-big.mov: reading the source failed: Input/output error "
	                     "(a bad sector, or the file changed as it was read)"),
	          std::string::npos)
	    << r.out;
	EXPECT_NE(r.out.find("failed    c-big.cr2: reading the source failed: its size changed"),
	          std::string::npos)
	    << r.out;
	const auto out = tree(dst);
	EXPECT_EQ(out.size(), 1u);
	EXPECT_EQ(out.at("b.cr2"), whole_cr2);
}

TEST_F(Batch, ALargeSourceIsCutExactlyAtItsLaterSoundMarker)
{
	// Past the worker's buffer the source is copied from the file, not from memory: an
	// unsound marker first, then a CR2 of 600 KB.
	const bytes cr2 = make_cr2(2000, 300, 600000).data;
	const bytes front = concat(filler(300000, 4), concat(text("II*\0junk"), filler(5000, 5)));
	put("big.cr2", concat(front, cr2));
	const run_result r = repair({"-j", "1"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(read_file(dst / "big.cr2"), cr2);
	EXPECT_EQ(report()["big.cr2"]["offset_cut"], std::to_string(front.size()));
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
	for (const auto &c : cases)
		for (const bool large : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (large ? ", large" : ", small"));
			fs::remove_all(src);
			fs::remove_all(dst);
			put("a.cr2", concat(repeated(0, 100), large ? big : whole_cr2));
			const run_result r = repair({}, with_faults(c.faults));
			EXPECT_EQ(r.status, 1) << r.out;
			EXPECT_EQ(report()["a.cr2"]["outcome"], "failed");
			EXPECT_TRUE(tree(dst).empty()) << "a target or temporary file is left";
		}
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

TEST_F(Batch, APreviewNeverTakesTheNameOfASourceFile)
{
	const fs::path examples(CR2TRIM_EXAMPLES);
	// A CR2 with a JPEG preview, behind garbage.
	put("x.cr2", concat(repeated(0, 100),
	                    tail_from(read_file(examples / "recup_dir.2" / "f0003.cr2"), 712)));
	const bytes own = read_file(examples / "recup_dir.2" / "f0005.jpg");
	put("x.cr2.preview.jpg", own);
	put("x.cr2.preview-2.jpg", own);
	for (const bool overwrite : {false, true}) {
		const run_result r =
		    repair(overwrite ? std::vector<std::string>{"--previews", "--overwrite"}
		                     : std::vector<std::string>{"--previews"});
		ASSERT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_EQ(read_file(dst / "x.cr2.preview.jpg"), own) << overwrite;
		EXPECT_EQ(read_file(dst / "x.cr2.preview-2.jpg"), own) << overwrite;
		EXPECT_TRUE(fs::exists(dst / "x.cr2.preview-3.jpg")) << overwrite;
		const report_rows rows = report();
		EXPECT_EQ(rows.at("x.cr2").at("preview"), "saved as x.cr2.preview-3.jpg");
		EXPECT_NE(r.out.find("Previews saved: 1"), std::string::npos) << r.out;
	}
}

TEST_F(Batch, NamesThatAreNoUtf8OrHoldEscapesAreShownEscaped)
{
	put("bad\xff.cr2", whole_cr2);
	put("esc\x1b[2J\x1b]0;owned\x07.jpg", text("no JPEG at all"));
	const run_result r = repair();
	ASSERT_EQ(r.status, 0) << r.err;
	// The files themselves keep their names.
	EXPECT_TRUE(fs::exists(dst / "bad\xff.cr2"));
	EXPECT_TRUE(fs::exists(dst / "esc\x1b[2J\x1b]0;owned\x07.jpg"));
	EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("esc\\x1B[2J\\x1B]0;owned\\x07.jpg: no JPEG start"), std::string::npos)
	    << r.out;
	const bytes raw = read_file(dir / "report.csv");
	const std::string csv(raw.begin(), raw.end());
	EXPECT_NE(csv.find("/bad\\xFF.cr2,"), std::string::npos) << csv;
	EXPECT_EQ(csv.find('\xff'), std::string::npos);
	EXPECT_EQ(csv.find('\x1b'), std::string::npos);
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

TEST_F(Batch, NoWriteLeavesTargetThroughALinkInsideIt)
{
	const bytes cr2 =
	    tail_from(read_file(fs::path(CR2TRIM_EXAMPLES) / "recup_dir.2" / "f0003.cr2"), 712);
	put("sub/a.cr2", concat(repeated(0, 100), cr2));
	put("top.cr2", concat(repeated(0, 100), cr2));
	const fs::path elsewhere = dir / "elsewhere";
	fs::create_directories(elsewhere);
	write_file(elsewhere / "a.cr2", text("not to be replaced"));
	// TARGET itself may be a link: the user named it.
	fs::create_directories(dir / "real-target");
	fs::create_directory_symlink(dir / "real-target", dst);
	for (const fs::path &to : {elsewhere, src / "sub"}) {
		SCOPED_TRACE(to.string());
		fs::remove(dir / "real-target" / "sub");
		fs::create_directory_symlink(to, dir / "real-target" / "sub");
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
	for (int i = 0; i < 200; ++i) {
		char name[40];
		std::snprintf(name, sizeof name, "level-%03d-abcdefghijklmnopqrst", i);
		ASSERT_EQ(mkdirat(fd, name, 0777), 0);
		const int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
		close(fd);
		ASSERT_GE(fd = next, 0);
		if (i % 50 == 49) {
			const int f = openat(fd, "deep.cr2", O_WRONLY | O_CREAT, 0666);
			ASSERT_GE(f, 0);
			ASSERT_EQ(write(f, cr2.data(), cr2.size()),
			          static_cast<ssize_t>(cr2.size()));
			close(f);
		}
	}
	close(fd);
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

TEST_F(Batch, UnreadableFileAndFolderAreReportedAndTheWalkGoesOn)
{
	run_options opts;
	const fs::path root = unprivileged(src, &opts);
	SKIP_UNLESS(!root.empty(), "no folder here that user nobody can reach");
	const fs::path in = root / "in";
	for (const char *name : {"a/ok.cr2", "b/locked.cr2", "c/hidden.cr2", "d/ok.cr2"}) {
		fs::create_directories((in / name).parent_path());
		write_file(in / name, concat(repeated(0, 30), whole_cr2));
	}
	fs::permissions(in / "b" / "locked.cr2", fs::perms::none);
	fs::permissions(in / "c", fs::perms::none);
	SKIP_UNLESS(geteuid() == 0 || access((in / "c").c_str(), R_OK) != 0,
	            "this user can read any folder");
	const run_result r = batch(
	    {"--report", (root / "r.csv").string(), (in).string(), (root / "out").string()}, opts);
	EXPECT_EQ(r.status, 1);
	// The folder has a row of its own in the report.
	const bytes raw = read_file(root / "r.csv");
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
	fs::permissions(in / "c", fs::perms::owner_all);
}

TEST_F(Batch, ProgressLineOnATerminal)
{
	SKIP_UNLESS(have_program("script"), "script (bsdutils) is not installed");
	for (int i = 0; i < 5; ++i)
		put("f" + std::to_string(i) + ".cr2", concat(repeated(0, 50), whole_cr2));
	// Each read waits, so that the run lasts long enough to redraw the line.
	const std::string command = "FAULT_READ_DELAY_MS=40 LD_PRELOAD=" CR2TRIM_FAULT_SHIM
	                            " ASAN_OPTIONS=verify_asan_link_order=0 " CR2TRIM_BATCH " '" +
	                            src.string() + "' '" + dst.string() + "'";
	const run_result r = run_shell("script -qec \"" + command + "\" /dev/null");
	EXPECT_EQ(r.status, 0) << r.out;
	const std::size_t summary = r.out.find("5 files in");
	ASSERT_NE(summary, std::string::npos) << r.out;
	const std::string drawn = r.out.substr(0, summary);
	// Redrawn in place, more than once, then taken away before the summary.
	EXPECT_GE(std::count(drawn.begin(), drawn.end(), '\r'), 3) << drawn;
	EXPECT_NE(drawn.find("5/5 files"), std::string::npos) << drawn;
	EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
	EXPECT_EQ(drawn.back(), '\r');
	// --quiet draws nothing.
	fs::remove_all(dst);
	const run_result quiet = run_shell("script -qec \"" + command + " -q\" /dev/null");
	EXPECT_EQ(quiet.out.find("files,"), std::string::npos) << quiet.out;
}

TEST_F(Batch, ACardOfRealFilesComesBackWhole)
{
	const fs::path samples = samples_dir();
	SKIP_UNLESS(!samples.empty(), "the sample files (../shared/fixtures) are absent");
	// Each sample as it is, behind zeros, and behind the head of another photo; a NEF
	// saved as .tif, as recovery software does; a .jpg that is garbage throughout.
	const bytes camera_jpeg = read_file(samples / "Canon.jpg");
	const bytes jpeg_head(camera_jpeg.begin(), camera_jpeg.begin() + 2000);
	std::map<std::string, bytes> originals;
	for (const char *name :
	     {"CanonRaw.cr2", "Nikon.nef", "DNG.dng", "ExifTool.tif", "CanonRaw.cr3",
	      "FujiFilm.raf", "Panasonic.rw2", "Canon.jpg", "QuickTime.mov"}) {
		const bytes data = read_file(samples / name);
		originals[std::string("sound/") + name] = data;
		originals[std::string("zeros/") + name] = data;
		originals[std::string("photo/") + name] = data;
		put(std::string("sound/") + name, data);
		put(std::string("zeros/") + name, concat(repeated(0, 1024), data));
		put(std::string("photo/") + name, concat(jpeg_head, data));
	}
	put("misnamed/nikon.tif", read_file(samples / "Nikon.nef"));
	put("misnamed/garbage.jpg", concat(text("xxII*\0\x08\0"), filler(3000, 2)));
	const run_result r = repair({"-j", "3"});
	EXPECT_EQ(r.status, 0) << r.out;
	const report_rows rows = report();
	for (const auto &[rel, data] : originals) {
		SCOPED_TRACE(rel);
		EXPECT_TRUE(read_file(dst / rel) == data) << "not the original, byte for byte";
		EXPECT_EQ(rows.at(rel).at("outcome"),
		          rel.rfind("sound/", 0) == 0 ? "clean" : "cut");
		EXPECT_EQ(rows.at(rel).at("named_format"), "");
	}
	EXPECT_EQ(rows.at("zeros/CanonRaw.cr3").at("found_format"), "CR3");
	EXPECT_EQ(rows.at("photo/FujiFilm.raf").at("offset_cut"), "2000");
	EXPECT_EQ(rows.at("misnamed/nikon.tif").at("found_format"), "NEF");
	EXPECT_EQ(rows.at("misnamed/nikon.tif").at("named_format"), "TIFF");
	EXPECT_EQ(read_file(dst / "misnamed/garbage.jpg"), read_file(src / "misnamed/garbage.jpg"));
	EXPECT_EQ(rows.at("misnamed/garbage.jpg").at("verdict"), "not recognised");
	EXPECT_NE(r.out.find("Formats: 4 NEF, 3 CR2, 3 CR3, 3 DNG, 3 JPEG, 3 MOV, 3 RAF, 3 RW2, "
	                     "3 TIFF, 1 unknown\n"),
	          std::string::npos)
	    << r.out;
	EXPECT_NE(r.out.find("unknown   misnamed/garbage.jpg: no JPEG start in it"),
	          std::string::npos);
	// exiftool, which knows these formats, finds in each repaired file what the sample is.
	SKIP_UNLESS(have_program("exiftool"), "exiftool is not installed");
	const run_result types = run_shell("exiftool -q -r -p '$FileName $FileType' -ext '*' '" +
	                                   (dst / "photo").string() + "' | sort");
	EXPECT_EQ(types.out, "Canon.jpg JPEG\nCanonRaw.cr2 CR2\nCanonRaw.cr3 CR3\nDNG.dng DNG\n"
	                     "ExifTool.tif TIFF\nFujiFilm.raf RAF\nNikon.nef NEF\n"
	                     "Panasonic.rw2 RW2\nQuickTime.mov MOV\n");
}

#ifdef CR2TRIM_MAKE_EXAMPLES
TEST_F(Batch, ExampleFolderIsWhatTheProjectMakes)
{
	ASSERT_EQ(run_shell(std::string(CR2TRIM_MAKE_EXAMPLES " '") + src.string() + "'").status,
	          0);
	const auto made = tree(src);
	EXPECT_EQ(made.size(), 6u);
	EXPECT_EQ(made, tree(CR2TRIM_EXAMPLES));
}
#endif

} // namespace
