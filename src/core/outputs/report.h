// The report: a CSV file (RFC 4180, UTF-8) with a header line and a line per file, the
// same columns and words from every front end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "record.h"

// The header line, with its line end.
std::string report_header();

// The line of the file r, with its line end; source and target are its paths as the
// front end shows them.
std::string report_line(const file_record &r, const std::string &source, const std::string &target);

// The report's preview column: "saved", "saved as NAME.preview-2.jpg", "would save",
// "exists", "none", "failed", "not saved", or "" where none was looked for.
std::string preview_text(const file_record &r);

// A CSV line's fields (RFC 4180), quoted ones unquoted, up to its line end.
std::vector<std::string> csv_fields(const std::string &line);

// A report's columns, from its header line: each name's index in its rows. Every
// report is read by these names, wherever a column stands (an earlier version's has
// fewer).
struct report_columns {
	std::map<std::string, std::size_t> index;
};
report_columns columns_of(const std::string &header);

// The field of row under the column name, or nullptr where the header has no such
// column or the row ends before it.
const std::string *field_of(const report_columns &c, const std::vector<std::string> &row,
                            const std::string &name);

// The record that a report's line says, under the columns c: every fact the line
// shows, as report_line wrote it (name is left empty; the texts as the line shows
// them; checked where it names a verdict). What the line does not show is inferred:
// raw from the format found, raw_lost for a raw whose preview was saved and whose
// verdict says it is lost; how and the preview's range are not known.
file_record record_of_row(const report_columns &c, const std::string &line);

// The record of the line of a report whose header is this program's.
file_record record_of_line(const std::string &line);

// The record as one flat JSON object: every field of file_record by its own name (the
// preview's as preview_FIELD; how, which no output shows, left out), enums as their
// report words (outcome and verdict as the report prints them, the preview's state as
// preview_text says it, as "preview"), and attention (needs_attention) and advice
// (what_to_do, for a run that looks for previews) beside them.
std::string record_json(const file_record &r);

// A JSON string: quoted, with quotes, backslashes and control characters escaped.
std::string json_string(const std::string &v);

// A name or a detail as every output shows it (the report, the summary): valid UTF-8
// whatever the bytes, with each byte that is not part of valid UTF-8, and each byte of
// a control character (C0, DEL, C1, and the bidirectional controls that would turn the
// line around), written as \xHH, and a backslash as \\. Unescaping \xHH and \\ gives
// the bytes back.
std::string shown_text(const std::string &v);

// The bytes that shown_text showed as v: each \xHH and \\ undone.
std::string unshown_text(const std::string &v);

// One CSV field, quoted where it holds a comma, a quote or a line end.
std::string csv_field(const std::string &v);
