#include "report.h"

std::string csv_field(const std::string &v)
{
	if (v.find_first_of(",\"\r\n") == std::string::npos)
		return v;
	std::string q = "\"";
	for (const char c : v) {
		if (c == '"')
			q += '"';
		q += c;
	}
	return q + "\"";
}

std::string report_header()
{
	return "source,target,size,first_marker,offset_cut,outcome,verdict,format,detail,"
	       "preview,preview_size,preview_state,preview_found,found_format,named_format,"
	       "bytes_past_end,preview_rows\r\n";
}

std::string report_line(const report_entry &e)
{
	const bool preview = e.preview_width > 0;
	const std::string fields[] = {
	    csv_field(e.source),
	    csv_field(e.target),
	    std::to_string(e.size),
	    e.first >= 0 ? std::to_string(e.first) : "",
	    e.checked ? std::to_string(e.cut) : "",
	    outcome_name(e.what),
	    e.checked ? verdict_name(e.result) : "",
	    csv_field(e.format),
	    csv_field(e.detail),
	    e.preview,
	    preview ? std::to_string(e.preview_width) + "x" + std::to_string(e.preview_height) : "",
	    preview ? (e.preview_complete ? "complete" : "partial") : "",
	    preview ? (e.preview_by_structure ? "structure" : "scan") : "",
	    csv_field(e.plain_format),
	    csv_field(e.named_format),
	    e.checked ? std::to_string(e.past_end) : "",
	    e.preview_rows > 0
	        ? std::to_string(e.preview_rows) + "/" + std::to_string(e.preview_height)
	        : "",
	};
	std::string line = fields[0];
	for (std::size_t i = 1; i < sizeof fields / sizeof fields[0]; ++i)
		line += "," + fields[i];
	return line + "\r\n";
}
