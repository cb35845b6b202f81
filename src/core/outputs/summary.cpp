// The summary of a run over a folder.
#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "formats.h"
#include "report.h"

namespace {

// Files listed by name in the summary; the report has them all.
constexpr std::size_t listed_at_most = 30;

} // namespace

bool needs_attention(const file_record &f)
{
	return f.what == outcome::failed || f.preview.state == preview_state::failed ||
	       f.preview.state == preview_state::not_saved ||
	       (f.checked &&
	        (f.result == verdict::truncated || f.result == verdict::damaged ||
	         (f.result == verdict::not_recognised && f.what != outcome::too_small)));
}

namespace {

const char *attention_label(const file_record &f)
{
	if (f.what == outcome::failed)
		return "failed";
	return f.result == verdict::not_recognised ? "unknown" : verdict_name(f.result);
}

// "3 CR2, 2 JPEG, 1 MOV": how many files of each format, the most first.
std::string format_counts(const std::vector<file_record> &files)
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

// s, then spaces up to width, as printf's "%-*s" pads it.
std::string pad(std::string s, std::size_t width)
{
	if (s.size() < width)
		s.append(width - s.size(), ' ');
	return s;
}

std::string count_line(const char *what, std::size_t n)
{
	return "  " + pad(what, 22) + " " + std::to_string(n) + "\n";
}

// Where the files not listed by name are: in the report, or how to get one.
std::string where_all_are_listed(const summary_run &run)
{
	if (run.has_report)
		return ", in the report";
	return run.how_to_list_all.empty() ? "" : " (" + run.how_to_list_all + ")";
}

// What to do about the files that need attention: a line for each label and words
// there are, the labels in a fixed order, each one's words in the order first met.
std::string next_steps(const summary_run &run, const std::vector<file_record> &files)
{
	static const char *const labels[] = {"truncated", "damaged", "unknown", "failed"};
	std::string text;
	for (const char *label : labels) {
		std::vector<std::string> said;
		for (const auto &f : files) {
			if (!needs_attention(f) || std::string(attention_label(f)) != label)
				continue;
			const std::string step =
			    what_to_do(f, run.previews, run.how_to_save_previews);
			if (std::find(said.begin(), said.end(), step) != said.end())
				continue;
			said.push_back(step);
			text += "  " + pad(label, 9) + " " + step + "\n";
		}
	}
	return text.empty() ? text : "What to do:\n" + text;
}

// The words for a truncated or damaged raw file about the JPEG it carries; how_to_save
// as advice takes it.
std::string raw_preview_words(verdict v, preview_kept preview, const std::string &how_to_save)
{
	const char *often = v == verdict::truncated ? "is often whole" : "may be whole";
	switch (preview) {
	case preview_kept::saved:
		return std::string("the JPEG it carries, saved beside it as a .preview.jpg, ") +
		       often;
	case preview_kept::would_save:
		return std::string("the JPEG it carries, which a run would save beside it, ") +
		       often;
	case preview_kept::not_asked:
		return std::string("the JPEG it carries ") + often +
		       (how_to_save.empty() ? "" : " (" + how_to_save + ")");
	case preview_kept::not_saved:
		break;
	}
	return "it carries no JPEG that could be saved; try another copy of the file";
}

// What the words say of a truncated file of each kind.
std::string truncated_advice(file_kind kind, preview_kept preview, const std::string &how_to_save)
{
	const std::string head = "cut short by the recovery: ";
	switch (kind) {
	case file_kind::raw:
		return head + "the raw data is incomplete" +
		       (preview == preview_kept::not_saved ? ", and " : "; ") +
		       raw_preview_words(verdict::truncated, preview, how_to_save);
	case file_kind::photo:
		return head + "part of the picture is missing, and a viewer shows what is there; "
		              "try another copy of the file";
	case file_kind::video:
		return head +
		       "the video is incomplete and may not play; try another copy of the file";
	case file_kind::other:
		break;
	}
	return head + "try another copy of the file";
}

// What the words say of a damaged file of each kind.
std::string damaged_advice(file_kind kind, preview_kept preview, const std::string &how_to_save)
{
	const std::string head = "broken inside: ";
	const std::string other_copy = "try another copy of the file";
	switch (kind) {
	case file_kind::raw:
		return preview == preview_kept::not_saved
		           ? head + other_copy
		           : head + other_copy + "; " +
		                 raw_preview_words(verdict::damaged, preview, how_to_save);
	case file_kind::photo:
		return head + "a viewer may show only part of the picture, or none; " + other_copy;
	case file_kind::video:
		return head + "it may not play, or stop part way; " + other_copy;
	case file_kind::other:
		break;
	}
	return head + other_copy;
}

// What the words say of a whole file of each kind.
std::string whole_advice(file_kind kind)
{
	switch (kind) {
	case file_kind::raw:
		return "whole: open it in your raw converter";
	case file_kind::photo:
		return "whole: open it in any photo viewer";
	case file_kind::video:
		return "whole: play it in your video player";
	case file_kind::other:
		break;
	}
	return "whole: open it";
}

// The row of a format by its name: a name the reports give is one of its row's
// extensions ("NEF", "MOV", "AVIF"), or the row's own name ("JPEG 2000").
const format_row *row_named(const std::string &name)
{
	const format_row *r = format_named(name);
	return r != nullptr ? r : format_called(name);
}

// The counts of a run's files.
struct tally {
	std::size_t by_outcome[outcome_count] = {};
	std::size_t by_verdict[5] = {}; // of the files checked, too small ones left out
	std::size_t uncut[5] = {};      // of the files copied unchanged from a sound start
	std::int64_t bytes = 0;
};

// The counts of files.
tally tally_of(const std::vector<file_record> &files)
{
	tally t;
	for (const auto &f : files) {
		++t.by_outcome[static_cast<int>(f.what)];
		if (f.checked && f.what != outcome::too_small)
			++t.by_verdict[static_cast<int>(f.result)];
		if (f.what == outcome::clean)
			++t.uncut[static_cast<int>(f.result)];
		t.bytes += f.size;
	}
	return t;
}

// The summary's lines that count the files by what became of them: "already clean"
// only the whole files copied unchanged, the others of those under their verdicts.
std::string count_lines(const summary_run &run, const tally &t)
{
	const auto count = [&](outcome o) { return t.by_outcome[static_cast<int>(o)]; };
	const auto uncut = [&](verdict v) { return t.uncut[static_cast<int>(v)]; };
	std::string text = count_line(run.dry_run ? "would be cut" : "cut", count(outcome::cut));
	text += count_line("already clean", uncut(verdict::whole));
	if (uncut(verdict::truncated) > 0)
		text += count_line("truncated, not cut", uncut(verdict::truncated));
	if (uncut(verdict::damaged) > 0)
		text += count_line("damaged, not cut", uncut(verdict::damaged));
	if (uncut(verdict::not_checked) > 0)
		text += count_line("not checked, copied", uncut(verdict::not_checked));
	text += count_line("not recognised, copied",
	                   count(outcome::unchanged) + uncut(verdict::not_recognised));
	if (count(outcome::too_small) > 0)
		text += count_line("empty or too small", count(outcome::too_small));
	text += count_line("skipped, target exists", count(outcome::exists));
	text += count_line("failed", count(outcome::failed));
	if (count(outcome::not_done) > 0)
		text += count_line("not done", count(outcome::not_done));
	return text;
}

// The summary's line that counts the checked files by verdict, "not checked" only
// where there are such.
std::string verdicts_line(const tally &t)
{
	const std::size_t *by_verdict = t.by_verdict;
	std::string text = "Verdicts: " + std::to_string(by_verdict[0]) + " whole, " +
	                   std::to_string(by_verdict[1]) + " truncated, " +
	                   std::to_string(by_verdict[2]) + " damaged, " +
	                   std::to_string(by_verdict[3]) + " not recognised";
	if (by_verdict[4] > 0)
		text += ", " + std::to_string(by_verdict[4]) + " not checked";
	return text + "\n";
}

// The summary's line that counts the previews saved (or that a dry run would save),
// and of those the ones whose raw file is lost.
std::string previews_line(const summary_run &run, const std::vector<file_record> &files)
{
	std::size_t saved = 0;
	std::size_t lost = 0;
	for (const auto &f : files) {
		const bool is_saved = f.preview.state == preview_state::saved ||
		                      f.preview.state == preview_state::would_save;
		saved += is_saved ? 1U : 0U;
		lost += is_saved && f.raw_lost ? 1U : 0U;
	}
	return std::string("Previews ") + (run.dry_run ? "that would be saved" : "saved") + ": " +
	       std::to_string(saved) + ", of which " + std::to_string(lost) +
	       " of files truncated or damaged (raw lost, preview saved)\n";
}

// The summary's lines on the run itself: an earlier run's unfinished files removed,
// and each folder that could not be read.
std::string run_notes(const summary_run &run)
{
	std::string text;
	if (run.leftovers > 0)
		text += std::string(run.dry_run ? "Would remove" : "Removed") + " " +
		        std::to_string(run.leftovers) + " unfinished files of an earlier run\n";
	for (const auto &u : run.unreadable)
		text += "Folder not read: " + shown_text(u) + "\n";
	return text;
}

// The files that need attention: how many, then the first listed_at_most of them by
// name, with what was found, and where the rest are; "" where none does.
std::string attention_lines(const summary_run &run, const std::vector<file_record> &files)
{
	const auto attention =
	    static_cast<std::size_t>(std::count_if(files.begin(), files.end(), needs_attention));
	if (attention == 0)
		return "";
	std::string text = "Need attention (" + std::to_string(attention) + "):\n";
	std::size_t listed = 0;
	for (const auto &f : files) {
		if (listed == listed_at_most)
			break;
		if (!needs_attention(f))
			continue;
		text += "  " + pad(attention_label(f), 9) + " " + shown_text(f.name) + ": " +
		        shown_text(f.detail) + "\n";
		++listed;
	}
	if (attention > listed)
		text += "  ... and " + std::to_string(attention - listed) + " more" +
		        where_all_are_listed(run) + "\n";
	return text;
}
} // namespace

