// The report file and the summary.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "batch.h"
#include "earlier_report.h"
#include "report.h"
#include "summary.h"
#include "system.h"

namespace {

// The rows of the report at path, by source and size: false where there is a file that
// is not such a report (its header is not this program's, nor an earlier version's).
bool read_earlier(const fs::path &path, std::map<std::string, earlier_row> *rows)
{
	std::FILE *f = open_source(path.c_str());
	if (f == nullptr)
		return true; // nothing there
	std::string text;
	char buf[65536];
	std::size_t n = 0;
	while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	static_cast<void>(std::fclose(f));
	const std::size_t eol = text.find("\r\n");
	const std::string ours = report_header();
	if (text.empty() || eol == std::string::npos || ours.compare(0, eol, text, 0, eol) != 0 ||
	    (eol < ours.size() - 2 && ours[eol] != ','))
		return false;
	const auto columns =
	    std::make_shared<const report_columns>(columns_of(text.substr(0, eol)));
	for (std::size_t at = eol + 2; at < text.size();) {
		std::size_t end = text.find("\r\n", at);
		end = end == std::string::npos ? text.size() : end + 2;
		std::string line = text.substr(at, end - at);
		const std::vector<std::string> fields = csv_fields(line);
		const std::string *source = field_of(*columns, fields, "source");
		const std::string *size = field_of(*columns, fields, "size");
		if (source != nullptr && size != nullptr)
			(*rows)[*source + "," + *size] = {std::move(line), columns};
		at = end;
	}
	return true;
}

// The earlier rows' key of a file: its source as the report shows it, and its size.
std::string row_key(const settings &s, const source_file &f)
{
	return shown_text(shown(s.source / f.relative)) + "," + std::to_string(f.size);
}

// True where a and b (paths as shown) are the same but for the case of ASCII letters,
// as a file system that folds case sees them.
bool same_folding_case(const std::string &a, const std::string &b)
{
	return a.size() == b.size() &&
	       std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
		       return std::tolower(x) == std::tolower(y);
	       });
}

// The record of file f as the report and the summary show it: of the size the walk
// found.
file_record shown_record(const source_file &f, const file_result &r)
{
	file_record e = r;
	e.size = f.size;
	return e;
}

} // namespace

std::string report_conflict(const settings &s, const walk_result &w)
{
	std::error_code ec;
	const std::string report = shown(fs::weakly_canonical(fs::absolute(s.report), ec));
	const fs::path target = fs::weakly_canonical(fs::absolute(s.target), ec);
	for (const auto &f : w.files) {
		const std::string t = shown(target / f.relative);
		if (same_folding_case(report, t) ||
		    (s.previews && same_folding_case(report, t + ".preview.jpg")))
			return "the report would be written over a target of the run: put it "
			       "elsewhere";
	}
	file_status there;
	if (query_path(s.report.c_str(), &there) != 0)
		return std::string();
	// Another name of a source or a target (a hard link, a bind mount) is the same file.
	for (const auto &f : w.files) {
		file_status st;
		if (query_path((s.source / f.relative).c_str(), &st) == 0 && same_file(st, there))
			return "the report is a source file of the run (" +
			       shown_text(shown(f.relative)) + "): put it elsewhere";
		if (query_path((s.target / f.relative).c_str(), &st) == 0 && same_file(st, there))
			return "the report is a target of the run (" +
			       shown_text(shown(f.relative)) + "): put it elsewhere";
	}
	std::map<std::string, earlier_row> rows;
	if (!there.is_regular || !read_earlier(s.report, &rows))
		return "the report " + shown_text(shown(s.report)) +
		       " exists and is not a report of this program: put it elsewhere";
	return std::string();
}

