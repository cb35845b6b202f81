// The page's way into the library: plain C functions over src/core, built with
// Emscripten into the module that the page's worker runs. The worker names a file and
// its size, and serves the library's reads at any offset through js_read (web/read.js);
// every decision (where to cut, the verdict, the preview, the report's line) is the
// library's own, as in the folder program.
#include <cstdint>
#include <string>
#include <vector>

#include "decide.h"
#include "preview.h"
#include "report.h"
#include "summary.h"

extern "C" {
// Reads n bytes at offset of the file being looked at into p: the count read (fewer
// only at its end), or -1 where the file cannot be read.
double js_read(double offset, unsigned char *p, double n);
// 1 where name (a path under the chosen folder) is one of the files chosen, else 0.
int js_taken(const char *name);
}

namespace {

std::int64_t read_js(void *, std::int64_t offset, unsigned char *p, std::size_t n)
{
	return static_cast<std::int64_t>(
	    js_read(static_cast<double>(offset), p, static_cast<double>(n)));
}

// The file looked at last, and its line.
struct looked {
	report_entry entry;
	std::int64_t cut = 0;
	std::int64_t preview_offset = 0; // in the source
	std::int64_t preview_length = 0;
	std::string preview_name; // under the chosen folder, where there is a preview
	bool raw_lost = false;
	std::string line;
};
looked last;

// The files of the run so far, for its summary.
std::vector<summary_file> run_files;
std::string run_summary;

// A JSON string: quoted, with quotes, backslashes and control characters escaped.
std::string json(const std::string &v)
{
	std::string q = "\"";
	for (const char c : v) {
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

} // namespace

extern "C" {

// Looks at the file of size bytes whose path under the chosen folder is name, to be
// saved as saved_as (name made safe for any file system): where to cut it, its verdict
// and, with previews, the JPEG to save beside it, named after saved_as. Returns 0, or
// -1 where the file could not be read (its line then says so).
int cr2_look(double size, const char *name, const char *saved_as, int first_marker, int previews)
{
	last = looked();
	const auto n = static_cast<std::int64_t>(size);
	const byte_source src{read_js, nullptr, n, nullptr};
	report_entry &e = last.entry;
	e.size = n;
	cut_choice c = choose_cut(src, extension_of(name), first_marker != 0);
	if (c.read_failed) {
		e.what = outcome::failed;
		e.detail = "reading the source failed";
		return -1;
	}
	refine_jpeg_verdict(&c.start, src, c.cut, can_decode_jpeg());
	const judgement j = judge(c, c.start, n);
	e.what = j.what;
	e.checked = true;
	e.first = j.first;
	e.cut = j.cut;
	e.result = j.result;
	e.format = j.format;
	e.detail = j.detail;
	e.plain_format = j.plain_format;
	e.named_format = j.named_format;
	e.past_end = j.past_end;
	last.cut = c.cut;
	if (previews == 0 || !j.raw || j.what == outcome::too_small)
		return 0;
	last.raw_lost = j.result == verdict::truncated || j.result == verdict::damaged;
	const preview_choice p = choose_preview(src, c.cut, c.start, can_decode_jpeg());
	e.preview = p.found ? "saved" : "none";
	if (!p.found)
		return 0;
	e.preview_width = p.jpeg.width;
	e.preview_height = p.jpeg.height;
	e.preview_complete = p.complete;
	e.preview_by_structure = p.jpeg.by_structure;
	e.preview_rows = p.rows;
	last.preview_offset = c.cut + p.jpeg.offset;
	last.preview_length = p.jpeg.length;
	last.preview_name =
	    preview_name(saved_as, [](const std::string &n) { return js_taken(n.c_str()) != 0; });
	e.preview += preview_renamed(saved_as, last.preview_name);
	return 0;
}

// 1 where the module decodes JPEGs (with libjpeg), as the folder program does; 0 where
// the structure alone decides, as with its --no-decode.
int cr2_decodes()
{
	return can_decode_jpeg() ? 1 : 0;
}

// Where the repaired file begins in the source.
double cr2_cut()
{
	return static_cast<double>(last.cut);
}

// Where the preview to save lies in the source, and its length: 0 where there is none.
double cr2_preview_offset()
{
	return static_cast<double>(last.preview_offset);
}

double cr2_preview_length()
{
	return static_cast<double>(last.preview_length);
}

// The path under the chosen folder that the preview is saved as.
const char *cr2_preview_name()
{
	return last.preview_name.c_str();
}

// The report's line for the file looked at last, with the paths to show; preview_state
// replaces "saved" where the page did otherwise ("failed"), or is null.
const char *cr2_report_line(const char *source, const char *target, const char *preview_state)
{
	report_entry e = last.entry;
	e.source = source;
	e.target = target;
	if (preview_state != nullptr && !e.preview.empty())
		e.preview = preview_state;
	last.line = report_line(e);
	return last.line.c_str();
}

// A run begins: its summary counts no file yet.
void cr2_begin()
{
	run_files.clear();
}

// Counts the file looked at last, whose path under the chosen folder is name, in the
// run's summary; preview_state as for cr2_report_line.
void cr2_count(const char *name, const char *preview_state)
{
	summary_file f = summary_of(last.entry, name, last.raw_lost);
	if (preview_state != nullptr && !f.preview.empty())
		f.preview = preview_state;
	run_files.push_back(f);
}

// The file counted last, as JSON, for cr2_recount: what the summary says of it.
const char *cr2_counted()
{
	const summary_file &f = run_files.back();
	last.line = "{\"path\":" + json(f.path) + ",\"size\":" + std::to_string(f.size) +
	            ",\"what\":" + std::to_string(static_cast<int>(f.what)) +
	            ",\"checked\":" + (f.checked ? "1" : "0") +
	            ",\"result\":" + std::to_string(static_cast<int>(f.result)) +
	            ",\"format\":" + json(f.plain_format) + ",\"detail\":" + json(f.detail) +
	            ",\"preview\":" + json(f.preview) + ",\"lost\":" + (f.raw_lost ? "1" : "0") +
	            "}";
	return last.line.c_str();
}

// Counts again a file that cr2_counted described, in a module that did not look at it
// (a worker made afresh, as a Stop ends the one that looked).
void cr2_recount(const char *path, double size, int what, int checked, int result,
                 const char *plain_format, const char *detail, const char *preview, int raw_lost)
{
	summary_file f;
	f.path = path;
	f.size = static_cast<std::int64_t>(size);
	f.what = static_cast<outcome>(what);
	f.checked = checked != 0;
	f.result = static_cast<verdict>(result);
	f.plain_format = plain_format;
	f.detail = detail;
	f.preview = preview;
	f.raw_lost = raw_lost != 0;
	run_files.push_back(f);
}

// Counts a file of size bytes that the run did not reach (it was stopped).
void cr2_not_done(const char *name, double size)
{
	summary_file f;
	f.path = name;
	f.size = static_cast<std::int64_t>(size);
	run_files.push_back(f);
}

// The run's summary, as the folder program prints it for a folder of that many
// folders, with previews and a report.
const char *cr2_summary(double folders)
{
	summary_run run;
	run.folders = static_cast<std::size_t>(folders);
	run.previews = true;
	run.has_report = true;
	run_summary = summary_text(run, run_files);
	return run_summary.c_str();
}

// The run's headline: "15 files: 4 cut, 3 already clean, ...; 7 truncated, 1 damaged",
// the files not done left out.
const char *cr2_headline()
{
	run_summary = summary_headline(run_files);
	return run_summary.c_str();
}

// The file looked at last could not be read after all: its line says so.
void cr2_failed()
{
	report_entry &e = last.entry;
	const std::int64_t size = e.size;
	e = report_entry();
	e.size = size;
	e.what = outcome::failed;
	e.detail = "reading the source failed";
	last.preview_length = 0;
	last.raw_lost = false;
}

// What the page shows of the file looked at last, as JSON: its outcome, verdict (empty
// where it has none), what that means and what to do next (in the summary's words),
// format, detail, where it was cut, and its preview's size.
const char *cr2_fields()
{
	const report_entry &e = last.entry;
	const std::string words =
	    e.checked ? what_to_do(summary_of(e, "", last.raw_lost), true) : "";
	last.line = "{\"outcome\":" + json(outcome_name(e.what)) +
	            ",\"verdict\":" + json(e.checked ? verdict_name(e.result) : "") +
	            ",\"advice\":" + json(words) + ",\"format\":" + json(e.plain_format) +
	            ",\"named\":" + json(e.named_format) + ",\"detail\":" + json(e.detail) +
	            ",\"cut\":" + std::to_string(e.cut) + ",\"preview\":" + json(e.preview) +
	            ",\"width\":" + std::to_string(e.preview_width) +
	            ",\"height\":" + std::to_string(e.preview_height) + "}";
	return last.line.c_str();
}

// The CRC-32 (as zip wants it) of the n bytes at p, continued from crc (0 to begin):
// slicing by eight bytes at a time, for the zip of a large file.
double cr2_crc32(const unsigned char *p, double n, double crc)
{
	static std::uint32_t t[8][256];
	static bool made = false;
	if (!made) {
		for (std::uint32_t i = 0; i < 256; ++i) {
			std::uint32_t c = i;
			for (int k = 0; k < 8; ++k)
				c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
			t[0][i] = c;
		}
		for (std::uint32_t i = 0; i < 256; ++i)
			for (int k = 1; k < 8; ++k)
				t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
		made = true;
	}
	auto c = ~static_cast<std::uint32_t>(crc);
	auto left = static_cast<std::size_t>(n);
	for (; left >= 8; left -= 8, p += 8) {
		const std::uint32_t a =
		    c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
		c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^
		    t[4][a >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
	}
	for (; left > 0; --left, ++p)
		c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
	return static_cast<double>(~c);
}

const char *cr2_report_header()
{
	static const std::string header = report_header();
	return header.c_str();
}

} // extern "C"
