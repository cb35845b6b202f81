// The summary of a run over a folder.
#include "summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace {

// Files listed by name in the summary; the report has them all.
constexpr std::size_t listed_at_most = 30;

bool needs_attention(const summary_file &f)
{
	return f.what == outcome::failed || f.preview == "failed" ||
	       (f.checked &&
	        (f.result == verdict::truncated || f.result == verdict::damaged ||
	         (f.result == verdict::not_recognised && f.what != outcome::too_small)));
}

const char *attention_label(const summary_file &f)
{
	if (f.what == outcome::failed)
		return "failed";
	return f.result == verdict::not_recognised ? "unknown" : verdict_name(f.result);
}

// "3 CR2, 2 JPEG, 1 MOV": how many files of each format, the most first.
std::string format_counts(const std::vector<summary_file> &files)
{
	std::map<std::string, std::size_t> n;
	for (const auto &f : files)
		if (f.checked && f.what != outcome::too_small)
			++n[f.plain_format.empty() ? "unknown" : f.plain_format];
	std::vector<std::pair<std::string, std::size_t>> sorted(n.begin(), n.end());
	std::stable_sort(sorted.begin(), sorted.end(),
	                 [](const auto &a, const auto &b) { return a.second > b.second; });
	std::string line;
	for (const auto &[name, count] : sorted)
		line += (line.empty() ? "" : ", ") + std::to_string(count) + " " + name;
	return line;
}

// printf into a string.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
format(const char *f, ...)
{
	std::va_list args;
	va_start(args, f);
	std::va_list again;
	va_copy(again, args);
	char line[256];
	const int n = std::vsnprintf(line, sizeof line, f, args);
	va_end(args);
	std::string text;
	if (n >= 0 && static_cast<std::size_t>(n) < sizeof line) {
		text.assign(line, static_cast<std::size_t>(n));
	} else if (n >= 0) {
		text.resize(static_cast<std::size_t>(n) + 1);
		std::vsnprintf(text.data(), text.size(), f, again);
		text.pop_back();
	}
	va_end(again);
	return text;
}

std::string count_line(const char *what, std::size_t n)
{
	return format("  %-22s %zu\n", what, n);
}

// What to do about each kind of file that needs attention, once for each kind there is.
std::string next_steps(const summary_run &run, const std::vector<summary_file> &files)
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
	std::string text;
	for (const auto &step : steps) {
		const bool present = std::any_of(files.begin(), files.end(), [&](const auto &f) {
			return needs_attention(f) && std::string(attention_label(f)) == step.label;
		});
		if (!present)
			continue;
		if (text.empty())
			text = "What to do:\n";
		text += format("  %-9s %s%s\n", step.label, step.step,
		               std::string(step.label) == "truncated" && !run.previews
		                   ? " (--previews saves it)"
		                   : "");
	}
	return text;
}

} // namespace

std::string human_bytes(std::int64_t n)
{
	static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
	double v = static_cast<double>(n);
	std::size_t u = 0;
	while (v >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
		v /= 1024;
		++u;
	}
	if (u == 0)
		return format("%" PRId64 " B", n);
	return format("%.1f %s", v, units[u]);
}

std::string summary_text(const summary_run &run, const std::vector<summary_file> &files)
{
	std::size_t by_outcome[outcome_count] = {};
	std::size_t by_verdict[5] = {};
	std::int64_t bytes = 0;
	for (const auto &f : files) {
		++by_outcome[static_cast<int>(f.what)];
		if (f.checked)
			++by_verdict[static_cast<int>(f.result)];
		bytes += f.size;
	}
	std::string text = format("%s%zu files in %zu folders, %s\n",
	                          run.dry_run ? "Dry run, nothing written: " : "", files.size(),
	                          run.folders, human_bytes(bytes).c_str());
	const auto count = [&](outcome o) { return by_outcome[static_cast<int>(o)]; };
	text += count_line(run.dry_run ? "would be cut" : "cut", count(outcome::cut));
	text += count_line("already clean", count(outcome::clean));
	text += count_line("not recognised, copied", count(outcome::unchanged));
	if (count(outcome::too_small) > 0)
		text += count_line("empty or too small", count(outcome::too_small));
	text += count_line("skipped, target exists", count(outcome::exists));
	text += count_line("failed", count(outcome::failed));
	if (count(outcome::not_done) > 0)
		text += count_line("not done", count(outcome::not_done));
	const std::string formats = format_counts(files);
	if (!formats.empty())
		text += "Formats: " + formats + "\n";
	by_verdict[static_cast<int>(verdict::not_recognised)] -= count(outcome::too_small);
	text += format("Verdicts: %zu whole, %zu truncated, %zu damaged, %zu not recognised",
	               by_verdict[0], by_verdict[1], by_verdict[2], by_verdict[3]);
	if (by_verdict[4] > 0)
		text += format(", %zu not checked", by_verdict[4]);
	text += "\n";
	if (run.previews) {
		std::size_t saved = 0;
		std::size_t lost = 0;
		for (const auto &f : files) {
			const bool is_saved = f.preview == "saved" || f.preview == "would save";
			saved += is_saved ? 1U : 0U;
			lost += is_saved && f.raw_lost ? 1U : 0U;
		}
		text += format("Previews %s: %zu, of which %zu of files truncated or damaged "
		               "(raw lost, preview saved)\n",
		               run.dry_run ? "that would be saved" : "saved", saved, lost);
	}
	if (run.leftovers > 0)
		text += format("%s %zu unfinished files of an earlier run\n",
		               run.dry_run ? "Would remove" : "Removed", run.leftovers);
	for (const auto &u : run.unreadable)
		text += "Folder not read: " + u + "\n";
	const auto attention =
	    static_cast<std::size_t>(std::count_if(files.begin(), files.end(), needs_attention));
	if (attention > 0)
		text += format("Need attention (%zu):\n", attention);
	std::size_t listed = 0;
	for (const auto &f : files) {
		if (listed == listed_at_most)
			break;
		if (!needs_attention(f))
			continue;
		text += format("  %-9s ", attention_label(f)) + f.path + ": " + f.detail + "\n";
		++listed;
	}
	if (attention > listed)
		text +=
		    format("  ... and %zu more%s\n", attention - listed,
		           run.has_report ? ", in the report" : " (--report FILE lists them all)");
	text += next_steps(run, files);
	if (!run.why.empty())
		text += run.why + "\n";
	return text;
}
