// The words around a verdict: what to do about each kind of file, the summary's counts
// and lines, its headline, and the sizes it prints.
#include <algorithm>

#include <gtest/gtest.h>

#include "report.h"
#include "summary.h"

namespace {

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// A file as the summary counts it.
file_record file(const std::string &path, outcome what, verdict v, const std::string &format,
                 std::int64_t size = 1000, preview_state preview = preview_state::not_looked)
{
	file_record f;
	f.name = path;
	f.size = size;
	f.what = what;
	f.checked = what != outcome::not_done && what != outcome::failed;
	f.result = v;
	f.plain_format = format;
	f.detail = "what the check found";
	f.preview.state = preview;
	f.raw_lost = v == verdict::truncated || v == verdict::damaged;
	return f;
}

const file_kind kinds[] = {file_kind::raw, file_kind::photo, file_kind::video, file_kind::other};
const preview_kept kepts[] = {preview_kept::not_asked, preview_kept::saved,
                              preview_kept::would_save, preview_kept::not_saved};
const verdict verdicts[] = {verdict::whole, verdict::truncated, verdict::damaged,
                            verdict::not_recognised, verdict::not_checked};

} // namespace

TEST(Words, EachFormatIsOfItsKind)
{
	const struct {
		const char *format;
		file_kind kind;
	} cases[] = {
	    {"CR2", file_kind::raw},         {"NEF", file_kind::raw},
	    {"DNG", file_kind::raw},         {"ARW", file_kind::raw},
	    {"TIFF", file_kind::raw},        {"CR3", file_kind::raw},
	    {"RAF", file_kind::raw},         {"ORF", file_kind::raw},
	    {"RW2", file_kind::raw},         {"CRW", file_kind::raw},
	    {"MRW", file_kind::raw},         {"X3F", file_kind::raw},
	    {"JPEG", file_kind::photo},      {"HEIF", file_kind::photo},
	    {"AVIF", file_kind::photo},      {"PNG", file_kind::photo},
	    {"JPEG 2000", file_kind::photo}, {"MOV", file_kind::video},
	    {"MP4", file_kind::video},       {"Matroska", file_kind::video},
	    {"MPEG-TS", file_kind::video},   {"PDF", file_kind::other},
	    {"ZIP", file_kind::other},       {"RIFF", file_kind::other},
	    {"", file_kind::other},          {"no such format", file_kind::other},
	};
	for (const auto &c : cases)
		EXPECT_EQ(kind_of_format(c.format), c.kind) << c.format;
}

