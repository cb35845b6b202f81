// cr2trim-batch end to end, on special cases: a big-endian file with a stray marker, a
// source that cannot be read where it is mapped, a large source cut at a later marker,
// the progress line on a terminal, a card of real files, and the example folder.
#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support_batch.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Batch, BigEndianFileWithAStrayMarkerIsCopiedUnchanged)
{
	tiff_builder be(true);
	const std::uint32_t junk = be.append(text("junkII*junk"));
	be.set_ifd0(be.add_ifd({{tiff::strip_offsets, tiff::long_, 1, junk},
	                        {tiff::strip_byte_counts, tiff::long_, 1, 11}}));
	put("scan.tif", be.out);
	EXPECT_EQ(repair().status, 0);
	EXPECT_EQ(read_file(dst / "scan.tif"), be.out);
	const auto row = report().at("scan.tif");
	EXPECT_EQ(row.at("outcome"), "clean");
	EXPECT_EQ(row.at("first_marker"), std::to_string(junk + 4));
	EXPECT_EQ(row.at("found_format"), "TIFF");
	EXPECT_EQ(row.at("named_format"), "");
	EXPECT_EQ(row.at("offset_cut"), "0");
	// --first-marker cuts it as cr2trim would.
	EXPECT_EQ(repair({"--first-marker", "--overwrite"}).status, 0);
	EXPECT_EQ(read_file(dst / "scan.tif"), tail_from(be.out, junk + 4));
}

TEST_F(Batch, ASourceThatCannotBeReadWhereItIsMappedFailsAloneAndTheRunGoesOn)
{
	// Cut short as soon as it is mapped, the rest of a large source raises SIGBUS when
	// the scan reaches it, as a bad sector on a card does.
	if (sizeof(void *) < 8)
		GTEST_SKIP() << "a 32-bit build reads large sources, never maps them";
	// A CR2 is checked by its structure, not read whole: it is caught by its copy.
	put("a-big.mov", without_marker(random_bytes(2 << 20, 9)));
	put("b.cr2", concat(repeated(0, 100), whole_cr2));
	put("c-big.cr2", concat(repeated(0, 100), make_cr2(1000, 100, 2 << 20).data));
	const run_result r = repair({"-j", "1"}, with_faults({"FAULT_TRUNCATE_MAPPED=300000"}));
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_EQ(r.signal, 0);
	EXPECT_NE(r.out.find("failed    a-big.mov: reading the source failed: Input/output error "
	                     "(a bad sector, or the file changed as it was read)"),
	          std::string::npos)
	    << r.out;
	EXPECT_NE(r.out.find("failed    c-big.cr2: reading the source failed: its size changed"),
	          std::string::npos)
	    << r.out;
	const auto out = tree(dst);
	EXPECT_EQ(out.size(), 1u);
	EXPECT_EQ(out.at("b.cr2"), whole_cr2);
}

