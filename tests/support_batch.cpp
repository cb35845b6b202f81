// Helpers for the tests of the folder program.
#include "support_batch.h"

#include <sys/mount.h>
#include <unistd.h>

#include "tiff_maker.h"

namespace fs = std::filesystem;

void FolderRun::SetUp()
{
	ScratchTest::SetUp();
	src = dir / "recovered";
	dst = dir / "fixed";
	fs::create_directories(src);
}

void FolderRun::TearDown()
{
	// The mounts go in reverse order, so that one made inside another leaves first. MNT_DETACH
	// takes even a busy mount out of the tree at once.
	for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
		umount2(m->c_str(), MNT_DETACH);
	ScratchTest::TearDown();
}

run_result FolderRun::batch(const std::vector<std::string> &args, run_options opts) const
{
	// Only an empty program gets the default, so the copy that unprivileged names in opts is the
	// one that runs.
	if (opts.program.empty())
		opts.program = CR2TRIM_BATCH;
	return run_cr2trim(args, opts);
}

run_result FolderRun::repair(std::vector<std::string> options, const run_options &opts) const
{
	options.insert(options.end(),
	               {"--report", (dir / "report.csv").string(), src.string(), dst.string()});
	return batch(options, opts);
}

void FolderRun::put(const std::string &rel, const bytes &data) const
{
	fs::create_directories((src / rel).parent_path());
	write_file(src / rel, data);
}

report_rows FolderRun::report() const
{
	return read_report(dir / "report.csv", src);
}

fs::path FolderRun::unprivileged(const fs::path &fallback, run_options *opts)
{
	if (geteuid() != 0)
		return fallback;
	fs::path root = open_to_all();
	if (root.empty())
		return root;
	fs::copy_file(CR2TRIM_BATCH, root / "cr2trim-batch");
	opts->program = (root / "cr2trim-batch").string();
	opts->drop_root = true;
	// The folder comes with mode 0755 and belongs to root, so until this step nobody could not
	// create files in it.
	fs::permissions(root, fs::perms::all);
	return root;
}

std::map<std::string, bytes> FolderRun::tree(const fs::path &root)
{
	std::map<std::string, bytes> files;
	std::error_code ec;
	// A missing root gives an empty map: ec takes the error and the loop has no steps. ec covers
	// only this opening, so a failure further into the walk throws.
	for (const auto &e : fs::recursive_directory_iterator(root, ec))
		if (e.is_regular_file())
			files[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
	return files;
}

bytes tail_from(const bytes &d, std::size_t at)
{
	return bytes(d.begin() + static_cast<long>(at), d.end());
}

const bytes whole_cr2 = make_cr2().data;

std::string in_report(std::string rel)
{
	const std::size_t at = rel.find('\n');
	// Only the first line break is replaced, by four characters: a backslash, x, 0 and A.
	return at == std::string::npos ? rel : rel.replace(at, 1, "\\x0A");
}

std::vector<planted> recovered_tree()
{
	// The 17 bytes of junk hold an II* of their own at offset 10, but j follows it where a
	// little-endian TIFF has a zero byte, so the expected cut is 17.
	const bytes stray = concat(text("JFIF junk II*junk"), whole_cr2);
	// The 500 bytes dropped come out of the 4000 of raw data that end the file, so the IFDs,
	// preview and thumbnail stay whole.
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

const std::vector<std::pair<std::string, std::vector<std::string>>> placings = {
    {"unnamed", {}},
    {"named", {"FAULT_TMPFILE=eopnotsupp"}},
    {"named, linked", {"FAULT_TMPFILE=eopnotsupp", "FAULT_RENAMEAT2=einval"}},
};
