// The report file and the summary.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "batch.h"

namespace {

// Files listed by name in the summary; the report has them all.
constexpr std::size_t listed_at_most = 30;

bool needs_attention(const file_result &r)
{
	return r.what == outcome::failed || r.preview == "failed" ||
	       (r.checked && (r.result == verdict::truncated || r.result == verdict::damaged));
}

const char *attention_label(const file_result &r)
{
	return r.what == outcome::failed ? "failed" : verdict_name(r.result);
}

void count_line(std::FILE *out, const char *what, std::size_t n)
{
	std::fprintf(out, "  %-22s %zu\n", what, n);
}

} // namespace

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

void write_report_header(std::FILE *report)
{
	std::fputs("source,target,size,first_marker,offset_cut,outcome,verdict,format,detail,"
	           "preview,preview_size,preview_state,preview_found\r\n",
	           report);
}

void write_report_row(std::FILE *report, const settings &s, const source_file &f,
                      const file_result &r)
{
	const std::string fields[] = {
	    csv_field(shown(s.source / f.relative)),
	    csv_field(shown(s.target / f.relative)),
	    std::to_string(f.size),
	    r.first >= 0 ? std::to_string(r.first) : "",
	    r.checked ? std::to_string(r.cut) : "",
	    outcome_name(r.what),
	    r.checked ? verdict_name(r.result) : "",
	    csv_field(r.format),
	    csv_field(r.detail),
	    r.preview,
	    r.preview_width > 0
	        ? std::to_string(r.preview_width) + "x" + std::to_string(r.preview_height)
	        : "",
	    r.preview_width > 0 ? (r.preview_complete ? "complete" : "partial") : "",
	    r.preview_width > 0 ? (r.preview_by_structure ? "structure" : "scan") : "",
	};
	std::string line = fields[0];
	for (std::size_t i = 1; i < sizeof fields / sizeof fields[0]; ++i)
		line += "," + fields[i];
	std::fputs((line + "\r\n").c_str(), report);
}

std::string human_bytes(std::int64_t n)
{
	static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
	double v = static_cast<double>(n);
	std::size_t u = 0;
	while (v >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
		v /= 1024;
		++u;
	}
	char s[32];
	if (u == 0)
		std::snprintf(s, sizeof s, "%" PRId64 " B", n);
	else
		std::snprintf(s, sizeof s, "%.1f %s", v, units[u]);
	return s;
}

void print_summary(std::FILE *out, const settings &s, const walk_result &w,
                   const std::vector<file_result> &results, const batch_end &end)
{
	std::size_t by_outcome[6] = {};
	std::size_t by_verdict[4] = {};
	std::int64_t bytes = 0;
	for (std::size_t i = 0; i < results.size(); ++i) {
		++by_outcome[static_cast<int>(results[i].what)];
		if (results[i].checked)
			++by_verdict[static_cast<int>(results[i].result)];
		bytes += w.files[i].size;
	}
	std::fprintf(out, "%s%zu files in %zu folders, %s\n",
	             s.dry_run ? "Dry run, nothing written: " : "", results.size(), w.folders,
	             human_bytes(bytes).c_str());
	count_line(out, s.dry_run ? "would be cut" : "cut", by_outcome[0]);
	count_line(out, "already clean", by_outcome[1]);
	count_line(out, "without a marker", by_outcome[2]);
	count_line(out, "skipped, target exists", by_outcome[3]);
	count_line(out, "failed", by_outcome[4]);
	if (by_outcome[5] > 0)
		count_line(out, "not done", by_outcome[5]);
	std::fprintf(out, "Structure: %zu whole, %zu truncated, %zu damaged, %zu not TIFF\n",
	             by_verdict[0], by_verdict[1], by_verdict[2], by_verdict[3]);
	if (s.previews) {
		std::size_t saved = 0;
		std::size_t lost = 0;
		for (const auto &r : results) {
			const bool is_saved = r.preview == "saved" || r.preview == "would save";
			saved += is_saved ? 1U : 0U;
			lost += is_saved && r.raw_lost ? 1U : 0U;
		}
		std::fprintf(out,
		             "Previews %s: %zu, of which %zu of files truncated or damaged "
		             "(raw lost, preview saved)\n",
		             s.dry_run ? "that would be saved" : "saved", saved, lost);
	}
	if (end.leftovers > 0)
		std::fprintf(out, "%s %zu unfinished files of an earlier run\n",
		             s.dry_run ? "Would remove" : "Removed", end.leftovers);
	for (const auto &u : w.unreadable)
		std::fprintf(out, "Folder not read: %s\n", u.c_str());
	std::size_t listed = 0;
	const auto attention = static_cast<std::size_t>(
	    std::count_if(results.begin(), results.end(), needs_attention));
	if (attention > 0)
		std::fprintf(out, "Need attention (%zu):\n", attention);
	for (std::size_t i = 0; i < results.size() && listed < listed_at_most; ++i) {
		if (!needs_attention(results[i]))
			continue;
		std::fprintf(out, "  %-9s %s: %s\n", attention_label(results[i]),
		             shown(w.files[i].relative).c_str(), results[i].detail.c_str());
		++listed;
	}
	if (attention > listed)
		std::fprintf(out, "  ... and %zu more%s\n", attention - listed,
		             s.report.empty() ? " (--report FILE lists them all)"
		                              : ", in the report");
	if (!end.why.empty())
		std::fprintf(out, "%s\n", end.why.c_str());
}
