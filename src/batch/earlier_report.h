// An earlier run's report read back: its header names the columns (report_columns), and
// each row is read by those names, wherever a column stands, into a record.
#pragma once

#include <optional>
#include <string>

#include "check.h"
#include "report.h"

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