TEST(Words, ThePreviewColumnSaysWhatWasKept)
{
	const struct {
		preview_state preview;
		preview_kept kept;
		bool looked_for;
	} cases[] = {
	    {preview_state::not_looked, preview_kept::not_asked, false},
	    {preview_state::saved, preview_kept::not_asked, false},
	    {preview_state::saved, preview_kept::saved, true},
	    {preview_state::exists, preview_kept::saved, true},
	    {preview_state::would_save, preview_kept::would_save, true},
	    {preview_state::none, preview_kept::not_saved, true},
	    {preview_state::failed, preview_kept::not_saved, true},
	    {preview_state::not_saved, preview_kept::not_saved, true},
	    {preview_state::not_looked, preview_kept::not_saved, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(preview_kept_of(c.looked_for, c.preview), c.kept)
		    << static_cast<int>(c.preview);
}

// Raw words only for raws; "saved beside it" only where a preview is beside it.
TEST(Words, FitTheKindOfFileAndItsPreview)
{
	for (const verdict v : verdicts)
		for (const file_kind k : kinds)
			for (const preview_kept p : kepts) {
				const std::string a = advice(v, k, p, "--previews saves it");
				SCOPED_TRACE(a);
				const bool raw = k == file_kind::raw;
				const bool lost = v == verdict::truncated || v == verdict::damaged;
				EXPECT_EQ(has(a, "raw"), raw && v != verdict::damaged &&
				                             v != verdict::not_recognised &&
				                             v != verdict::not_checked);
				EXPECT_EQ(has(a, "JPEG it carries"),
				          raw && lost && p != preview_kept::not_saved);
				EXPECT_EQ(has(a, "saved beside it"),
				          raw && lost && p == preview_kept::saved);
				EXPECT_EQ(has(a, "would save"),
				          raw && lost && p == preview_kept::would_save);
				EXPECT_EQ(has(a, "--previews"),
				          raw && lost && p == preview_kept::not_asked);
				EXPECT_EQ(has(a, "viewer"), k == file_kind::photo &&
				                                v != verdict::not_recognised &&
				                                v != verdict::not_checked);
				EXPECT_EQ(has(a, "play"), k == file_kind::video &&
				                              v != verdict::not_recognised &&
				                              v != verdict::not_checked);
				// A raw cut short whose JPEG is kept is told of that instead.
				EXPECT_EQ(has(a, "another copy"),
				          lost && !(raw && v == verdict::truncated &&
				                    p != preview_kept::not_saved));
				EXPECT_EQ(a.find_first_of("\n\r"), std::string::npos);
			}
}

TEST(Words, SayWhatEachVerdictMeans)
{
	EXPECT_EQ(advice(verdict::whole, file_kind::raw, preview_kept::saved),
	          "whole: open it in your raw converter");
	EXPECT_EQ(advice(verdict::whole, file_kind::photo, preview_kept::not_saved),
	          "whole: open it in any photo viewer");
	EXPECT_EQ(advice(verdict::whole, file_kind::video, preview_kept::not_saved),
	          "whole: play it in your video player");
	EXPECT_EQ(advice(verdict::truncated, file_kind::raw, preview_kept::saved),
	          "cut short by the recovery: the raw data is incomplete; the JPEG it carries, "
	          "saved beside it as a .preview.jpg, is often whole");
	// How to save the preview is the front end's to say, in its own words.
	EXPECT_EQ(advice(verdict::truncated, file_kind::raw, preview_kept::not_asked,
	                 "--previews saves it"),
	          "cut short by the recovery: the raw data is incomplete; the JPEG it carries is "
	          "often whole (--previews saves it)");
	EXPECT_EQ(advice(verdict::damaged, file_kind::raw, preview_kept::not_asked, "tick Save"),
	          "broken inside: try another copy of the file; the JPEG it carries may be whole "
	          "(tick Save)");
	EXPECT_EQ(advice(verdict::truncated, file_kind::raw, preview_kept::not_asked),
	          "cut short by the recovery: the raw data is incomplete; the JPEG it carries is "
	          "often whole");
	EXPECT_EQ(advice(verdict::damaged, file_kind::raw, preview_kept::saved),
	          "broken inside: try another copy of the file; the JPEG it carries, saved beside "
	          "it as a .preview.jpg, may be whole");
	for (const file_kind k : kinds) {
		EXPECT_EQ(advice(verdict::not_recognised, k, preview_kept::not_saved),
		          "no known format starts in it: copied as it is");
		EXPECT_EQ(advice(verdict::not_checked, k, preview_kept::not_saved),
		          "a kind of file left alone: copied as it is");
	}
}

// A file too small, or one that failed, has words of its own; the others their advice.
TEST(Words, WhatToDoAboutAFile)
{
	EXPECT_EQ(what_to_do(file("a", outcome::too_small, verdict::not_recognised, "", 2), true),
	          "empty or too small: copied as it is");
	EXPECT_EQ(what_to_do(file("a", outcome::failed, verdict::whole, "CR2"), true),
	          "not written: see why above, then run again");
	const file_record raw =
	    file("a.cr2", outcome::cut, verdict::truncated, "CR2", 900, preview_state::saved);
	EXPECT_EQ(what_to_do(raw, true),
	          advice(verdict::truncated, file_kind::raw, preview_kept::saved));
	EXPECT_EQ(what_to_do(raw, false),
	          advice(verdict::truncated, file_kind::raw, preview_kept::not_asked));
	EXPECT_EQ(what_to_do(raw, false, "how"),
	          advice(verdict::truncated, file_kind::raw, preview_kept::not_asked, "how"));
}

// Every count and line of the summary, on a mix: "already clean" counts only whole files
// that began where they should; the others count under their verdicts.
TEST(Summary, CountsEachFileOnce)
{
	summary_run run;
	run.folders = 2;
	run.previews = true;
	run.has_report = true;
	const std::vector<file_record> files = {
	    file("d/a.cr2", outcome::cut, verdict::whole, "CR2", 1000, preview_state::saved),
	    file("d/b.cr2", outcome::cut, verdict::truncated, "CR2", 1000, preview_state::saved),
	    file("d/c.nef", outcome::clean, verdict::truncated, "NEF", 1000, preview_state::none),
	    file("d/d.jpg", outcome::clean, verdict::whole, "JPEG"),
	    file("d/e.jpg", outcome::clean, verdict::damaged, "JPEG"),
	    file("d/f.mov", outcome::clean, verdict::truncated, "MOV"),
	    file("d/g.png", outcome::clean, verdict::not_checked, "PNG"),
	    file("d/h.mov", outcome::unchanged, verdict::not_recognised, ""),
	    file("d/i.jpg", outcome::too_small, verdict::not_recognised, "", 0),
	    file("d/j.cr2", outcome::failed, verdict::not_recognised, "", 24),
	};
	EXPECT_EQ(
	    summary_text(run, files),
	    "10 files in 2 folders, 7.8 KiB\n"
	    "  cut                    2\n"
	    "  already clean          1\n"
	    "  truncated, not cut     2\n"
	    "  damaged, not cut       1\n"
	    "  not checked, copied    1\n"
	    "  not recognised, copied 1\n"
	    "  empty or too small     1\n"
	    "  skipped, target exists 0\n"
	    "  failed                 1\n"
	    "Formats: 2 CR2, 2 JPEG, 1 MOV, 1 NEF, 1 PNG, 1 unknown\n"
	    "Verdicts: 2 whole, 3 truncated, 1 damaged, 1 not recognised, 1 not checked\n"
	    "Previews saved: 2, of which 1 of files truncated or damaged (raw lost, preview "
	    "saved)\n"
	    "Need attention (6):\n"
	    "  truncated d/b.cr2: what the check found\n"
	    "  truncated d/c.nef: what the check found\n"
	    "  damaged   d/e.jpg: what the check found\n"
	    "  truncated d/f.mov: what the check found\n"
	    "  unknown   d/h.mov: what the check found\n"
	    "  failed    d/j.cr2: what the check found\n"
	    "What to do:\n"
	    "  truncated cut short by the recovery: the raw data is incomplete; the JPEG it "
	    "carries, saved beside it as a .preview.jpg, is often whole\n"
	    "  truncated cut short by the recovery: the raw data is incomplete, and it carries "
	    "no JPEG that could be saved; try another copy of the file\n"
	    "  truncated cut short by the recovery: the video is incomplete and may not play; "
	    "try another copy of the file\n"
	    "  damaged   broken inside: a viewer may show only part of the picture, or none; "
	    "try another copy of the file\n"
	    "  unknown   no known format starts in it: copied as it is\n"
	    "  failed    not written: see why above, then run again\n");
	EXPECT_EQ(summary_headline(files), "10 files: 2 cut, 1 already clean, 1 not recognised, "
	                                   "1 failed; 3 truncated, 1 damaged");
}

// The run at a glance counts as the summary's "Verdicts:" line does, not recognised and
// not checked together, and names the files empty or too small, failed or not done only
// where there are any; each file's glance is the count it falls in.
TEST(Summary, AtAGlance)
{
	const std::vector<file_record> files = {
	    file("a", outcome::cut, verdict::whole, "CR2"),
	    file("b", outcome::clean, verdict::whole, "JPEG"),
	    file("c", outcome::cut, verdict::truncated, "CR2"),
	    file("d", outcome::clean, verdict::damaged, "JPEG"),
	    file("e", outcome::unchanged, verdict::not_recognised, ""),
	    file("f", outcome::clean, verdict::not_checked, "PDF"),
	    file("g", outcome::too_small, verdict::not_recognised, ""),
	    file("h", outcome::failed, verdict::not_recognised, ""),
	    file("i", outcome::not_done, verdict::not_recognised, ""),
	};
	EXPECT_EQ(glance_headline(files),
	          "9 files: 2 whole, 1 cut short, 1 broken inside, 2 left "
	          "as they were, 1 empty or too small, 1 failed, 1 not done");
	const char *const keys[] = {"whole", "whole",     "cut_short", "broken",  "left",
	                            "left",  "too_small", "failed",    "not_done"};
	for (std::size_t i = 0; i < files.size(); ++i)
		EXPECT_EQ(glance_counted_in(files[i]), keys[i]) << files[i].name;
	file_record failed_late = file("j", outcome::cut, verdict::truncated, "CR2");
	failed_late.what = outcome::failed;
	EXPECT_EQ(glance_counted_in(failed_late), "cut_short failed");
	const std::vector<file_record> sound = {file("a", outcome::cut, verdict::whole, "CR2")};
	EXPECT_EQ(glance_headline(sound),
	          "1 files: 1 whole, 0 cut short, 0 broken inside, 0 left as they were");
}

// The summary's "What to do" line of each file that needs attention is, byte for byte,
// the advice the page shows in its row.
TEST(Summary, WhatToDoIsEachFilesAdvice)
{
	summary_run run;
	run.previews = true;
	std::vector<file_record> files;
	for (const verdict v : {verdict::truncated, verdict::damaged})
		for (const char *format : {"CR2", "JPEG", "MOV", ""}) {
			files.push_back(
			    file("x", outcome::cut, v, format, 100, preview_state::saved));
			files.push_back(
			    file("x", outcome::cut, v, format, 100, preview_state::none));
		}
	const std::string text = summary_text(run, files);
	for (const auto &f : files)
		EXPECT_TRUE(has(text, std::string(verdict_name(f.result)) +
		                          (f.result == verdict::damaged ? "   " : " ") +
		                          what_to_do(f, true) + "\n"))
		    << what_to_do(f, true) << "\n"
		    << text;
	// Once each: the same words are not said twice (a damaged raw without its JPEG is
	// told as any file broken inside).
	const std::string steps = text.substr(text.find("What to do:\n"));
	EXPECT_EQ(std::count(steps.begin(), steps.end(), '\n'), 1 + 5 + 4) << text;
}

// Files not done are left out of the headline's count, as the page's run stopped early.
TEST(Summary, TheHeadlineOfARunStopped)
{
	const std::vector<file_record> files = {
	    file("a.cr2", outcome::cut, verdict::whole, "CR2"),
	    file("b.cr2", outcome::not_done, verdict::not_recognised, ""),
	};
	EXPECT_EQ(summary_headline(files), "1 files: 1 cut, 0 already clean, 0 not recognised, "
	                                   "0 failed; 0 truncated, 0 damaged");
}

TEST(Summary, SizesAsPeopleReadThem)
{
	const struct {
		std::int64_t n;
		const char *shown;
	} cases[] = {
	    {0, "0 B"},
	    {1023, "1023 B"},
	    {1024, "1.0 KiB"},
	    {1536, "1.5 KiB"},
	    {std::int64_t{1024} * 1024 - 1, "1.0 MiB"},
	    {std::int64_t{1024} * 1024, "1.0 MiB"},
	    {std::int64_t{5} << 30, "5.0 GiB"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(human_bytes(c.n), c.shown) << c.n;
	summary_run run;
	run.folders = 1;
	for (const std::int64_t n : {1023, 1024}) {
		const std::string text =
		    summary_text(run, {file("a.jpg", outcome::clean, verdict::whole, "JPEG", n)});
		EXPECT_EQ(text.substr(0, text.find('\n')),
		          "1 files in 1 folders, " + human_bytes(n));
	}
}

// A name holding a quote and a comma: the report quotes it, the summary shows it as it is.
TEST(Summary, ANameWithAQuoteAndAComma)
{
	const std::string name = "d/say \"cheese\", please.cr2";
	EXPECT_EQ(csv_field(name), "\"d/say \"\"cheese\"\", please.cr2\"");
	EXPECT_EQ(csv_field("plain.cr2"), "plain.cr2");
	file_record e;
	e.what = outcome::cut;
	e.detail = "a detail, with a comma";
	EXPECT_EQ(report_line(e, "in/" + name, "out/" + name),
	          "\"in/d/say \"\"cheese\"\", please.cr2\",\"out/d/say \"\"cheese\"\", "
	          "please.cr2\",0,,,cut,,,\"a detail, with a comma\",,,,,,,,\r\n");
	summary_run run;
	const std::string text =
	    summary_text(run, {file(name, outcome::cut, verdict::truncated, "CR2")});
	EXPECT_TRUE(has(text, "  truncated " + name + ": what the check found\n")) << text;
}

// Thirty files needing attention are listed by name; the rest are counted, and the
// words say where they are listed: in the report, or how the front end writes one.
TEST(Summary, FilesPastTheThirtiethAreCounted)
{
	std::vector<file_record> files;
	files.reserve(32);
	for (int i = 0; i < 32; ++i)
		files.push_back(file("f" + std::to_string(i) + ".jpg", outcome::clean,
		                     verdict::truncated, "JPEG"));
	const auto more = [&files](bool has_report, const char *how) {
		summary_run run;
		run.has_report = has_report;
		run.how_to_list_all = how;
		const std::string text = summary_text(run, files);
		EXPECT_TRUE(has(text, "f29.jpg:")) << text;
		EXPECT_FALSE(has(text, "f30.jpg:")) << text;
		const std::size_t at = text.find("  ... and ");
		return at == std::string::npos ? std::string()
		                               : text.substr(at, text.find('\n', at) - at);
	};
	EXPECT_EQ(more(true, "--report FILE lists them all"), "  ... and 2 more, in the report");
	EXPECT_EQ(more(false, "--report FILE lists them all"),
	          "  ... and 2 more (--report FILE lists them all)");
	EXPECT_EQ(more(false, ""), "  ... and 2 more");
}
