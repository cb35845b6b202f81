// The bounds on the work of every structure walk: hostile files that hold together as
// their format but claim far more than their size (tests/bombs.h) are checked, their
// previews sought and the folder program run over them, each to a verdict, reading no
// more than a few times their size.
#include <cstring>
#include <string>

#include "bombs.h"
#include "check.h"
#include "decode.h"
#include "formats.h"
#include "preview.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// A source over data that counts the bytes read from it, as a file's would be.
struct counted {
	const bytes *data;
	std::int64_t read = 0;
};

std::int64_t counted_read(void *ctx, std::int64_t offset, unsigned char *p, std::size_t n)
{
	auto *c = static_cast<counted *>(ctx);
	const auto size = static_cast<std::int64_t>(c->data->size());
	const std::size_t got =
	    offset >= size ? 0 : std::min<std::size_t>(n, static_cast<std::size_t>(size - offset));
	std::memcpy(p, c->data->data() + offset, got);
	c->read += static_cast<std::int64_t>(got);
	return static_cast<std::int64_t>(got);
}

byte_source source_of(counted *c)
{
	return {counted_read, c, static_cast<std::int64_t>(c->data->size()), nullptr};
}

enum class preview { none, found, only_undecoded };

struct hostile {
	const char *name;
	bytes data;
	verdict result;
	std::string detail; // a part of the check's detail
	preview seen;       // what choose_preview finds, decoding where the build can
};

const std::vector<hostile> &hostile_files()
{
	static const std::vector<hostile> files = [] {
		const bytes preview_jpeg = gray_jpeg(8192, 2048);
		const bytes inconsistent = gray_jpeg(2048, 2048, 498, true);
		const bytes consistent = gray_jpeg(2048, 2048, 498);
		const auto jpeg_size = static_cast<std::uint32_t>(preview_jpeg.size());
		return std::vector<hostile>{
		    {"subifds.tif", overlapping_sub_ifds(), verdict::damaged, too_much_structure,
		     preview::none},
		    {"tracks.mov", many_tracks("qt  ", bytes(1 << 20, 0), 24990, 1, 1 << 20, false),
		     verdict::whole, "24990 tracks and their data", preview::none},
		    {"extents.heic", empty_extents(100000), verdict::damaged, too_much_structure,
		     preview::none},
		    {"previews.cr3", many_tracks("crx ", preview_jpeg, 24000, jpeg_size, 1, true),
		     verdict::whole, "24000 tracks", preview::found},
		    {"scans.nef", nef_of_jpegs(inconsistent, 16, false), verdict::whole, "17 IFDs",
		     preview::only_undecoded},
		    {"one-jpeg.nef", nef_of_jpegs(inconsistent, 16, true), verdict::whole,
		     "17 IFDs", preview::only_undecoded},
		    {"consistent-scans.nef", nef_of_jpegs(consistent, 16, false), verdict::whole,
		     "17 IFDs", preview::only_undecoded},
		};
	}();
	return files;
}

TEST(Bounds, HostileStructuresAreCheckedWithinTheirSize)
{
	for (const hostile &h : hostile_files()) {
		SCOPED_TRACE(h.name);
		counted c{&h.data};
		const byte_source src = source_of(&c);
		const structure st = check_start(src, 0);
		EXPECT_EQ(st.result, h.result) << st.detail;
		EXPECT_NE(st.detail.find(h.detail), std::string::npos) << st.detail;
		// A file begins here, whatever its structure claims further on.
		EXPECT_TRUE(st.sound_start);
		const preview_choice p = choose_preview(src, 0, st, true);
		const bool expected = h.seen == preview::found ||
		                      (h.seen == preview::only_undecoded && !can_decode_jpeg());
		EXPECT_EQ(p.found, expected);
		// Each candidate walked and decoded once: the check and the search read the
		// file a few times at most.
		EXPECT_LE(c.read, 4 * static_cast<std::int64_t>(h.data.size())) << "bytes read";
	}
}

TEST(Bounds, AnIfdNamedTwiceIsWalkedOnce)
{
	// Two SubIFDs that are the same IFD, and a third that is IFD0: no IFD is walked
	// twice, and only the one back to IFD0 is a loop.
	using namespace tiff;
	tiff_builder t;
	const std::uint32_t sub = t.add_ifd({{image_width, short_, 1, 8}});
	tiff_builder twice = t, loop = t;
	const std::uint32_t array = twice.append(bytes(8, 0));
	twice.put32(array, sub);
	twice.put32(array + 4, sub);
	twice.set_ifd0(twice.add_ifd({{sub_ifds, long_, 2, array}}));
	const structure st = check_start(memory_source(twice.out.data(), twice.out.size()), 0);
	EXPECT_EQ(st.result, verdict::whole);
	EXPECT_EQ(st.detail, "2 IFDs and their data, all inside the file");
	const std::uint32_t three = loop.append(bytes(12, 0));
	const std::uint32_t ifd0 = static_cast<std::uint32_t>(loop.out.size() + 1) & ~1u;
	loop.put32(three, sub);
	loop.put32(three + 4, sub);
	loop.put32(three + 8, ifd0);
	loop.set_ifd0(loop.add_ifd({{sub_ifds, long_, 3, three}}));
	const structure l = check_start(memory_source(loop.out.data(), loop.out.size()), 0);
	EXPECT_EQ(l.result, verdict::whole);
	EXPECT_EQ(l.detail, "2 IFDs and their data, all inside the file; SubIFD2 of IFD0 at " +
	                        std::to_string(ifd0) + " closes a loop of IFDs");
}

