// An earlier run's report read back by the names of its columns.
#include "earlier_report.h"

#include "decide.h"

std::vector<std::string> csv_fields(const std::string &line)
{
	std::vector<std::string> fields(1);
	bool quoted = false;
	for (std::size_t i = 0; i < line.size(); ++i) {
		const char c = line[i];
		if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
			fields.back() += '"';
			++i;
		} else if (c == '"') {
			quoted = !quoted;
		} else if (c == ',' && !quoted) {
			fields.emplace_back();
		} else if (!quoted && (c == '\r' || c == '\n')) {
			break;
		} else {
			fields.back() += c;
		}
	}
	return fields;
}

report_columns columns_of(const std::string &header)
{
	report_columns c;
	const std::vector<std::string> names = csv_fields(header);
	for (std::size_t i = 0; i < names.size(); ++i)
		c.index.emplace(names[i], i); // the first of a name that stands twice
	return c;
}

const std::string *field_of(const report_columns &c, const std::vector<std::string> &row,
                            const std::string &name)
{
	const auto it = c.index.find(name);
	return it != c.index.end() && it->second < row.size() ? &row[it->second] : nullptr;
}

earlier_verdict verdict_of_row(const report_columns &c, const std::string &line)
{
	const std::vector<std::string> row = csv_fields(line);
	const std::string *what = field_of(c, row, "outcome");
	const std::string *result = field_of(c, row, "verdict");
	const std::string *format = field_of(c, row, "format");
	const std::string *detail = field_of(c, row, "detail");
	const std::string *plain = field_of(c, row, "found_format");
	earlier_verdict e;
	// A file too small to hold a start has no verdict to keep: not one "not recognised".
	if (what == nullptr || result == nullptr || format == nullptr || detail == nullptr ||
	    *what == outcome_name(outcome::too_small))
		return e;
	e.told = true;
	for (const verdict each : {verdict::whole, verdict::truncated, verdict::damaged,
	                           verdict::not_recognised, verdict::not_checked})
		if (*result == verdict_name(each))
			e.result = each;
	e.format = *format;
	e.detail = *detail;
	e.plain_format = plain != nullptr ? *plain : *format;
	return e;
}
