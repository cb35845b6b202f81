// Helpers for the tests of the folder program: a scratch source and target, runs of
// the built program over them, and its report read back.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support.h"

// A source folder (src, made) and a target (dst, not made) in a fresh folder, with
// file systems mounted on the way unmounted afterwards.
class FolderRun : public ScratchTest {
      protected:
	void SetUp() override;
	void TearDown() override;

	// The folder program with args.
	run_result batch(const std::vector<std::string> &args, run_options opts = {}) const;
	// The usual run: source to target, with a report, and any options before them.
	run_result repair(std::vector<std::string> options = {},
	                  const run_options &opts = {}) const;
	// Writes data as the source rel, making its folders.
	void put(const std::string &rel, const bytes &data) const;
	report_rows report() const;

	// Where a run without privileges can work, and opts to run it so: as root, a copy
	// of the program runs as nobody in a folder nobody can reach (empty where there is
	// none); as anyone else, the program itself runs in fallback.
	std::filesystem::path unprivileged(const std::filesystem::path &fallback,
	                                   run_options *opts);
	// Every file under root, by its path under root, with its bytes.
	static std::map<std::string, bytes> tree(const std::filesystem::path &root);

	std::filesystem::path src, dst;
	std::vector<std::filesystem::path> mounts;
};

// The folder program's tests end to end (batch_*_test.cpp), one suite over the files.
using Batch = FolderRun;

// The bytes of d from at on.
bytes tail_from(const bytes &d, std::size_t at);

// A whole CR2 as make_cr2 makes it.
extern const bytes whole_cr2;

// A file of the tree of recovered_tree: where it lies, its bytes, and what the report
// says of it (its outcome, verdict and cut).
struct planted {
	std::string rel;
	bytes data;
	std::string outcome;
	std::string verdict;
	std::size_t cut;
};

// A tree of the kinds of files that recovery software brings back.
std::vector<planted> recovered_tree();

// A name as the report writes it: the line break of the one name that holds one, escaped.
std::string in_report(std::string rel);

// How the targets are put in place, and where each way is taken (the fault shim's
// settings): with no name until whole, or named, or named where renameat2 is refused.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> placings;
