// The summary of a run over a folder: counts, verdicts, the files that need attention
// and what to do about them, in the same words from every front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "decide.h"
#include "report.h"

// One file as the summary counts it.
struct summary_file {
	std::string path; // under the chosen folder, as shown
	std::int64_t size = 0;
	outcome what = outcome::not_done;
	bool checked = false; // verdict and format are set
	verdict result = verdict::not_recognised;
	std::string plain_format;
	std::string detail;
	std::string preview;   // as the report says it
	bool raw_lost = false; // a raw file whose raw data is truncated or damaged
};

// The file a report entry describes, as the summary counts it: path as shown (the
// entry holds the paths as the report shows them), raw_lost as summary_file says.
summary_file summary_of(const report_entry &e, const std::string &path, bool raw_lost);

// What the summary says of the run as a whole.
struct summary_run {
	std::size_t folders = 0;
	bool dry_run = false;
	bool previews = false;               // previews were looked for
	bool has_report = false;             // a report lists every file
	std::size_t leftovers = 0;           // unfinished files of an earlier run, removed
	std::vector<std::string> unreadable; // folders not read, and why
	std::string why;                     // why the run ended early; empty where it did not
};

// The summary, line by line, each line ended by '\n'.
std::string summary_text(const summary_run &run, const std::vector<summary_file> &files);

// A byte count as people read it: "812 B", "4.0 KiB", "19.8 GiB".
std::string human_bytes(std::int64_t n);
