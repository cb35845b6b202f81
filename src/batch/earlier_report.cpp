// An earlier run's report read back by the names of its columns.
#include "earlier_report.h"

#include <vector>

earlier_verdict verdict_of_row(const report_columns &c, const std::string &line)
{
	const std::vector<std::string> row = csv_fields(line);
	earlier_verdict e;
	for (const char *needed : {"outcome", "verdict", "format", "detail"})
		if (field_of(c, row, needed) == nullptr)
			return e;
	const file_record r = record_of_row(c, line);
	// A file too small to hold a start has no verdict to keep: not one "not recognised".
	if (r.what == outcome::too_small)
		return e;
	e.told = true;
	if (r.checked)
		e.result = r.result;
	e.format = r.format;
	e.detail = r.detail;
	e.plain_format = r.plain_format;
	return e;
}