TEST(Bounds, MoreIfdsThanTheFileHoldsMakeItDamaged)
{
	// A chain of 129 IFDs (more than any camera writes), and 40 in a file that has room
	// for fewer than that were they apart: overlapping, each the next's last entry.
	using namespace tiff;
	for (const unsigned n : {128u, 129u}) {
		SCOPED_TRACE(n);
		tiff_builder t;
		std::uint32_t next = 0;
		for (unsigned i = 0; i < n; ++i)
			next = t.add_ifd({{image_width, short_, 1, 8}}, next);
		t.set_ifd0(next);
		const structure st = check_start(memory_source(t.out.data(), t.out.size()), 0);
		EXPECT_EQ(st.result, n > 128 ? verdict::damaged : verdict::whole) << st.detail;
		EXPECT_EQ(st.detail == too_much_structure, n > 128) << st.detail;
		EXPECT_TRUE(st.sound_start);
	}
}

TEST(Bounds, ADecodeStopsAtTheFirstCorruptWarning)
{
	if (!can_decode_jpeg())
		GTEST_SKIP() << "this build has no JPEG decoder";
	// A DC scan over 65536 blocks, then 498 scans of one coefficient, the first of them
	// out of sequence: the decode stops there, before the others' passes.
	const bytes jpeg = gray_jpeg(2048, 2048, 498, true);
	const byte_source src = memory_source(jpeg.data(), jpeg.size());
	const std::uint64_t given = decode_work_for(static_cast<std::int64_t>(jpeg.size()));
	std::uint64_t work = given;
	const decode_result d =
	    decode_jpeg_at(src, 0, static_cast<std::int64_t>(jpeg.size()), &work);
	EXPECT_EQ(d.status, decoded::corrupt);
	EXPECT_NE(std::string(d.message).find("Inconsistent progression"), std::string::npos)
	    << d.message;
	EXPECT_LT(given - work, 3 * 65536u) << "blocks decoded";
}

TEST(Bounds, ADecodeStopsWhereItsWorkRunsOut)
{
	if (!can_decode_jpeg())
		GTEST_SKIP() << "this build has no JPEG decoder";
	// 499 scans over 65536 blocks, in a sequence libjpeg accepts: 32 million blocks
	// decoded for a JPEG of 17 KB.
	const bytes jpeg = gray_jpeg(2048, 2048, 498);
	const byte_source src = memory_source(jpeg.data(), jpeg.size());
	const auto size = static_cast<std::int64_t>(jpeg.size());
	EXPECT_EQ(decode_jpeg_at(src, 0, size).status, decoded::too_much);
	// With the work of a larger file, the same decodes whole; the work left is shared.
	std::uint64_t work = 40u << 20;
	EXPECT_EQ(decode_jpeg_at(src, 0, size, &work).status, decoded::whole);
	EXPECT_EQ(decode_jpeg_at(src, 0, size, &work).status, decoded::too_much);
	structure st = check_start(src, 0);
	ASSERT_EQ(st.result, verdict::whole) << st.detail;
	refine_jpeg_verdict(&st, src, 0, true);
	EXPECT_EQ(st.result, verdict::damaged);
	EXPECT_EQ(st.detail.rfind(too_much_structure, 0), 0u) << st.detail;
	EXPECT_TRUE(st.sound_start);
}

class BoundsRun : public ScratchTest {};

// The report's line for the file named name.
std::string report_line(const std::string &csv, const std::string &name)
{
	const std::size_t at = csv.find("/" + name + ",");
	if (at == std::string::npos)
		return "";
	const std::size_t start = csv.rfind('\n', at) + 1;
	return csv.substr(start, csv.find('\n', at) - start);
}

TEST_F(BoundsRun, TheFolderProgramGoesOnPastEachToItsVerdict)
{
	const fs::path in = dir / "in";
	fs::create_directories(in);
	for (const hostile &h : hostile_files())
		write_file(in / h.name, h.data);
	write_file(in / "sound.cr2", make_cr2().data);
	write_file(in / "consistent-scans.jpg", gray_jpeg(2048, 2048, 498));
	run_options opts;
	opts.program = CR2TRIM_BATCH;
	const run_result r =
	    run_cr2trim({"--previews", "-j", "4", "--report", (dir / "r.csv").string(), in.string(),
	                 (dir / "out").string()},
	                opts);
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	const bytes report = read_file(dir / "r.csv");
	const std::string csv(report.begin(), report.end());
	for (const hostile &h : hostile_files()) {
		SCOPED_TRACE(h.name);
		const std::string line = report_line(csv, h.name);
		EXPECT_NE(line.find(std::string(",") + verdict_name(h.result) + ","),
		          std::string::npos)
		    << line;
		EXPECT_NE(line.find(h.detail), std::string::npos) << line;
	}
	EXPECT_NE(report_line(csv, "sound.cr2").find(",whole,"), std::string::npos) << csv;
	const std::string jpeg = report_line(csv, "consistent-scans.jpg");
	if (can_decode_jpeg()) {
		EXPECT_NE(jpeg.find(std::string(",damaged,JPEG,\"") + too_much_structure),
		          std::string::npos)
		    << jpeg;
	}
}

} // namespace
