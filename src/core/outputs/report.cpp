/*
 * Turns a file_record into a CSV row or a JSON object, and reads a CSV row back into a record. On
 * the way out, text is first made printable with backslash escapes and then quoted for CSV; on the
 * way in, csv_fields takes the quotes off before unshown_text undoes the escapes. Outcomes,
 * verdicts and preview states travel as words, and reading finds the value by calling the same
 * naming functions that wrote them. Columns are looked up by name through report_columns, so a row
 * may lack some or hold them in another order.
 */
#include "report.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "summary.h"

namespace {

// The length of the valid UTF-8 sequence at p (of n bytes left), and its code point in
// *cp; 0 where the bytes there are not one (a stray byte, an overlong form, a
// surrogate, past U+10FFFF).
std::size_t utf8_at(const unsigned char *p, std::size_t n, std::uint32_t *cp)
{
	// n must be at least 1, since the first byte is read before n is checked. *cp may hold a
	// partial value when 0 is returned.
	const unsigned char b = p[0];
	std::size_t len = 0;
	std::uint32_t min = 0;
	if (b < 0x80) {
		*cp = b;
		return 1;
	}
	// C0 and C1 could only start overlong forms, and 80 to BF only continue a sequence, so these
	// fall through to the refusal below.
	if (b >= 0xC2 && b <= 0xDF) {
		len = 2;
		*cp = b & 0x1FU;
		// The smallest code point that needs this many bytes; a smaller result is an overlong
		// form.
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
	if (n < len)
		return 0;
	for (std::size_t i = 1; i < len; ++i) {
		if ((p[i] & 0xC0) != 0x80)
			return 0;
		*cp = (*cp << 6) | (p[i] & 0x3FU);
	}
	// E0 80 AF, for example, decodes to 0x2F, below the 0x800 that three bytes need, and F4 90 80
	// 80 decodes to 0x110000, past the last code point.
	if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
		return 0;
	return len;
}

// Besides the ASCII and C1 controls, this counts the Unicode marks that set text direction, which
// could make a name display in another order than its bytes.
bool is_control(std::uint32_t cp)
{
	return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
	       cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

// Valid UTF-8 stays readable, while controls and stray bytes become \xHH, one for each byte: a
// line feed gives \x0A and U+200E gives \xE2\x80\x8E. A backslash is doubled, so that a name which
// really holds the characters \x0A can be told from an escape.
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
		// A byte that starts no valid sequence is escaped alone, and decoding resumes at the very
		// next byte.
		if (len == 0)
			len = 1;
		if (p[i] == '\\') {
			out += "\\\\";
		} else if (escape) {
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

// The inverse of shown_text. A backslash that starts neither escape is kept as it stands.
std::string unshown_text(const std::string &v)
{
	std::string out;
	out.reserve(v.size());
	for (std::size_t i = 0; i < v.size(); ++i) {
		// The doubled backslash has to be tested first and skipped whole: \\x41 must give back the
		// four characters \x41, not the letter A.
		if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '\\') {
			out += '\\';
			++i;
		} else if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x' &&
		           std::isxdigit(static_cast<unsigned char>(v[i + 2])) != 0 &&
		           std::isxdigit(static_cast<unsigned char>(v[i + 3])) != 0) {
			out += static_cast<char>(std::stoi(v.substr(i + 2, 2), nullptr, 16));
			i += 3;
		} else {
			out += v[i];
		}
	}
	return out;
}

// Quotes only a value that holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b,c becomes "a""b,c".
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

// The names stand in the order of the fields array in report_line, and record_of_row looks them up
// by these spellings; a column added or renamed must change in all three.
std::string report_header()
{
	return "source,target,size,first_marker,offset_cut,outcome,verdict,format,detail,"
	       "preview,preview_size,preview_state,preview_found,found_format,named_format,"
	       "bytes_past_end,preview_rows\r\n";
}

// read_preview_text compares against these words to find the state again, so each must stay
// distinct and free of " as ".
std::string preview_text(const file_record &r)
{
	const std::string as = r.preview.as.empty() ? "" : " as " + r.preview.as;
	switch (r.preview.state) {
	case preview_state::not_looked:
		break;
	case preview_state::saved:
		return "saved" + as;
	case preview_state::would_save:
		return "would save" + as;
	case preview_state::exists:
		return "exists";
	case preview_state::none:
		return "none";
	case preview_state::failed:
		return "failed";
	case preview_state::not_saved:
		return "not saved";
	}
	return "";
}

std::string report_line(const file_record &r, const std::string &source, const std::string &target)
{
	// A width of 0 means no preview was found, and its size, state and origin columns stay blank
	// rather than claim "0x0" or "partial".
	const bool preview = r.preview.width > 0;
	// A blank cell stands for a value that is not known: a negative first marker, or the cut,
	// verdict and bytes past the end of an unchecked file.
	const std::string fields[] = {
	    csv_field(shown_text(source)),
	    csv_field(shown_text(target)),
	    std::to_string(r.size),
	    r.first >= 0 ? std::to_string(r.first) : "",
	    r.checked ? std::to_string(r.cut) : "",
	    outcome_name(r.what),
	    r.checked ? verdict_name(r.result) : "",
	    csv_field(r.format),
	    csv_field(shown_text(r.detail)),
	    csv_field(shown_text(preview_text(r))),
	    preview ? std::to_string(r.preview.width) + "x" + std::to_string(r.preview.height) : "",
	    preview ? (r.preview.complete ? "complete" : "partial") : "",
	    preview ? (r.preview.by_structure ? "structure" : "scan") : "",
	    csv_field(r.plain_format),
	    csv_field(r.named_format),
	    r.checked ? std::to_string(r.past_end) : "",
	    r.preview.rows > 0
	        ? std::to_string(r.preview.rows) + "/" + std::to_string(r.preview.height)
	        : "",
	};
	std::string line = fields[0];
	for (std::size_t i = 1; i < sizeof fields / sizeof fields[0]; ++i)
		line += "," + fields[i];
	return line + "\r\n";
}

// Splits one row, toggling quoted at each lone quote: "a""b,c",d gives a"b,c and d. An empty line
// gives one empty field, and line breaks inside quotes are kept.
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
			// The first unquoted line break ends the row; whatever follows it is ignored.
			break;
		} else {
			fields.back() += c;
		}
	}
	return fields;
}

