// An earlier run's report read back: its header names the columns, and each row's
// fields are taken by those names, wherever a column stands.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check.h"

// A CSV line's fields (RFC 4180), quoted ones unquoted, up to its line end.
std::vector<std::string> csv_fields(const std::string &line);

// A report's columns, from its header line: each name's index in its rows.
struct report_columns {
	std::map<std::string, std::size_t> index;
};
report_columns columns_of(const std::string &header);

// The field of row under the column name, or nullptr where the header has no such
// column or the row ends before it.
const std::string *field_of(const report_columns &c, const std::vector<std::string> &row,
                            const std::string &name);

// What an earlier row says of its file.
struct earlier_verdict {
	bool told = false; // false: the row tells nothing (it lacks a column, or the file
	                   // was too small to hold a start)
	std::optional<verdict> result; // where the row names one
	std::string format;
	std::string detail;
	std::string plain_format; // the format without its byte order; the format itself
	                          // where the report has no such column
};

// The verdict, format and detail that the report row line, under the columns c, gives.
earlier_verdict verdict_of_row(const report_columns &c, const std::string &line);
