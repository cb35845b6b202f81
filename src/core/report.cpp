/*
 * Turns a report entry into one CSV line under a fixed header. Paths and details pass first
 * through shown_text, which decodes them as UTF-8 and escapes invalid bytes and control
 * characters, and then through csv_field, which quotes what would split a column. Because escaping
 * comes first, a line end in a file name reaches the quoting as plain text.
 */
#include "report.h"

namespace {

// The length of the valid UTF-8 sequence at p (of n bytes left), and its code point in
// *cp; 0 where the bytes there are not one (a stray byte, an overlong form, a
// surrogate, past U+10FFFF).
std::size_t utf8_at(const unsigned char *p, std::size_t n, std::uint32_t *cp)
{
	const unsigned char b = p[0];
	std::size_t len = 0;
	std::uint32_t min = 0;
	if (b < 0x80) {
		*cp = b;
		return 1;
	}
	if (b >= 0xC2 && b <= 0xDF) {
		len = 2;
		*cp = b & 0x1FU;
		min = 0x80;
	} else if (b >= 0xE0 && b <= 0xEF) {
		len = 3;
		*cp = b & 0x0FU;
		min = 0x800;
	} else if (b >= 0xF0 && b <= 0xF4) {
		len = 4;
		*cp = b & 0x07U;
		min = 0x10000;
	} else {
		return 0;
	}
	// A sequence cut off by the end of the text is refused here, before its continuation bytes are
	// read.
	if (n < len)
		return 0;
	for (std::size_t i = 1; i < len; ++i) {
		if ((p[i] & 0xC0) != 0x80)
			return 0;
		*cp = (*cp << 6) | (p[i] & 0x3FU);
	}
	// The minimum for each length catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800,
	// and is refused. F4 90 80 80 decodes to 0x110000, past the top.
	if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
		return 0;
	return len;
}

bool is_control(std::uint32_t cp)
{
	return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
	       cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string shown_text(const std::string &v)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(v.size());
	const auto *p = reinterpret_cast<const unsigned char *>(v.data());
	const std::size_t n = v.size();
	for (std::size_t i = 0; i < n;) {
		std::uint32_t cp = 0;
		std::size_t len = utf8_at(p + i, n - i, &cp);
		const bool escape = len == 0 || is_control(cp);
		// An invalid byte is escaped alone and decoding resumes at the next one, so a valid
		// character after it survives and the loop still advances.
		if (len == 0)
			len = 1;
		if (p[i] == '\\') {
			out += "\\\\";
		} else if (escape) {
			// A control character is escaped byte by byte: U+200E, the bytes E2 80 8E, becomes
			// \xE2\x80\x8E.
			for (std::size_t k = 0; k < len; ++k) {
				out += "\\x";
				out += hex[p[i + k] >> 4];
				out += hex[p[i + k] & 15];
			}
		} else {
			out.append(v, i, len);
		}
		i += len;
	}
	return out;
}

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
	// The order must be that of the names in report_header. A value that is not set gives an empty
	// field instead of dropping out, so the later columns keep their places.
	const std::string fields[] = {
	    csv_field(shown_text(e.source)),
	    csv_field(shown_text(e.target)),
	    std::to_string(e.size),
	    e.first >= 0 ? std::to_string(e.first) : "",
	    e.checked ? std::to_string(e.cut) : "",
	    outcome_name(e.what),
	    e.checked ? verdict_name(e.result) : "",
	    csv_field(e.format),
	    csv_field(shown_text(e.detail)),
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