namespace {

// The decimal number text is, or otherwise where it is none (empty, or not all digits
// after an optional minus): a report may have been edited by hand.
std::int64_t number_in(const std::string &text, std::int64_t otherwise)
{
	const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
	// At most 18 digits are accepted, which fit in 64 bits, so stoll below cannot throw. A lone
	// minus is refused too.
	if (text.size() <= digits || text.size() > digits + 18 ||
	    text.find_first_not_of("0123456789", digits) != std::string::npos)
		return otherwise;
	return std::stoll(text);
}

unsigned count_in(const std::string &text)
{
	// The clamp keeps the cast in range: a negative number gives 0 and a huge one 1073741824.
	return static_cast<unsigned>(std::clamp<std::int64_t>(number_in(text, 0), 0, 1 << 30));
}

// A row's fields under its report's columns.
struct row_fields {
	// Held by reference, so the columns must outlive this object.
	const report_columns &columns;
	std::vector<std::string> fields;

	bool has(const std::string &name) const
	{
		return field_of(columns, fields, name) != nullptr;
	}
	// The field, or "" where the row has none of that name.
	std::string text(const std::string &name) const
	{
		const std::string *f = field_of(columns, fields, name);
		return f != nullptr ? *f : std::string();
	}
	// The field's decimal number, or otherwise where it holds none.
	std::int64_t number(const std::string &name, std::int64_t otherwise = 0) const
	{
		return number_in(text(name), otherwise);
	}
};

// The enum of e's values whose word (as name gives it) is word, or otherwise.
template <typename E, std::size_t N>
E named_value(const E (&all)[N], const char *(*name)(E), const std::string &word, E otherwise)
{
	const auto it =
	    std::find_if(std::begin(all), std::end(all), [&](E e) { return word == name(e); });
	return it != std::end(all) ? *it : otherwise;
}

// A value left out of these lists cannot be read back: an outcome would become not_done, and a
// verdict would make the row count as unchecked.
const outcome all_outcomes[] = {outcome::cut,      outcome::clean,  outcome::unchanged,
                                outcome::exists,   outcome::failed, outcome::not_done,
                                outcome::too_small};
const verdict all_verdicts[] = {verdict::whole, verdict::truncated, verdict::damaged,
                                verdict::not_recognised, verdict::not_checked};

// The preview column's words back in r: the state, and the name after " as ".
void read_preview_text(const std::string &text, file_record *r)
{
	// The first " as " is the split, so a name may hold the same words: "saved as x as y.jpg"
	// gives the name "x as y.jpg".
	const std::size_t as = text.find(" as ");
	const std::string word = text.substr(0, as);
	if (as != std::string::npos)
		r->preview.as = text.substr(as + 4);
	const preview_state states[] = {preview_state::saved,  preview_state::would_save,
	                                preview_state::exists, preview_state::none,
	                                preview_state::failed, preview_state::not_saved};
	for (const preview_state st : states) {
		// A probe without a name makes preview_text give the bare word of the state. Text that
		// matches none leaves the state in r as it was.
		file_record probe;
		probe.preview.state = st;
		if (preview_text(probe) == word)
			r->preview.state = st;
	}
}

// The preview's size, "WxH", and rows, "R/H", back in r.
void read_preview_size(const row_fields &row, file_record *r)
{
	const std::string size = row.text("preview_size");
	const std::size_t x = size.find('x');
	if (x != std::string::npos) {
		r->preview.width = count_in(size.substr(0, x));
		r->preview.height = count_in(size.substr(x + 1));
	}
	r->preview.complete = row.text("preview_state") == "complete";
	r->preview.by_structure = row.text("preview_found") == "structure";
	const std::string rows = row.text("preview_rows");
	// "540/1080" gives 540; the height is taken from the size column instead.
	if (!rows.empty())
		r->preview.rows = count_in(rows.substr(0, rows.find('/')));
}

} // namespace

