// The report file and the summary.
#include <cstdio>

#include "batch.h"
#include "report.h"
#include "summary.h"

void write_report_header(std::FILE *report)
{
	std::fputs(report_header().c_str(), report);
}

void write_report_row(std::FILE *report, const settings &s, const source_file &f,
                      const file_result &r)
{
	report_entry e;
	e.source = shown(s.source / f.relative);
	e.target = shown(s.target / f.relative);
	e.size = f.size;
	e.what = r.what;
	e.checked = r.checked;
	e.first = r.first;
	e.cut = r.cut;
	e.result = r.result;
	e.format = r.format;
	e.detail = r.detail;
	e.plain_format = r.plain_format;
	e.named_format = r.named_format;
	e.past_end = r.past_end;
	e.preview = r.preview;
	e.preview_width = r.preview_width;
	e.preview_height = r.preview_height;
	e.preview_complete = r.preview_complete;
	e.preview_by_structure = r.preview_by_structure;
	e.preview_rows = r.preview_rows;
	std::fputs(report_line(e).c_str(), report);
}

void print_summary(std::FILE *out, const settings &s, const walk_result &w,
                   const std::vector<file_result> &results, const batch_end &end)
{
	summary_run run;
	run.folders = w.folders;
	run.dry_run = s.dry_run;
	run.previews = s.previews;
	run.has_report = !s.report.empty();
	run.leftovers = end.leftovers;
	run.unreadable = w.unreadable;
	run.why = end.why;
	std::vector<summary_file> files(results.size());
	for (std::size_t i = 0; i < results.size(); ++i) {
		const file_result &r = results[i];
		summary_file &f = files[i];
		f.path = shown(w.files[i].relative);
		f.size = w.files[i].size;
		f.what = r.what;
		f.checked = r.checked;
		f.result = r.result;
		f.plain_format = r.plain_format;
		f.detail = r.detail;
		f.preview = r.preview;
		f.raw_lost = r.raw_lost;
	}
	std::fputs(summary_text(run, files).c_str(), out);
}