file_kind kind_of_format(const std::string &plain_format)
{
	const format_row *row = plain_format.empty() ? nullptr : row_named(plain_format);
	return row != nullptr ? row->kind : file_kind::other;
}

preview_kept preview_kept_of(bool looked_for, preview_state st)
{
	if (!looked_for)
		return preview_kept::not_asked;
	if (st == preview_state::saved || st == preview_state::exists)
		return preview_kept::saved;
	return st == preview_state::would_save ? preview_kept::would_save : preview_kept::not_saved;
}

std::string what_to_do(const file_record &f, bool previews, const std::string &how_to_save)
{
	if (f.what == outcome::failed)
		return "not written: see why above, then run again";
	if (f.what == outcome::too_small)
		return "empty or too small: copied as it is";
	return advice(f.result, kind_of_format(f.plain_format),
	              preview_kept_of(previews, f.preview.state), how_to_save);
}

std::string advice(verdict v, file_kind kind, preview_kept preview, const std::string &how_to_save)
{
	switch (v) {
	case verdict::whole:
		return whole_advice(kind);
	case verdict::truncated:
		return truncated_advice(kind, preview, how_to_save);
	case verdict::damaged:
		return damaged_advice(kind, preview, how_to_save);
	case verdict::not_recognised:
		return "no known format starts in it: copied as it is";
	case verdict::not_checked:
		break;
	}
	return "a kind of file left alone: copied as it is";
}

