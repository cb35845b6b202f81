// The record of a file: the report's line of a record read back into one, and the
// record as the page reads it (JSON).
#include "examine.h"
#include "report.h"
#include "summary.h"
#include "support.h"

namespace {

// The fields of a record that its report line shows.
void expect_same_line_fields(const file_record &a, const file_record &b)
{
	EXPECT_EQ(a.size, b.size);
	EXPECT_EQ(a.what, b.what);
	EXPECT_EQ(a.checked, b.checked);
	EXPECT_EQ(a.first, b.first);
	EXPECT_EQ(a.result, b.result);
	EXPECT_EQ(a.format, b.format);
	EXPECT_EQ(a.plain_format, b.plain_format);
	EXPECT_EQ(a.named_format, b.named_format);
	EXPECT_EQ(a.detail, b.detail);
	EXPECT_EQ(a.preview.state, b.preview.state);
	EXPECT_EQ(a.preview.as, b.preview.as);
	EXPECT_EQ(a.preview.width, b.preview.width);
	EXPECT_EQ(a.preview.height, b.preview.height);
	EXPECT_EQ(a.preview.complete, b.preview.complete);
	EXPECT_EQ(a.preview.by_structure, b.preview.by_structure);
	EXPECT_EQ(a.preview.rows, b.preview.rows);
	EXPECT_EQ(a.raw, b.raw);
	EXPECT_EQ(a.raw_lost, b.raw_lost);
	if (a.checked) {
		EXPECT_EQ(a.cut, b.cut);
		EXPECT_EQ(a.past_end, b.past_end);
	}
}

} // namespace

// Every fact a line shows comes back from it, whatever the state of the preview.
TEST(Record, TheReportLineReadsBack)
{
	file_record full;
	full.size = 123456;
	full.what = outcome::cut;
	full.checked = true;
	full.cut = 1000;
	full.first = 1000;
	full.result = verdict::truncated;
	full.format = "NEF (big-endian)";
	full.plain_format = "NEF";
	full.named_format = "CR2";
	full.detail = "found at 1000, \"its\" strip runs past the end";
	full.past_end = 5000;
	full.raw = true;
	full.raw_lost = true;
	full.preview.state = preview_state::saved;
	full.preview.as = "IMG 1.CR2.preview-2.jpg";
	full.preview.width = 160;
	full.preview.height = 120;
	full.preview.complete = false;
	full.preview.by_structure = false;
	full.preview.rows = 64;
	file_record would = full;
	would.preview.state = preview_state::would_save;
	would.preview.as.clear();
	would.preview.complete = true;
	would.preview.by_structure = true;
	would.preview.rows = 0;
	file_record whole = would;
	whole.result = verdict::whole;
	whole.raw_lost = false;
	file_record tiny = would;
	tiny.preview.width = tiny.preview.height = 1;
	file_record failed;
	failed.size = 7;
	failed.what = outcome::failed;
	failed.detail = "reading the source failed: Input/output error";
	std::vector<file_record> records = {full, would, tiny, whole, failed};
	for (const preview_state st : {preview_state::exists, preview_state::none,
	                               preview_state::failed, preview_state::not_saved}) {
		file_record r = whole;
		r.preview.state = st;
		records.push_back(r);
	}
	file_record not_raw = whole;
	not_raw.format = not_raw.plain_format = "JPEG";
	not_raw.named_format.clear();
	not_raw.raw = false;
	not_raw.preview.state = preview_state::not_looked;
	not_raw.preview.width = not_raw.preview.height = 0;
	not_raw.preview.complete = not_raw.preview.by_structure = false;
	records.push_back(not_raw);
	// Names and details that the report shows escaped, or quoted, read back as they were.
	file_record odd = full;
	odd.preview.as = "a, b\\c\x01.cr2.preview-2.jpg";
	odd.detail = "a \\x41 backslash, a tab\t and \xFF";
	records.push_back(odd);
	for (const file_record &r : records) {
		const std::string line = report_line(r, "in/a.nef", "out/a.nef");
		SCOPED_TRACE(line);
		expect_same_line_fields(r, record_of_line(line));
		EXPECT_EQ(report_line(record_of_line(line), "in/a.nef", "out/a.nef"), line);
	}
}

