// The page's way into the library: plain C functions over src/core, built with
// Emscripten into the module that the page's worker runs. The worker names a file and
// its size, and serves the library's reads at any offset through js_read (web/read.js);
// every decision (where to cut, the verdict, the preview, the report's line) is the
// library's own, as in the folder program.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decide.h"
#include "decode.h"
#include "examine.h"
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

// The file examined last, the name its preview is saved as, and the text returned.
file_record last;
std::string last_preview_name;
std::string text;

// The files of the run so far, for its summary.
std::vector<file_record> run_files;

// A picture larger than this is not drawn: the page reads it whole for its thumbnail
// (a JPEG of a few hundred megabytes costs more than the repair).
constexpr std::int64_t picture_bytes_max = std::int64_t{64} << 20;

// What the page draws as the file's picture, in the source: its preview, or a JPEG
// file itself from its cut; length 0 for none, and for one too large to draw.
std::pair<std::int64_t, std::int64_t> picture_of(const file_record &r)
{
	std::pair<std::int64_t, std::int64_t> p{0, 0};
	if (r.preview.length > 0)
		p = {r.preview.offset, r.preview.length};
	else if (r.what != outcome::failed && r.plain_format == "JPEG")
		p = {r.cut, r.size - r.cut};
	return p.second <= picture_bytes_max ? p : std::pair<std::int64_t, std::int64_t>{0, 0};
}

// What the page's row says of the file: why it failed, or what its verdict means and
// what to do next, in the summary's words; "" for a file not checked.
std::string row_words(const file_record &r)
{
	if (r.what == outcome::failed)
		return "Failed: " + r.detail;
	return r.checked ? what_to_do(r, true) : "";
}

// The record as JSON (record_json), with what the page saves, says and draws beside
// it: whether the repaired file is saved, whether its preview is and under which name,
// the row's words, and the picture's range.
std::string page_json(const file_record &r, const std::string &preview_name)
{
	const auto [at, length] = picture_of(r);
	const bool saves_target = r.what == outcome::cut || r.what == outcome::clean ||
	                          r.what == outcome::unchanged || r.what == outcome::too_small;
	const bool saves_preview = saves_target && r.preview.state == preview_state::saved;
	std::string j = record_json(r);
	j.pop_back(); // its closing brace
	return j + ",\"saves_target\":" + (saves_target ? "true" : "false") +
	       ",\"saves_preview\":" + (saves_preview ? "true" : "false") +
	       ",\"preview_name\":" + json_string(preview_name) +
	       ",\"row_words\":" + json_string(row_words(r)) +
	       ",\"glance\":" + json_string(glance_key(glance_of(r))) +
	       ",\"counted_in\":" + json_string(glance_counted_in(r)) +
	       ",\"picture_offset\":" + std::to_string(at) +
	       ",\"picture_length\":" + std::to_string(length) + "}";
}

} // namespace

extern "C" {

// Examines the file of size bytes whose path under the chosen folder is name, to be
// saved as saved_as (name made safe for any file system): where to cut it, its verdict
// and, with previews, the JPEG to save beside it, named after saved_as. Returns its
// record as JSON (page_json): its outcome is failed where it could not be read.
const char *cr2_examine(double size, const char *name, const char *saved_as, int first_marker,
                        int previews)
{
	const byte_source src{read_js, nullptr, static_cast<std::int64_t>(size), nullptr};
	examine_options o;
	o.first_marker = first_marker != 0;
	o.decode = can_decode_jpeg();
	o.previews = previews != 0;
	last = examine(src, name, o);
	last_preview_name.clear();
	if (last.preview.state == preview_state::saved) {
		last_preview_name = preview_name(
		    saved_as, [](const std::string &n) { return js_taken(n.c_str()) != 0; });
		last.preview.as = preview_renamed(saved_as, last_preview_name);
	}
	text = page_json(last, last_preview_name);
	return text.c_str();
}

// 1 where the module decodes JPEGs (with libjpeg), as the folder program does; 0 where
// the structure alone decides, as with its --no-decode.
int cr2_decodes()
{
	return can_decode_jpeg() ? 1 : 0;
}

// The file examined last could not be read after all: its record says so, as JSON.
const char *cr2_failed()
{
	file_record r;
	r.name = last.name;
	r.size = last.size;
	r.what = outcome::failed;
	r.detail = unreadable_source;
	last = r;
	last_preview_name.clear();
	text = page_json(last, last_preview_name);
	return text.c_str();
}

// The report's line for the file examined last, with the paths to show.
const char *cr2_report_line(const char *source, const char *target)
{
	text = report_line(last, source, target);
	return text.c_str();
}

// A run begins: its summary counts no file yet.
void cr2_begin()
{
	run_files.clear();
}

// Counts the file examined last in the run's summary.
void cr2_count()
{
	run_files.push_back(last);
}

// Counts again a file whose path under the chosen folder is name and whose report
// line (cr2_report_line) is line, in a module that did not examine it (a worker made
// afresh, as a Stop ends the one that examined it).
void cr2_recount(const char *name, const char *line)
{
	file_record r = record_of_line(line);
	r.name = name;
	run_files.push_back(r);
}

// Counts a file of size bytes that the run did not reach (it was stopped).
void cr2_not_done(const char *name, double size)
{
	file_record f;
	f.name = name;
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
	text = summary_text(run, run_files);
	return text.c_str();
}

// The run's headline: "15 files: 4 cut, 3 already clean, ...; 7 truncated, 1 damaged",
// the files not done left out.
const char *cr2_headline()
{
	text = summary_headline(run_files);
	return text.c_str();
}

// The run at a glance, as JSON: {"headline": "108 files: 66 whole, 23 cut short, ...",
// "files": "108 files", "counts": [{"key": "whole", "words": "66 whole"}, ...]}, the
// headline being files, ": ", and the counts' words apart by ", ".
const char *cr2_glance()
{
	std::string counts;
	for (const glance_count &c : glance_counts(run_files))
		counts += std::string(counts.empty() ? "" : ",") +
		          "{\"key\":" + json_string(c.key) + ",\"words\":" + json_string(c.words) +
		          "}";
	text = "{\"headline\":" + json_string(glance_headline(run_files)) +
	       ",\"files\":" + json_string(std::to_string(run_files.size()) + " files") +
	       ",\"counts\":[" + counts + "]}";
	return text.c_str();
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