std::string human_bytes(std::int64_t n)
{
	static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
	double v = static_cast<double>(n);
	std::size_t u = 0;
	// A value that one decimal would round up to 1024 is written in the next unit.
	while (v >= 1023.95 && u + 1 < sizeof units / sizeof units[0]) {
		v /= 1024;
		++u;
	}
	if (u == 0)
		return std::to_string(n) + " B";
	char s[32];
	static_cast<void>(std::snprintf(s, sizeof s, "%.1f", v));
	return std::string(s) + " " + units[u];
}

std::string summary_text(const summary_run &run, const std::vector<file_record> &files)
{
	const tally t = tally_of(files);
	std::string text = std::string(run.dry_run ? "Dry run, nothing written: " : "") +
	                   std::to_string(files.size()) + " files in " +
	                   std::to_string(run.folders) + " folders, " + human_bytes(t.bytes) + "\n";
	text += count_lines(run, t);
	const std::string formats = format_counts(files);
	if (!formats.empty())
		text += "Formats: " + formats + "\n";
	text += verdicts_line(t);
	if (run.previews)
		text += previews_line(run, files);
	text += run_notes(run);
	text += attention_lines(run, files);
	text += next_steps(run, files);
	if (!run.why.empty())
		text += run.why + "\n";
	return text;
}

