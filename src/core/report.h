// The report: a CSV file (RFC 4180, UTF-8) with a header line and a line per file, the
// same columns and words from every front end.
#pragma once

#include <cstdint>
#include <string>

#include "check.h"
#include "decide.h"

// What a file's line says.
struct report_entry {
	std::string source; // the paths as the front end shows them
	std::string target;
	std::int64_t size = 0;
	outcome what = outcome::not_done;
	bool checked = false; // verdict, formats and cut are set
	std::int64_t first = -1;
	std::int64_t cut = 0;
	verdict result = verdict::not_recognised;
	std::string format;
	std::string detail;
	std::string plain_format;
	std::string named_format;
	std::int64_t past_end = 0;
	// "saved" (or "would save"), "exists", "none", "failed", "not saved" (the run stopped
	// first), or "" where none was looked for.
	std::string preview;
	unsigned preview_width = 0; // 0 where there is none
	unsigned preview_height = 0;
	bool preview_complete = false;
	bool preview_by_structure = false;
	unsigned preview_rows = 0; // of a partial preview, the rows its decode showed
};

// The header line, with its line end.
std::string report_header();

// A file's line, with its line end.
std::string report_line(const report_entry &e);

// A name or a detail as every output shows it (the report, the summary): valid UTF-8
// whatever the bytes, with each byte that is not part of valid UTF-8, and each byte of
// a control character (C0, DEL, C1, and the bidirectional controls that would turn the
// line around), written as \xHH, and a backslash as \\. Unescaping \xHH and \\ gives
// the bytes back.
std::string shown_text(const std::string &v);

// One CSV field, quoted where it holds a comma, a quote or a line end.
std::string csv_field(const std::string &v);
