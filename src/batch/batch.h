// cr2trim-batch: repairs every file of a folder tree into a mirrored tree, checks the
// structure of each result and reports which files came back whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "check.h"
#include "decide.h"
#include "earlier_report.h"
#include "files.h"
#include "record.h"
#include "summary.h"
#include "system.h"
#include "trim.h"

namespace fs = std::filesystem;

// What the command line asked for.
struct settings {
	fs::path source;
	fs::path target;
	unsigned jobs = 1;
	bool dry_run = false;
	bool overwrite = false;
	bool quiet = false;
	bool first_marker = false;           // cut where cr2trim cuts, and nowhere else
	bool previews = false;               // save each file's embedded JPEG beside it
	bool decode = true;                  // decode JPEGs to check their image data
	bool sync = true;                    // targets reach the disk before they take their names
	fs::path report;                     // empty: no report
	std::vector<std::string> extensions; // lower case, without the dot; empty: all
};

// One file found under the source folder: a regular file, or one that is not and is
// never read (a FIFO, a socket, a device).
struct source_file {
	fs::path relative;
	std::int64_t size;
	bool special = false; // not a regular file
};

// What the walk of the source folder found.
struct walk_result {
	std::vector<source_file> files; // sorted by path
	// Folders that could not be read, and why.
	struct unread {
		fs::path relative;
		std::string why;
	};
	std::vector<unread> unreadable;
	std::size_t folders = 0;
};

// What became of one file: its record, and what the batch alone needs of it.
struct file_result : file_record {
	bool disk_full = false; // the failure was on the target side, and stops the batch
};

// The walk: every regular file under s.source with one of s.extensions, in a stable
// order, never into s.target or through a symbolic link to a folder.
walk_result walk_source(const settings &s);

// Removes what an earlier run that was cut off left in the target tree, reached from
// root and at as open_target_folder reaches it (with count_only, only counts it).
// Returns how many files.
std::size_t remove_leftovers(const folder_handle &root, const fs::path &at, bool count_only);

// What the workers share while they repair files at once.
struct batch_state {
	explicit batch_state(const settings &opts) : s(opts) {}
	const settings &s;
	std::atomic<bool> stop{false}; // no further file is begun
	// TARGET, opened once: every folder beneath it is reached from here
	// (open_target_folder). None where a dry run finds no TARGET.
	folder_handle target_root;
	fs::path target_at;

	// Held while a target is renamed into place, and guards written.
	std::mutex commit_lock;
	// The targets written in this run, by file identity: on a drive that folds case,
	// IMG.CR2 and img.cr2 have one target.
	std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, const source_file *>
	    written;

	// The hashes of the source files' paths as shown, folded (folded_hash), sorted: no
	// preview takes a name that is one of theirs on a drive that ignores case.
	std::vector<std::uint64_t> folded_sources;
	// Each file whose target name is, folded, that of a file before it in path order:
	// that file. Set before the workers start.
	std::map<const source_file *, const source_file *> same_target;

	std::size_t batch_files = 1;     // targets one flush makes durable, at most
	std::atomic<int> names_error{0}; // why a flush of the targets' names failed, or 0

	// Held while a temporary file is made or forgotten, and guards temps.
	std::mutex temp_lock;
	std::set<fs::path> temps; // every temporary file in use, to remove on an interrupt
};

// A temporary file of a target or a preview, known to the interrupt's clean-up
// (batch_state::temps) from when it is made (begin_temp) until it is gone: unless it is
// committed, it is removed, and only then forgotten there.
class tracked_temp {
      public:
	temp_file file;

	tracked_temp() = default;
	// Notes file's path in state->temps, where it has one; state->temp_lock held.
	void track(batch_state *state);
	tracked_temp(tracked_temp &&o) noexcept;
	tracked_temp &operator=(tracked_temp &&o) noexcept;
	tracked_temp(const tracked_temp &) = delete;
	tracked_temp &operator=(const tracked_temp &) = delete;
	~tracked_temp();

      private:
	batch_state *state_ = nullptr; // where it is known
	fs::path known_as;             // as what, for a file with a name
};

// A finished target or preview under its temporary file, waiting for the flush that
// makes it durable, and then for its name.
struct pending_target {
	tracked_temp t;
	fs::path to;
	const source_file *f = nullptr;
	std::size_t slot = 0;  // the result of the file it belongs to
	bool preview = false;  // the preview of that file, not its target
	std::int64_t modified; // the source's modification time, for its preview
};