report_columns columns_of(const std::string &header)
{
	report_columns c;
	const std::vector<std::string> names = csv_fields(header);
	for (std::size_t i = 0; i < names.size(); ++i)
		c.index.emplace(names[i], i); // the first of a name that stands twice
	return c;
}

// Null where the report has no such column or the row is too short to reach it. The pointer leads
// into row and holds only while row is unchanged.
const std::string *field_of(const report_columns &c, const std::vector<std::string> &row,
                            const std::string &name)
{
	const auto it = c.index.find(name);
	return it != c.index.end() && it->second < row.size() ? &row[it->second] : nullptr;
}

// For lines in the column order of report_header, which is parsed once, at the first call.
file_record record_of_line(const std::string &line)
{
	static const report_columns ours = columns_of(report_header());
	return record_of_row(ours, line);
}

file_record record_of_row(const report_columns &c, const std::string &line)
{
	const row_fields row{c, csv_fields(line)};
	file_record r;
	r.size = row.number("size");
	// report_line leaves this blank for a negative marker, so a blank must come back as -1 and not
	// as 0, a real offset.
	r.first = row.number("first_marker", -1);
	r.what = named_value(all_outcomes, outcome_name, row.text("outcome"), outcome::not_done);
	const std::string v = row.text("verdict");
	// There is no column for checked: a known word in the verdict column is what shows it.
	r.checked = std::any_of(std::begin(all_verdicts), std::end(all_verdicts),
	                        [&](verdict each) { return v == verdict_name(each); });
	r.result = named_value(all_verdicts, verdict_name, v, verdict::not_recognised);
	r.cut = row.number("offset_cut");
	// Not unescaped, as report_line writes the format columns without shown_text.
	r.format = row.text("format");
	r.detail = unshown_text(row.text("detail"));
	// An earlier version's report names the format found in its format column only.
	r.plain_format = row.has("found_format") ? row.text("found_format") : r.format;
	r.named_format = row.text("named_format");
	r.past_end = row.number("bytes_past_end");
	read_preview_text(unshown_text(row.text("preview")), &r);
	read_preview_size(row, &r);
	r.raw = kind_of_format(r.plain_format) == file_kind::raw;
	const bool saved =
	    r.preview.state == preview_state::saved || r.preview.state == preview_state::would_save;
	// Neither raw nor raw_lost has a column, so both are worked out again from the fields read
	// above.
	r.raw_lost = saved && (r.result == verdict::truncated || r.result == verdict::damaged);
	return r;
}

std::string json_string(const std::string &v)
{
	std::string q = "\"";
	for (const char c : v) {
		// Unsigned, because where char is signed the bytes of UTF-8 text would be negative and
		// pass for controls below 0x20.
		const auto u = static_cast<unsigned char>(c);
		if (c == '"' || c == '\\') {
			q += '\\';
			q += c;
		} else if (u < 0x20) {
			static const char hex[] = "0123456789abcdef";
			q += "\\u00";
			q += hex[u >> 4];
			q += hex[u & 15];
		} else {
			q += c;
		}
	}
	return q + "\"";
}

namespace {

std::string json_number(std::int64_t n)
{
	return std::to_string(n);
}

std::string json_bool(bool b)
{
	return b ? "true" : "false";
}

} // namespace

std::string record_json(const file_record &r)
{
	// Each value is already JSON text when it enters the array, as the loop below encodes only the
	// names. Unlike the CSV row, cut and first are written as numbers even where they are not
	// known.
	const std::pair<const char *, std::string> fields[] = {
	    {"name", json_string(r.name)},
	    {"size", json_number(r.size)},
	    {"outcome", json_string(outcome_name(r.what))},
	    {"checked", json_bool(r.checked)},
	    {"cut", json_number(r.cut)},
	    {"first", json_number(r.first)},
	    {"verdict", json_string(r.checked ? verdict_name(r.result) : "")},
	    {"format", json_string(r.format)},
	    {"plain_format", json_string(r.plain_format)},
	    {"named_format", json_string(r.named_format)},
	    {"detail", json_string(r.detail)},
	    {"past_end", json_number(r.past_end)},
	    {"raw", json_bool(r.raw)},
	    {"raw_lost", json_bool(r.raw_lost)},
	    {"preview", json_string(preview_text(r))},
	    {"preview_as", json_string(r.preview.as)},
	    {"preview_offset", json_number(r.preview.offset)},
	    {"preview_length", json_number(r.preview.length)},
	    {"preview_width", json_number(r.preview.width)},
	    {"preview_height", json_number(r.preview.height)},
	    {"preview_complete", json_bool(r.preview.complete)},
	    {"preview_by_structure", json_bool(r.preview.by_structure)},
	    {"preview_rows", json_number(r.preview.rows)},
	    {"attention", json_bool(needs_attention(r))},
	    {"advice", json_string(r.checked ? what_to_do(r, true) : "")},
	};
	std::string j;
	for (const auto &[name, value] : fields)
		j += std::string(j.empty() ? "{" : ",") + json_string(name) + ":" + value;
	return j + "}";
}
