// The summary of a run over a folder: counts, verdicts, the files that need attention
// and what to do about them, in the same words from every front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "formats.h"
#include "record.h"

// What the summary says of the run as a whole.
struct summary_run {
	std::size_t folders = 0;
	bool dry_run = false;
	bool previews = false; // previews were looked for
	// How the front end saves previews, in its own words ("--previews saves it"): said
	// after the advice for a raw file whose previews were not looked for.
	std::string how_to_save_previews;
	bool has_report = false; // a report lists every file
	// How the front end writes a report, in its own words ("--report FILE lists them
	// all"): said where more files need attention than are listed, and none is written.
	std::string how_to_list_all;
	std::size_t leftovers = 0;           // unfinished files of an earlier run, removed
	std::vector<std::string> unreadable; // folders not read, and why
	std::string why;                     // why the run ended early; empty where it did not
};

// The summary, line by line, each line ended by '\n'.
std::string summary_text(const summary_run &run, const std::vector<file_record> &files);

// True where the summary lists the file f as needing attention: it failed, its preview
// was not saved after all, or its verdict says it is not whole (a file too small left
// out).
bool needs_attention(const file_record &f);

// The run in one line, for a headline: "15 files: 4 cut, 3 already clean, 1 not
// recognised, 0 failed; 7 truncated, 1 damaged". Files not done are not counted.
std::string summary_headline(const std::vector<file_record> &files);

// Where a file stands at a glance: its verdict as the summary counts it (whole, cut
// short, broken inside, left as it was: not recognised or not checked), or none for a
// file that has no verdict there (too small, not done, failed before its check).
enum class glance { whole, cut_short, broken, left, none };

// The glance of the file f.
glance glance_of(const file_record &f);

// A name for the glance g, for machines: "whole", "cut_short", "broken", "left", "".
const char *glance_key(glance g);

// One count of the run at a glance: what it counts ("whole", "cut_short", "broken",
// "left", "too_small", "failed", "not_done") and its words ("23 cut short").
struct glance_count {
	std::string key;
	std::size_t n = 0;
	std::string words;
};

// The counts of the run at a glance, in the summary's numbers: the four verdicts of its
// "Verdicts:" line (not recognised and not checked together), then the files empty or
// too small, failed and not done, each of those only where there are any.
std::vector<glance_count> glance_counts(const std::vector<file_record> &files);

// The keys of the counts of glance_counts that the file f is counted in, apart by
// spaces: its glance's, then "too_small", "failed" or "not_done" where it is one.
std::string glance_counted_in(const file_record &f);

// The run at a glance, in one plain line: "108 files: 66 whole, 23 cut short, 6 broken
// inside, 13 left as they were, 1 failed"; every file counted.
std::string glance_headline(const std::vector<file_record> &files);

// The kind of the format named as the report's found_format names it ("CR2", "NEF",
// "JPEG", "MOV"; "" where none was found): its row's kind (formats.h), other for none.
file_kind kind_of_format(const std::string &plain_format);

// What became of a file's preview, as far as the words tell it.
enum class preview_kept {
	not_asked,  // previews were not looked for in this run
	saved,      // the preview is beside the file (saved now or by an earlier run)
	would_save, // a dry run found one to save
	not_saved,  // looked for: none found, or saving it failed
};

// The preview_kept of a file whose preview is in state st, in a run that looked for
// previews or not.
preview_kept preview_kept_of(bool looked_for, preview_state st);

// What a file's verdict means and what to do next, for a file of that kind and a
// preview kept so: "cut short by the recovery: ...". The summary's "What to do" lines
// and the page's rows both say it in these words. For a preview not looked for, the
// words how_to_save (the front end's, "--previews saves it") follow in brackets, where
// there are any.
std::string advice(verdict v, file_kind kind, preview_kept preview,
                   const std::string &how_to_save = "");

// What to do about the file f, in a run that looked for previews or not: the advice
// for its verdict, kind and preview; for a file too small, or one that failed, what
// the summary says of it. how_to_save as advice takes it.
std::string what_to_do(const file_record &f, bool previews, const std::string &how_to_save = "");

// A byte count as people read it: "812 B", "4.0 KiB", "19.8 GiB".
std::string human_bytes(std::int64_t n);
