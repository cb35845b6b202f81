// The summary of a run over a folder.
#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "report.h"

namespace {

// Files listed by name in the summary; the report has them all.
constexpr std::size_t listed_at_most = 30;

// A checked file counts by its verdict, except one that is not recognised because it is too small;
// an unchecked file counts only where it or its preview failed.
bool needs_attention(const summary_file &f)
{
	return f.what == outcome::failed || f.preview == "failed" ||
	       (f.checked &&
	        (f.result == verdict::truncated || f.result == verdict::damaged ||
	         (f.result == verdict::not_recognised && f.what != outcome::too_small)));
}

// A failed outcome comes before the verdict, so a file that is both failed and damaged is listed
// as failed, and next_steps counts it under that label alone.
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
	// The map hands over the names in sorted order and the stable sort keeps that order between
	// equal counts, so the line does not depend on the order of the files: two JPEG and two CR2
	// files give "2 CR2, 2 JPEG".
	std::stable_sort(sorted.begin(), sorted.end(),
	                 [](const auto &a, const auto &b) { return a.second > b.second; });
	std::string line;
	for (const auto &[name, count] : sorted)
		line += (line.empty() ? "" : ", ") + std::to_string(count) + " " + name;
	return line;
}

// s, then spaces up to width, as printf's "%-*s" pads it.
std::string pad(std::string s, std::size_t width)
{
	if (s.size() < width)
		s.append(width - s.size(), ' ');
	return s;
}

std::string count_line(const char *what, std::size_t n)
{
	// 22 is the length of the longest labels, such as "skipped, target exists"; a longer one would
	// push its number out of the column.
	return "  " + pad(what, 22) + " " + std::to_string(n) + "\n";
}

// What to do about each kind of file that needs attention, once for each kind there is.
std::string next_steps(const summary_run &run, const std::vector<summary_file> &files)
{
	// The labels are compared as text with what attention_label returns, so a word changed there
	// or in verdict_name would silently lose its step. The steps come out in the order of this
	// table, not of the files.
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
		// The hint about the option is added only where the run did not look for previews.
		text += "  " + pad(step.label, 9) + " " + step.step +
		        (std::string(step.label) == "truncated" && !run.previews
		             ? " (--previews saves it)"
		             : "") +
		        "\n";
	}
	return text;
}

} // namespace

summary_file summary_of(const report_entry &e, const std::string &path, bool raw_lost)
{
	summary_file f;
	f.path = path;
	f.size = e.size;
	f.what = e.what;
	f.checked = e.checked;
	f.result = e.result;
	f.plain_format = e.plain_format;
	f.detail = e.detail;
	f.preview = e.preview;
	f.raw_lost = raw_lost;
	return f;
}

std::string human_bytes(std::int64_t n)
{
	static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
	double v = static_cast<double>(n);
	std::size_t u = 0;
	// The division stops at the last unit, so larger counts keep growing in TiB. 1536 is divided
	// once and shows as "1.5 KiB".
	while (v >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
		v /= 1024;
		++u;
	}
	if (u == 0)
		return std::to_string(n) + " B";
	char s[32];
	static_cast<void>(std::snprintf(s, sizeof s, "%.1f", v));
	return std::string(s) + " " + units[u];
}

std::string summary_text(const summary_run &run, const std::vector<summary_file> &files)
{
	// Both arrays are indexed by the values of their enums. by_verdict is also read below by
	// literal index, so reordering verdict would put the counts under the wrong words.
	std::size_t by_outcome[outcome_count] = {};
	std::size_t by_verdict[5] = {};
	std::int64_t bytes = 0;
	for (const auto &f : files) {
		++by_outcome[static_cast<int>(f.what)];
		if (f.checked)
			++by_verdict[static_cast<int>(f.result)];
		bytes += f.size;
	}
	std::string text = std::string(run.dry_run ? "Dry run, nothing written: " : "") +
	                   std::to_string(files.size()) + " files in " +
	                   std::to_string(run.folders) + " folders, " + human_bytes(bytes) + "\n";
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
	// Files that are too small have their own line above, so they are taken out of the count of
	// those not recognised. This relies on each of them having been checked and given that
	// verdict: the counter is unsigned and would wrap below zero.
	by_verdict[static_cast<int>(verdict::not_recognised)] -= count(outcome::too_small);
	text += "Verdicts: " + std::to_string(by_verdict[0]) + " whole, " +
	        std::to_string(by_verdict[1]) + " truncated, " + std::to_string(by_verdict[2]) +
	        " damaged, " + std::to_string(by_verdict[3]) + " not recognised";
	if (by_verdict[4] > 0)
		text += ", " + std::to_string(by_verdict[4]) + " not checked";
	text += "\n";
	if (run.previews) {
		std::size_t saved = 0;
		std::size_t lost = 0;
		for (const auto &f : files) {
			// rfind from position 0 tests only the start of the text, so "not saved" does not
			// count, while "saved" with more text after it does.
			const bool is_saved = f.preview.rfind("saved", 0) == 0 ||
			                      f.preview.rfind("would save", 0) == 0;
			saved += is_saved ? 1U : 0U;
			lost += is_saved && f.raw_lost ? 1U : 0U;
		}
		text += std::string("Previews ") + (run.dry_run ? "that would be saved" : "saved") +
		        ": " + std::to_string(saved) + ", of which " + std::to_string(lost) +
		        " of files truncated or damaged (raw lost, preview saved)\n";
	}
	if (run.leftovers > 0)
		text += std::string(run.dry_run ? "Would remove" : "Removed") + " " +
		        std::to_string(run.leftovers) + " unfinished files of an earlier run\n";
	for (const auto &u : run.unreadable)
		text += "Folder not read: " + shown_text(u) + "\n";
	// Counted over all the files, before the list is cut at listed_at_most: with 35 such files, 30
	// are named and the closing line says 5 more.
	const auto attention =
	    static_cast<std::size_t>(std::count_if(files.begin(), files.end(), needs_attention));
	if (attention > 0)
		text += "Need attention (" + std::to_string(attention) + "):\n";
	std::size_t listed = 0;
	for (const auto &f : files) {
		if (listed == listed_at_most)
			break;
		if (!needs_attention(f))
			continue;
		// A line break in a name or a detail is escaped here, so it cannot split the entry over
		// two lines.
		text += "  " + pad(attention_label(f), 9) + " " + shown_text(f.path) + ": " +
		        shown_text(f.detail) + "\n";
		++listed;
	}
	if (attention > listed)
		text += "  ... and " + std::to_string(attention - listed) + " more" +
		        (run.has_report ? ", in the report" : " (--report FILE lists them all)") +
		        "\n";
	text += next_steps(run, files);
	if (!run.why.empty())
		text += run.why + "\n";
	return text;
}