int open_report(const settings &s, report_file *r)
{
	if (!read_earlier(s.report, &r->earlier))
		r->earlier.clear();
	// What a run that was cut off left: said, and left alone.
	const fs::path dir = s.report.has_parent_path() ? s.report.parent_path() : fs::path(".");
	const std::string name = shown(s.report.filename());
	std::error_code ec;
	for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
	     it.increment(ec)) {
		const std::string other = shown(it->path().filename());
		if (other.size() <= name.size() || other.compare(0, name.size(), name) != 0 ||
		    !is_temp_name(other.substr(name.size())))
			continue;
		std::fprintf(
		    stderr,
		    "cr2trim-batch: an earlier run was cut off; the report rows it made are "
		    "in %s, and this run's report keeps them\n",
		    shown_text(shown(it->path())).c_str());
		if (read_earlier(it->path(), &r->earlier))
			r->cut_off.push_back(it->path());
	}
	temp_file &t = r->temp;
	if (create_temp(dir, &t, name) != 0)
		return -1;
	r->stream = temp_stream(&t);
	// The stream is unbuffered: each row reaches the file as it is written.
	if (r->stream == nullptr || std::fputs(report_header().c_str(), r->stream) < 0)
		return -1;
	return 0;
}

int close_report(const settings &s, report_file *r)
{
	temp_file &t = r->temp;
	r->stream = nullptr;
	// Flushed to the disk (the time it keeps is its own) before it replaces another.
	int err = 0;
	if (finish_temp(&t, std::nullopt) != 0)
		err = errno;
	temp_file *const one = &t;
	if (err == 0 && s.sync)
		static_cast<void>(flush_temps(&one, 1, &err));
	if (err == 0 && commit_temp(&t, s.report, true) != commit::done)
		err = errno;
	const fs::path folder = s.report.parent_path();
	if (err == 0 && s.sync && flush_names(folder.empty() ? fs::path(".") : folder) != 0)
		err = errno;
	if (close_temp(&t) != 0 && err == 0)
		err = errno;
	if (err != 0) {
		// Now, not when r goes: an interrupted run ends without unwinding.
		discard_temp(&t);
		errno = err;
		return -1;
	}
	// Their rows are in this one now.
	for (const auto &p : r->cut_off) {
		std::error_code ec;
		fs::remove(p, ec);
	}
	return 0;
}

void write_report_unread(const report_file &report, const settings &s, const walk_result::unread &u)
{
	file_record e;
	e.what = outcome::failed;
	e.detail = "the folder could not be read: " + u.why;
	std::fputs(
	    report_line(e, shown(s.source / u.relative), shown(s.target / u.relative)).c_str(),
	    report.stream);
}

void take_earlier_verdict(const report_file &report, const settings &s, const source_file &f,
                          file_result *r)
{
	if (r->what != outcome::exists)
		return;
	const auto it = report.earlier.find(row_key(s, f));
	if (it == report.earlier.end())
		return;
	const earlier_verdict e = verdict_of_row(*it->second.columns, it->second.line);
	if (!e.told)
		return;
	if (e.result) {
		r->checked = true;
		r->result = *e.result;
	}
	r->format = e.format;
	r->detail = e.detail;
	r->plain_format = e.plain_format;
}

void write_report_row(const report_file &report, const settings &s, const source_file &f,
                      const file_result &r)
{
	// A file skipped as existing keeps the row an earlier run wrote for it.
	if (r.what == outcome::exists) {
		const auto it = report.earlier.find(row_key(s, f));
		if (it != report.earlier.end()) {
			std::fputs(it->second.line.c_str(), report.stream);
			return;
		}
	}
	std::fputs(report_line(shown_record(f, r), shown(s.source / f.relative),
	                       shown(s.target / f.relative))
	               .c_str(),
	           report.stream);
}

file_record summary_entry(const source_file &f, const file_result &r)
{
	file_record e = shown_record(f, r);
	// What the summary never shows is let go: it keeps a record of every file.
	std::string().swap(e.format);
	std::string().swap(e.named_format);
	std::string().swap(e.preview.as);
	if (!needs_attention(e)) {
		std::string().swap(e.name);
		std::string().swap(e.detail);
	}
	return e;
}

void print_summary(std::FILE *out, const settings &s, const walk_result &w,
                   const std::vector<file_record> &files, const batch_end &end)
{
	summary_run run;
	run.folders = w.folders;
	run.dry_run = s.dry_run;
	run.previews = s.previews;
	run.how_to_save_previews = "--previews saves it";
	run.has_report = !s.report.empty();
	run.how_to_list_all = "--report FILE lists them all";
	run.leftovers = end.leftovers;
	for (const auto &u : w.unreadable)
		run.unreadable.push_back(
		    (u.relative.empty() ? std::string(".") : shown(u.relative)) + ": " + u.why);
	run.why = end.why;
	std::fputs(summary_text(run, files).c_str(), out);
}
