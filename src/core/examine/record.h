// The one record of a file: what its examination found, in numbers and enums, and
// beside it what the front end did with it. Every output (the report's line, the
// summary, the page's row) is made from it; the words are made in one place
// (report.cpp, summary.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "check.h"

// How the cut was chosen.
enum class cut_reason {
	sound_start,    // the file begins with a sound start of what its name announces
	found,          // cut at the first sound start of what its name announces
	other_format,   // that is nowhere; the file begins with a sound start of another
	marker,         // the "II*" rule of a TIFF raw's name (or of a name that says nothing)
	first_marker,   // cut at the first "II*", as cr2trim cuts
	not_recognised, // nothing known: copied as it is
	unknown_name,   // a name of a kind the table does not know: copied as it is
	too_small,      // fewer than 3 bytes: copied as it is
};

// What became of a file, as the front ends report it.
enum class outcome {
	cut,       // leading bytes cut
	clean,     // copied unchanged: it begins with a sound start already
	unchanged, // copied unchanged: no known start in it
	exists,    // the target exists, and was left alone
	failed,
	not_done,  // the run stopped before this file
	too_small, // 0 to 2 bytes: copied as it is
};
constexpr int outcome_count = 7;

// What became of a raw file's preview.
enum class preview_state {
	not_looked, // none was looked for: previews not asked, or not a raw file
	saved,      // found, and saved (the front end says otherwise where it did not)
	would_save, // found by a dry run
	exists,     // one is there already, and was left alone
	none,       // looked for, none found
	failed,     // saving it failed
	not_saved,  // found, but the run stopped before it was saved
};

// A raw file's preview: what became of it, and where it lies in the source.
struct preview_record {
	preview_state state = preview_state::not_looked;
	// The file name (without its folders) it is saved as, where that is not
	// NAME.preview.jpg; "" where it is.
	std::string as;
	std::int64_t offset = 0; // where it lies in the source
	std::int64_t length = 0; // 0 where there is none
	unsigned width = 0;      // 0 where there is none
	unsigned height = 0;
	bool complete = false;     // it ends with its end-of-image marker
	bool by_structure = false; // found through the structure, not by a scan
	unsigned rows = 0;         // of a partial preview, the rows its decode showed
};

struct file_record {
	std::string name; // the file's path under the chosen folder, as the front end shows it
	std::int64_t size = 0;
	// The front end's own outcome; examine sets cut, clean, unchanged or too_small.
	outcome what = outcome::not_done;
	bool checked = false;    // the verdict, the formats, the cut and past_end are set
	std::int64_t cut = 0;    // where the repaired file begins in the source
	std::int64_t first = -1; // the first "II*" the search met, -1 for none
	cut_reason how = cut_reason::not_recognised;
	verdict result = verdict::not_recognised;
	std::string format;        // by content, as the check names it: "NEF (big-endian)"
	std::string plain_format;  // the same without the byte order: "NEF"
	std::string named_format;  // what the extension announces, where that differs
	std::string detail;        // why the cut is where it is, then what the check found
	std::int64_t past_end = 0; // bytes after the end of a whole structure, where many
	bool raw = false;          // a camera's raw file, whose preview is looked for
	bool raw_lost = false;     // a raw file whose raw data is truncated or damaged

	preview_record preview; // of a raw file, where previews were looked for
};

// The outcome as the reports print it: "cut", "clean", "unchanged", ...
const char *outcome_name(outcome o);