// An earlier version's report, without the format found: the format is read as both.
TEST(Record, AnEarlierReportsLineByItsOwnColumns)
{
	const report_columns earlier = columns_of(
	    "source,target,size,first_marker,offset_cut,outcome,verdict,format,detail\r\n");
	const std::string line = "in/a.cr2,out/a.cr2,900,,0,clean,whole,CR2,\"sound, whole\"\r\n";
	const file_record r = record_of_row(earlier, line);
	EXPECT_EQ(r.size, 900);
	EXPECT_EQ(r.first, -1);
	EXPECT_EQ(r.what, outcome::clean);
	EXPECT_TRUE(r.checked);
	EXPECT_EQ(r.result, verdict::whole);
	EXPECT_EQ(r.format, "CR2");
	EXPECT_EQ(r.plain_format, "CR2");
	EXPECT_EQ(r.detail, "sound, whole");
	const std::vector<std::string> fields = csv_fields(line);
	ASSERT_NE(field_of(earlier, fields, "source"), nullptr);
	EXPECT_EQ(*field_of(earlier, fields, "source"), "in/a.cr2");
	EXPECT_EQ(field_of(earlier, fields, "found_format"), nullptr);
	// A line cut short has only the columns it holds.
	const report_columns three = columns_of("source,target,size\r\n");
	const std::vector<std::string> cut_short = csv_fields("in/b.cr2,out/b.cr2\r\n");
	ASSERT_NE(field_of(three, cut_short, "target"), nullptr);
	EXPECT_EQ(*field_of(three, cut_short, "target"), "out/b.cr2");
	EXPECT_EQ(field_of(three, cut_short, "size"), nullptr);
	// A number edited into words is no number; a verdict it does not name, none.
	const file_record odd = record_of_row(columns_of("size,first_marker,verdict"),
	                                      "12x,99999999999999999999,wholish");
	EXPECT_EQ(odd.size, 0);
	EXPECT_EQ(odd.first, -1);
	EXPECT_FALSE(odd.checked);
}

// The page reads the record's facts by name, the words made from them beside.
TEST(Record, ItsJsonNamesEachFact)
{
	file_record r;
	r.name = "d/\"odd\"\n.cr2";
	r.size = 5000;
	r.what = outcome::cut;
	r.checked = true;
	r.cut = 1000;
	r.first = 1000;
	r.result = verdict::truncated;
	r.format = r.plain_format = "CR2";
	r.raw = r.raw_lost = true;
	r.preview.state = preview_state::saved;
	r.preview.as = "a.cr2.preview-2.jpg";
	r.preview.offset = 1200;
	r.preview.length = 300;
	r.preview.width = 160;
	const std::string j = record_json(r);
	for (const char *part :
	     {"{\"name\":\"d/\\\"odd\\\"\\u000a.cr2\",", "\"size\":5000,", "\"outcome\":\"cut\",",
	      "\"checked\":true,", "\"cut\":1000,", "\"first\":1000,", "\"verdict\":\"truncated\",",
	      "\"plain_format\":\"CR2\",", "\"raw_lost\":true,",
	      "\"preview\":\"saved as a.cr2.preview-2.jpg\",", "\"preview_offset\":1200,",
	      "\"preview_length\":300,", "\"preview_width\":160,", "\"attention\":true,"})
		EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;
	const std::string advice = "\"advice\":" + json_string(what_to_do(r, true)) + "}";
	EXPECT_NE(what_to_do(r, true).find("saved beside it"), std::string::npos);
	EXPECT_NE(j.find(advice), std::string::npos) << advice << "\n" << j;
	file_record unread;
	unread.what = outcome::failed;
	const std::string u = record_json(unread);
	EXPECT_NE(u.find("\"verdict\":\"\","), std::string::npos) << u;
	EXPECT_NE(u.find("\"attention\":true,\"advice\":\"\""), std::string::npos) << u;
}