std::string summary_headline(const std::vector<file_record> &files)
{
	const tally t = tally_of(files);
	const auto count = [&](outcome o) { return t.by_outcome[static_cast<int>(o)]; };
	const auto n = [](std::size_t k) { return std::to_string(k); };
	const std::size_t uncut_unknown = t.uncut[static_cast<int>(verdict::not_recognised)];
	return n(files.size() - count(outcome::not_done)) + " files: " + n(count(outcome::cut)) +
	       " cut, " + n(t.uncut[static_cast<int>(verdict::whole)]) + " already clean, " +
	       n(count(outcome::unchanged) + uncut_unknown) + " not recognised, " +
	       n(count(outcome::failed)) + " failed; " +
	       n(t.by_verdict[static_cast<int>(verdict::truncated)]) + " truncated, " +
	       n(t.by_verdict[static_cast<int>(verdict::damaged)]) + " damaged";
}

glance glance_of(const file_record &f)
{
	if (!f.checked || f.what == outcome::too_small)
		return glance::none;
	switch (f.result) {
	case verdict::whole:
		return glance::whole;
	case verdict::truncated:
		return glance::cut_short;
	case verdict::damaged:
		return glance::broken;
	case verdict::not_recognised:
	case verdict::not_checked:
		break;
	}
	return glance::left;
}

const char *glance_key(glance g)
{
	static const char *const keys[] = {"whole", "cut_short", "broken", "left", ""};
	return keys[static_cast<int>(g)];
}

std::vector<glance_count> glance_counts(const std::vector<file_record> &files)
{
	const tally t = tally_of(files);
	const auto verdicts = [&](verdict v) { return t.by_verdict[static_cast<int>(v)]; };
	const auto count = [&](outcome o) { return t.by_outcome[static_cast<int>(o)]; };
	const struct {
		const char *key;
		std::size_t n;
		const char *words;
		bool always;
	} rows[] = {
	    {"whole", verdicts(verdict::whole), "whole", true},
	    {"cut_short", verdicts(verdict::truncated), "cut short", true},
	    {"broken", verdicts(verdict::damaged), "broken inside", true},
	    {"left", verdicts(verdict::not_recognised) + verdicts(verdict::not_checked),
	     "left as they were", true},
	    {"too_small", count(outcome::too_small), "empty or too small", false},
	    {"failed", count(outcome::failed), "failed", false},
	    {"not_done", count(outcome::not_done), "not done", false},
	};
	std::vector<glance_count> counts;
	for (const auto &r : rows)
		if (r.always || r.n > 0)
			counts.push_back({r.key, r.n, std::to_string(r.n) + " " + r.words});
	return counts;
}

std::string glance_counted_in(const file_record &f)
{
	std::string keys = glance_key(glance_of(f));
	const char *other = f.what == outcome::too_small  ? "too_small"
	                    : f.what == outcome::failed   ? "failed"
	                    : f.what == outcome::not_done ? "not_done"
	                                                  : "";
	if (*other != '\0')
		keys += (keys.empty() ? "" : " ") + std::string(other);
	return keys;
}

std::string glance_headline(const std::vector<file_record> &files)
{
	std::string line = std::to_string(files.size()) + " files: ";
	const std::vector<glance_count> counts = glance_counts(files);
	for (std::size_t i = 0; i < counts.size(); ++i)
		line += (i == 0 ? "" : ", ") + counts[i].words;
	return line;
}
