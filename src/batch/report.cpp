// The report file and the summary.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "batch.h"
#include "report.h"

namespace {

// Files listed by name in the summary; the report has them all.
constexpr std::size_t listed_at_most = 30;

bool needs_attention(const file_result &r)
{
	return r.what == outcome::failed || r.preview == "failed" ||
	       (r.checked &&
	        (r.result == verdict::truncated || r.result == verdict::damaged ||
	         (r.result == verdict::not_recognised && r.what != outcome::too_small)));
}

const char *attention_label(const file_result &r)
{
	if (r.what == outcome::failed)
		return "failed";
	return r.result == verdict::not_recognised ? "unknown" : verdict_name(r.result);
}

// "3 CR2, 2 JPEG, 1 MOV": how many files of each format, the most first.
std::string format_counts(const std::vector<file_result> &results)
{
	std::map<std::string, std::size_t> n;
	for (const auto &r : results)
		if (r.checked && r.what != outcome::too_small)
			++n[r.plain_format.empty() ? "unknown" : r.plain_format];
	std::vector<std::pair<std::string, std::size_t>> sorted(n.begin(), n.end());
	std::stable_sort(sorted.begin(), sorted.end(),
	                 [](const auto &a, const auto &b) { return a.second > b.second; });
	std::string line;
	for (const auto &[name, count] : sorted)
		line += (line.empty() ? "" : ", ") + std::to_string(count) + " " + name;
	return line;
}

void count_line(std::FILE *out, const char *what, std::size_t n)
{
	std::fprintf(out, "  %-22s %zu\n", what, n);
}

// What to do about each kind of file that needs attention, once for each kind there is.
void print_next_steps(std::FILE *out, const settings &s, const std::vector<file_result> &results)
{
	static const struct {
		const char *label;
		const char *step;
	} steps[] = {
	    {"truncated", "cut short by the recovery: the raw data is incomplete; the embedded "
	                  "JPEG is often whole"},
	    {"damaged", "broken inside: try another copy of the file, or cut it by hand"},
	    {"unknown", "no known format starts in it: copied as it is"},
	    {"failed", "not written: see why above, then run again"},
	};
	bool any = false;
	for (const auto &step : steps) {
		const bool present =
		    std::any_of(results.begin(), results.end(), [&](const auto &r) {
			    return needs_attention(r) &&
			           std::string(attention_label(r)) == step.label;
		    });
		if (!present)
			continue;
		if (!any)
			std::fputs("What to do:\n", out);
		any = true;
		std::fprintf(out, "  %-9s %s%s\n", step.label, step.step,
		             std::string(step.label) == "truncated" && !s.previews
		                 ? " (--previews saves it)"
		                 : "");
	}
}

} // namespace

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
	std::size_t by_outcome[outcome_count] = {};
	std::size_t by_verdict[5] = {};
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
	const auto count = [&](outcome o) { return by_outcome[static_cast<int>(o)]; };
	count_line(out, s.dry_run ? "would be cut" : "cut", count(outcome::cut));
	count_line(out, "already clean", count(outcome::clean));
	count_line(out, "not recognised, copied", count(outcome::unchanged));
	if (count(outcome::too_small) > 0)
		count_line(out, "empty or too small", count(outcome::too_small));
	count_line(out, "skipped, target exists", count(outcome::exists));
	count_line(out, "failed", count(outcome::failed));
	if (count(outcome::not_done) > 0)
		count_line(out, "not done", count(outcome::not_done));
	const std::string formats = format_counts(results);
	if (!formats.empty())
		std::fprintf(out, "Formats: %s\n", formats.c_str());
	by_verdict[static_cast<int>(verdict::not_recognised)] -= count(outcome::too_small);
	std::fprintf(out, "Verdicts: %zu whole, %zu truncated, %zu damaged, %zu not recognised",
	             by_verdict[0], by_verdict[1], by_verdict[2], by_verdict[3]);
	if (by_verdict[4] > 0)
		std::fprintf(out, ", %zu not checked", by_verdict[4]);
	std::fputs("\n", out);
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
	print_next_steps(out, s, results);
	if (!end.why.empty())
		std::fprintf(out, "%s\n", end.why.c_str());
}