TEST_F(Batch, ALargeSourceIsCutExactlyAtItsLaterSoundMarker)
{
	// Past the worker's buffer the source is copied from the file, not from memory: an
	// unsound marker first, then a CR2 of 600 KB.
	const bytes cr2 = make_cr2(2000, 300, 600000).data;
	const bytes front = concat(filler(300000, 4), concat(text("II*\0junk"), filler(5000, 5)));
	put("big.cr2", concat(front, cr2));
	const run_result r = repair({"-j", "1"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(read_file(dst / "big.cr2"), cr2);
	EXPECT_EQ(report()["big.cr2"]["offset_cut"], std::to_string(front.size()));
}

TEST_F(Batch, ProgressLineOnATerminal)
{
	SKIP_UNLESS(have_program("script"), "script (bsdutils) is not installed");
	for (int i = 0; i < 5; ++i)
		put("f" + std::to_string(i) + ".cr2", concat(repeated(0, 50), whole_cr2));
	// Each read waits, so that the run lasts long enough to redraw the line.
	const std::string command = "FAULT_READ_DELAY_MS=40 LD_PRELOAD=" CR2TRIM_FAULT_SHIM
	                            " ASAN_OPTIONS=verify_asan_link_order=0 " CR2TRIM_BATCH " '" +
	                            src.string() + "' '" + dst.string() + "'";
	const run_result r = run_shell("script -qec \"" + command + "\" /dev/null");
	EXPECT_EQ(r.status, 0) << r.out;
	const std::size_t summary = r.out.find("5 files in");
	ASSERT_NE(summary, std::string::npos) << r.out;
	const std::string drawn = r.out.substr(0, summary);
	// Redrawn in place, more than once, then taken away before the summary.
	EXPECT_GE(std::count(drawn.begin(), drawn.end(), '\r'), 3) << drawn;
	EXPECT_NE(drawn.find("5/5 files"), std::string::npos) << drawn;
	EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
	EXPECT_EQ(drawn.back(), '\r');
	// --quiet draws nothing.
	fs::remove_all(dst);
	const run_result quiet = run_shell("script -qec \"" + command + " -q\" /dev/null");
	EXPECT_EQ(quiet.out.find("files,"), std::string::npos) << quiet.out;
}

TEST_F(Batch, ACardOfRealFilesComesBackWhole)
{
	const fs::path samples = samples_dir();
	SKIP_UNLESS(!samples.empty(), "the sample files (../shared/fixtures) are absent");
	// Each sample as it is, behind zeros, and behind the head of another photo; a NEF
	// saved as .tif, as recovery software does; a .jpg that is garbage throughout.
	const bytes camera_jpeg = read_file(samples / "Canon.jpg");
	const bytes jpeg_head(camera_jpeg.begin(), camera_jpeg.begin() + 2000);
	std::map<std::string, bytes> originals;
	for (const char *name :
	     {"CanonRaw.cr2", "Nikon.nef", "DNG.dng", "ExifTool.tif", "CanonRaw.cr3",
	      "FujiFilm.raf", "Panasonic.rw2", "Canon.jpg", "QuickTime.mov"}) {
		const bytes data = read_file(samples / name);
		originals[std::string("sound/") + name] = data;
		originals[std::string("zeros/") + name] = data;
		originals[std::string("photo/") + name] = data;
		put(std::string("sound/") + name, data);
		put(std::string("zeros/") + name, concat(repeated(0, 1024), data));
		put(std::string("photo/") + name, concat(jpeg_head, data));
	}
	put("misnamed/nikon.tif", read_file(samples / "Nikon.nef"));
	put("misnamed/garbage.jpg", concat(text("xxII*\0\x08\0"), filler(3000, 2)));
	const run_result r = repair({"-j", "3"});
	EXPECT_EQ(r.status, 0) << r.out;
	const report_rows rows = report();
	for (const auto &[rel, data] : originals) {
		SCOPED_TRACE(rel);
		EXPECT_TRUE(read_file(dst / rel) == data) << "not the original, byte for byte";
		EXPECT_EQ(rows.at(rel).at("outcome"),
		          rel.rfind("sound/", 0) == 0 ? "clean" : "cut");
		EXPECT_EQ(rows.at(rel).at("named_format"), "");
	}
	EXPECT_EQ(rows.at("zeros/CanonRaw.cr3").at("found_format"), "CR3");
	EXPECT_EQ(rows.at("photo/FujiFilm.raf").at("offset_cut"), "2000");
	EXPECT_EQ(rows.at("misnamed/nikon.tif").at("found_format"), "NEF");
	EXPECT_EQ(rows.at("misnamed/nikon.tif").at("named_format"), "TIFF");
	EXPECT_EQ(read_file(dst / "misnamed/garbage.jpg"), read_file(src / "misnamed/garbage.jpg"));
	EXPECT_EQ(rows.at("misnamed/garbage.jpg").at("verdict"), "not recognised");
	EXPECT_NE(r.out.find("Formats: 4 NEF, 3 CR2, 3 CR3, 3 DNG, 3 JPEG, 3 MOV, 3 RAF, 3 RW2, "
	                     "3 TIFF, 1 unknown\n"),
	          std::string::npos)
	    << r.out;
	EXPECT_NE(r.out.find("unknown   misnamed/garbage.jpg: no JPEG start in it"),
	          std::string::npos);
	// exiftool, which knows these formats, finds in each repaired file what the sample is.
	SKIP_UNLESS(have_program("exiftool"), "exiftool is not installed");
	const run_result types = run_shell("exiftool -q -r -p '$FileName $FileType' -ext '*' '" +
	                                   (dst / "photo").string() + "' | sort");
	EXPECT_EQ(types.out, "Canon.jpg JPEG\nCanonRaw.cr2 CR2\nCanonRaw.cr3 CR3\nDNG.dng DNG\n"
	                     "ExifTool.tif TIFF\nFujiFilm.raf RAF\nNikon.nef NEF\n"
	                     "Panasonic.rw2 RW2\nQuickTime.mov MOV\n");
}

#ifdef CR2TRIM_MAKE_EXAMPLES
TEST_F(Batch, ExampleFolderIsWhatTheProjectMakes)
{
	ASSERT_EQ(run_shell(std::string(CR2TRIM_MAKE_EXAMPLES " '") + src.string() + "'").status,
	          0);
	const auto made = tree(src);
	EXPECT_EQ(made.size(), 6u);
	EXPECT_EQ(made, tree(CR2TRIM_EXAMPLES));
}
#endif

} // namespace