// What one worker keeps from file to file.
struct worker {
	std::unique_ptr<trim_buffer> buf; // for the scan and the copy; holds a small file whole
	fs::path made;                    // the target folder it opened last, under TARGET
	// and that folder, shared with the pending targets in it (none: a dry run found
	// none there)
	std::shared_ptr<const folder_handle> made_dir = std::make_shared<const folder_handle>();
	bool has_made = false;
	bool made_missing = false; // in a dry run: that folder is not there
	fs::path source_in;        // the source folder it opened last, under SOURCE
	folder_handle source_dir;
	int source_err = 0; // why it could not be opened, where source_dir is none
	bool has_source = false;
	std::deque<pending_target> pending; // in the order of their files
	std::int64_t pending_bytes = 0;
	// A folder where the last batch gave names still to be flushed, or nullptr.
	std::shared_ptr<const folder_handle> names_dir;
	std::uint64_t names_device = 0;
	worker() = default;
	worker(const worker &) = delete;
	worker &operator=(const worker &) = delete;
};

// Repairs (or, in a dry run, looks at) one file. Its target and preview may be left
// pending in w, whole, until commit_pending puts them in place.
file_result repair_file(const source_file &f, batch_state &state, worker &w);

// True when w's pending targets should be put in place now: as many as the flush
// holds, or as many bytes, or every one at once without the flush.
bool pending_full(const batch_state &state, const worker &w);

// Makes w's pending targets durable (one flush for all, which is also that of the
// names the batch before gave), puts them in place, and settles the results they
// belong to, in results; returns those files. With last, the names given are flushed
// too. A flush of names that fails is noted in state.names_error.
std::vector<std::size_t> commit_pending(batch_state &state, worker &w,
                                        const std::vector<std::unique_ptr<file_result>> &results,
                                        bool last);

// A path as the report and the summary show it: UTF-8, with forward slashes.
std::string shown(const fs::path &p);

// Notes in state what tells the targets of w's files apart: the folded names of the
// sources, and each file whose target is another's on a drive that ignores case.
// With folds false (a target file system that tells IMG.CR2 from img.cr2), names that
// differ only in case or accents are distinct targets.
void note_folded_names(const walk_result &w, batch_state *state, bool folds);

// The whole run; returns the exit status.
int run_batch(const settings &s);

// A row of an earlier report, as it was written, and the columns of its report.
struct earlier_row {
	std::string line;
	std::shared_ptr<const report_columns> columns;
};

// The report of a run: written under a temporary name beside its path, each row as it
// is made, and renamed into place at the end; it never writes into a file that exists.
// An earlier run's rows of the files this run skips as existing are kept.
struct report_file {
	std::FILE *stream = nullptr;
	temp_file temp;
	std::map<std::string, earlier_row> earlier; // an earlier report's rows, by source and size
	std::vector<fs::path> cut_off;              // reports of runs cut off, whose rows are kept
};

// Why --report cannot be written: it is (by identity, or as a path) a source or a
// target of the run, or an existing file that is not such a report. Empty where it can.
std::string report_conflict(const settings &s, const walk_result &w);

// Opens the report under its temporary name and writes its header, after reading the
// rows of the report there. Returns 0, or -1 with errno.
int open_report(const settings &s, report_file *r);

// Renames the report into place. Returns 0, or -1 with errno.
int close_report(const settings &s, report_file *r);

// The report's row for a folder that could not be read.
void write_report_unread(const report_file &report, const settings &s,
                         const walk_result::unread &u);

// For a file skipped as existing, the verdict, format and detail of its earlier row,
// so that the summary, as the report, describes the whole tree.
void take_earlier_verdict(const report_file &report, const settings &s, const source_file &f,
                          file_result *r);

// The report: a CSV file (RFC 4180, UTF-8) with a header line and a line per file.
void write_report_row(const report_file &report, const settings &s, const source_file &f,
                      const file_result &r);

// Why a batch ended early, for the summary; empty when it did not.
struct batch_end {
	std::string why;
	std::size_t leftovers = 0; // temporary files of an earlier run, removed
};

// What the summary keeps of file f, whose result is r: its path and detail only where
// it needs attention, as the summary names no other.
file_record summary_entry(const source_file &f, const file_result &r);

// The summary on out: counts, verdicts, and the files that need attention.
void print_summary(std::FILE *out, const settings &s, const walk_result &w,
                   const std::vector<file_record> &files, const batch_end &end);

// The progress line on standard error, redrawn in place.
struct progress {
	bool shown = false;
	double started = 0; // seconds, steady clock
	double drawn = -1;
	std::size_t width = 0;
};
void start_progress(progress *p, bool shown);
// Redraws, at most about ten times a second unless force is set.
void draw_progress(progress *p, std::size_t files_done, std::size_t files, std::int64_t bytes_done,
                   std::int64_t bytes, bool force = false);
// Takes the line away, leaving the cursor where it began.
void clear_progress(progress *p);
