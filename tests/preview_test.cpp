// The embedded JPEG: found through the structure or by scanning, the best of several
// chosen, lossless and lying ones refused, a cut-short one kept as partial; and the
// folder program saving previews beside the repaired files.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include "bombs.h"
#include "decode.h"
#include "jpeg_maker.h"
#include "preview.h"
#include "support.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

// A baseline JPEG of w x h with a restart marker after every MCU, as some cameras and
// editors write them, made with libjpeg itself (TurboJPEG's API cannot ask for them).
bytes make_jpeg_with_restarts(int w, int h)
{
	jpeg_compress_struct c{};
	jpeg_error_mgr err{};
	c.err = jpeg_std_error(&err);
	jpeg_create_compress(&c);
	unsigned char *out = nullptr;
	unsigned long size = 0;
	jpeg_mem_dest(&c, &out, &size);
	c.image_width = static_cast<JDIMENSION>(w);
	c.image_height = static_cast<JDIMENSION>(h);
	c.input_components = 3;
	c.in_color_space = JCS_RGB;
	jpeg_set_defaults(&c);
	c.restart_interval = 1;
	jpeg_start_compress(&c, TRUE);
	std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
	while (c.next_scanline < c.image_height) {
		for (std::size_t i = 0; i < row.size(); ++i)
			row[i] = static_cast<unsigned char>(
			    (i * 5 + static_cast<std::size_t>(c.next_scanline) * 3) % 251);
		JSAMPROW rows[1] = {row.data()};
		jpeg_write_scanlines(&c, rows, 1);
	}
	jpeg_finish_compress(&c);
	bytes jpeg(out, out + size);
	std::free(out); // NOLINT(cppcoreguidelines-no-malloc): libjpeg's own allocation
	jpeg_destroy_compress(&c);
	return jpeg;
}

// A lossless JPEG (SOF3), as the raw data of a CR2 is: no viewer shows it.
bytes lossless_jpeg()
{
	bytes j = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 12, 0x0F, 0xA0, 0x17, 0x70, 1, 1,
	           0x11, 0,    0xFF, 0xDA, 0, 8,  1,  1,    0,    1,    0,    0};
	const bytes data = filler(3000, 21);
	j.insert(j.end(), data.begin(), data.end());
	j.insert(j.end(), {0xFF, 0xD9});
	return j;
}

struct size2 {
	int w, h;
};

// The width and height libjpeg-turbo reads from a JPEG, or {0, 0}.
size2 decoded_size(const bytes &jpeg)
{
	tjhandle t = tjInitDecompress();
	int w = 0, h = 0, sub = 0, cs = 0;
	if (tjDecompressHeader3(t, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h,
	                        &sub, &cs) != 0)
		w = h = 0;
	tjDestroy(t);
	return {w, h};
}

// What find_preview_in finds in data, with its structure checked first.
bool find(const bytes &data, jpeg_found *j)
{
	std::FILE *f = stream_of(data);
	const auto size = static_cast<std::int64_t>(data.size());
	const structure st = check_structure(f, 0, size);
	const bool found = find_preview_in(stream_source(f, size), 0, st, j);
	std::fclose(f);
	return found;
}

bytes slice(const bytes &d, const jpeg_found &j)
{
	return bytes(d.begin() + j.offset, d.begin() + j.offset + j.length);
}

TEST(FindPreview, ThroughTheStructureTheLargestWins)
{
	const bytes big = make_jpeg(320, 240);
	const bytes thumb = make_jpeg(160, 120);
	const cr2_file cr2 = make_cr2(big, thumb, filler(5000, 3));
	jpeg_found j;
	ASSERT_TRUE(find(cr2.data, &j));
	EXPECT_EQ(j.width, 320u);
	EXPECT_EQ(j.height, 240u);
	EXPECT_TRUE(j.complete);
	EXPECT_TRUE(j.decoded);
	EXPECT_TRUE(j.by_structure);
	EXPECT_EQ(slice(cr2.data, j), big);
}

TEST(FindPreview, RawDataCutOffLeavesThePreview)
{
	const bytes big = make_jpeg(320, 240);
	const cr2_file cr2 = make_cr2(big, make_jpeg(160, 120), filler(5000, 3));
	const bytes cut(cr2.data.begin(), cr2.data.begin() + cr2.raw_at + 100);
	jpeg_found j;
	ASSERT_TRUE(find(cut, &j));
	EXPECT_EQ(j.width, 320u);
	EXPECT_TRUE(j.complete);
	EXPECT_EQ(slice(cut, j), big);
}

TEST(FindPreview, DamagedStructureIsScanned)
{
	const bytes big = make_jpeg(320, 240);
	cr2_file cr2 = make_cr2(big, make_jpeg(160, 120), filler(5000, 3));
	// IFD0 overwritten: the structure leads nowhere, the scan still finds the JPEG.
	for (std::size_t i = cr2.ifd0_at; i < cr2.ifd0_at + 40; ++i)
		cr2.data.at(i) = 0xEE;
	jpeg_found j;
	ASSERT_TRUE(find(cr2.data, &j));
	EXPECT_EQ(j.width, 320u);
	EXPECT_FALSE(j.by_structure);
	EXPECT_EQ(slice(cr2.data, j), big);
}

TEST(FindPreview, ProgressiveCountsLosslessDoesNot)
{
	const bytes progressive = make_jpeg(200, 100, true);
	jpeg_found j;
	ASSERT_TRUE(find(make_cr2(progressive, bytes(), filler(100, 4)).data, &j));
	EXPECT_EQ(j.width, 200u);
	EXPECT_TRUE(j.complete);
	EXPECT_FALSE(find(make_cr2(lossless_jpeg(), bytes(), filler(100, 4)).data, &j))
	    << "a lossless JPEG is no preview";
}

TEST(FindPreview, CutShortIsKeptAsPartial)
{
	const bytes big = make_jpeg(640, 480);
	const cr2_file cr2 = make_cr2(big, make_jpeg(160, 120), bytes());
	// The file ends two thirds into the big JPEG: still larger than the whole thumbnail.
	const auto end = static_cast<long>(cr2.preview_at + 2 * big.size() / 3);
	const bytes cut(cr2.data.begin(), cr2.data.begin() + end);
	jpeg_found j;
	ASSERT_TRUE(find(cut, &j));
	EXPECT_EQ(j.width, 640u);
	EXPECT_FALSE(j.complete);
	EXPECT_FALSE(j.decoded);
	EXPECT_TRUE(j.measured);
	EXPECT_GT(j.rows, 240u);
	EXPECT_LT(j.rows, 400u);
	EXPECT_EQ(j.offset + j.length, static_cast<std::int64_t>(cut.size()));
}

TEST(FindPreview, AStubOfALargePreviewLosesToAWholeThumbnail)
{
	// The file ends 300 bytes into the image data of a 1000x700 preview, after a whole
	// 160x120 thumbnail: the thumbnail shows more of the picture.
	const bytes thumb = make_jpeg(160, 120);
	const bytes big = make_jpeg(1000, 700);
	std::size_t sos = 0;
	for (std::size_t i = 0; i + 1 < big.size() && sos == 0; ++i)
		if (big[i] == 0xFF && big[i + 1] == 0xDA)
			sos = i;
	tiff_builder t;
	const std::uint32_t thumb_at = t.append(thumb);
	const std::uint32_t big_at = t.append(big);
	const std::uint32_t ifd1 = t.add_ifd(
	    {{tiff::strip_offsets, tiff::long_, 1, big_at},
	     {tiff::strip_byte_counts, tiff::long_, 1, static_cast<std::uint32_t>(big.size())}});
	t.set_ifd0(t.add_ifd(
	    {{tiff::strip_offsets, tiff::long_, 1, thumb_at},
	     {tiff::strip_byte_counts, tiff::long_, 1, static_cast<std::uint32_t>(thumb.size())}},
	    ifd1));
	const bytes &file = t.out;
	jpeg_found j;
	ASSERT_TRUE(find(file, &j));
	EXPECT_EQ(j.width, 1000u) << "whole, the large one wins";
	// Cut there, the file loses its IFDs too (they follow the images): both JPEGs are
	// found by scanning.
	const bytes stub(file.begin(), file.begin() + big_at + static_cast<long>(sos) + 300);
	ASSERT_TRUE(find(stub, &j));
	EXPECT_EQ(j.width, 160u);
	EXPECT_TRUE(j.complete);
}

TEST(FindPreview, LyingSegmentsAreRefused)
{
	const bytes good = make_jpeg(64, 48);
	struct lie {
		const char *what;
		bytes data;
	};
	std::vector<lie> lies;
	bytes into_garbage = good;
	into_garbage[5] = 0x80; // the first segment's length now lands in the middle of data
	lies.push_back({"a length into the data", into_garbage});
	bytes past_end = good;
	past_end[4] = 0xFF; // past the end of the file
	lies.push_back({"a length past the end", past_end});
	bytes huge = make_jpeg(64, 48);
	for (std::size_t i = 2; i + 9 < huge.size(); ++i)
		if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
			huge[i + 5] = 0xFF; // height 65,000 and more
			huge[i + 6] = 0xFF;
		}
	lies.push_back({"a size no camera makes", huge});
	lies.push_back({"no frame header", {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 1, 2, 3, 0xFF, 0xD9}});
	lies.push_back({"a lone start of image", {0xFF, 0xD8, 0xFF}});
	for (const auto &l : lies) {
		SCOPED_TRACE(l.what);
		tiff_builder t;
		const std::uint32_t at = t.append(l.data);
		t.set_ifd0(t.add_ifd({{tiff::strip_offsets, tiff::long_, 1, at},
		                      {tiff::strip_byte_counts, tiff::long_, 1,
		                       static_cast<std::uint32_t>(l.data.size())}}));
		jpeg_found j;
		EXPECT_FALSE(find(t.out, &j));
	}
}

TEST(FindPreview, TwoJpegsInGarbageTheLargerWins)
{
	const bytes small = make_jpeg(100, 80);
	const bytes large = make_jpeg(300, 200);
	const bytes data = concat(concat(concat(text("II*\0junk"), small), filler(500, 5)),
	                          concat(large, filler(200, 6)));
	jpeg_found j;
	ASSERT_TRUE(find(data, &j));
	EXPECT_EQ(j.width, 300u);
	EXPECT_EQ(slice(data, j), large);
}

class Previews : public ScratchTest {
      protected:
	run_result batch(const std::vector<std::string> &args) const
	{
		run_options opts;
		opts.program = CR2TRIM_BATCH;
		return run_cr2trim(args, opts);
	}
};

TEST_F(Previews, SavedBesideTheRepairedFiles)
{
	const fs::path src = dir / "in";
	const fs::path dst = dir / "out";
	const bytes big = make_jpeg(320, 240);
	const cr2_file cr2 = make_cr2(big, make_jpeg(160, 120), filler(8000, 7));
	fs::create_directories(src / "a");
	write_file(src / "a" / "whole.CR2", concat(repeated(0, 512), cr2.data));
	write_file(
	    src / "a" / "lost.CR2",
	    concat(repeated(0, 100), bytes(cr2.data.begin(), cr2.data.begin() + cr2.raw_at + 50)));
	write_file(src / "a" / "clip.mov", filler(4000, 8));
	// A dry run saves nothing.
	run_result r = batch({"--previews", "-n", src.string(), dst.string()});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_FALSE(fs::exists(dst));
	EXPECT_NE(r.out.find("Previews that would be saved: 2"), std::string::npos) << r.out;
	// One worker and four give the same files.
	std::map<std::string, bytes> results[2];
	for (int i = 0; i < 2; ++i) {
		fs::remove_all(dst);
		r = batch({"--previews", "-j", i == 0 ? "1" : "4", "--report",
		           (dir / "r.csv").string(), src.string(), dst.string()});
		EXPECT_EQ(r.status, 0) << r.out;
		for (const auto &e : fs::recursive_directory_iterator(dst))
			if (e.is_regular_file())
				results[i][e.path().filename().string()] = read_file(e.path());
	}
	EXPECT_EQ(results[0], results[1]);
	EXPECT_EQ(read_file(dst / "a" / "whole.CR2.preview.jpg"), big);
	EXPECT_EQ(read_file(dst / "a" / "lost.CR2.preview.jpg"), big);
	const size2 s = decoded_size(read_file(dst / "a" / "lost.CR2.preview.jpg"));
	EXPECT_EQ(s.w, 320);
	EXPECT_EQ(s.h, 240);
	EXPECT_FALSE(fs::exists(dst / "a" / "clip.mov.preview.jpg")) << "a video is not searched";
	EXPECT_NE(r.out.find("Previews saved: 2, of which 1 of files truncated or damaged"),
	          std::string::npos)
	    << r.out;
	const bytes report = read_file(dir / "r.csv");
	EXPECT_NE(
	    std::string(report.begin(), report.end()).find(",saved,320x240,complete,structure"),
	    std::string::npos);
	// A preview is a target of its own: made again where only it is missing.
	fs::remove(dst / "a" / "lost.CR2.preview.jpg");
	r = batch({"--previews", src.string(), dst.string()});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dst / "a" / "lost.CR2.preview.jpg"), big);
}

TEST_F(Previews, RestartMarkersBelongToTheImageData)
{
	const bytes jpeg = make_jpeg_with_restarts(160, 120);
	const bytes rst = {0xFF, 0xD3};
	ASSERT_NE(std::search(jpeg.begin(), jpeg.end(), rst.begin(), rst.end()), jpeg.end());
	const fs::path src = dir / "in";
	fs::create_directories(src);
	write_file(src / "photo.jpg", jpeg);
	write_file(src / "raw.cr2",
	           concat(repeated(0, 64), make_cr2(jpeg, bytes(), filler(4000, 3)).data));
	for (const char *decode : {"--previews", "--no-decode"}) {
		SCOPED_TRACE(decode);
		fs::remove_all(dir / "out");
		const run_result r =
		    batch({"--previews", decode, "--report", (dir / "r.csv").string(), src.string(),
		           (dir / "out").string()});
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(read_file(dir / "out" / "photo.jpg"), jpeg);
		EXPECT_EQ(read_file(dir / "out" / "raw.cr2.preview.jpg"), jpeg);
		const bytes report = read_file(dir / "r.csv");
		const std::string csv(report.begin(), report.end());
		EXPECT_NE(
		    csv.find("photo.jpg," + std::to_string(jpeg.size()) + ",,0,clean,whole,JPEG"),
		    std::string::npos)
		    << csv;
		EXPECT_NE(csv.find(",saved,160x120,complete,"), std::string::npos) << csv;
	}
}

TEST_F(Previews, APreviewThatCannotBeSavedFailsTheRun)
{
	const fs::path src = dir / "in";
	const fs::path dst = dir / "out";
	fs::create_directories(src);
	write_file(src / "a.cr2", make_cr2(make_jpeg(160, 120), bytes(), filler(4000, 3)).data);
	// A folder where the preview goes, which --overwrite does not replace.
	fs::create_directories(dst / "a.cr2.preview.jpg" / "x");
	const run_result r = batch({"--previews", "--overwrite", src.string(), dst.string()});
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_TRUE(fs::is_directory(dst / "a.cr2.preview.jpg" / "x"));
	for (const auto &e : fs::recursive_directory_iterator(dst))
		EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos)
		    << e.path();
}

TEST_F(Previews, EachFormatsOwnPreviewAsExiftoolExtractsIt)
{
	// A CR3 holds three JPEGs: the preview box's, the thumbnail's and its first track's;
	// the largest wins, wherever it is. A JPEG file gets none of itself.
	const bytes prvw = make_jpeg(240, 160);
	const cr3_file cr3 = make_cr3(prvw, make_jpeg(160, 120), make_jpeg(64, 48));
	const fs::path src = dir / "in";
	const fs::path dst = dir / "out";
	fs::create_directories(src);
	write_file(src / "built.cr3", concat(repeated(0, 300), cr3.data));
	write_file(src / "photo.jpg", concat(repeated(0, 300), make_jpeg(100, 100)));
	const fs::path samples = samples_dir();
	// The real samples' own: the RAF's JPEG, the RW2's JpgFromRaw.
	const struct {
		const char *file;
		const char *tag;
	} real[] = {{"FujiFilm.raf", "PreviewImage"}, {"Panasonic.rw2", "JpgFromRaw"}};
	if (!samples.empty())
		for (const auto &r : real)
			write_file(src / r.file,
			           concat(repeated(0xFF, 1000), read_file(samples / r.file)));
	const run_result r = batch({"--previews", src.string(), dst.string()});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(read_file(dst / "built.cr3"), cr3.data);
	EXPECT_EQ(read_file(dst / "built.cr3.preview.jpg"), prvw);
	EXPECT_FALSE(fs::exists(dst / "photo.jpg.preview.jpg"));
	SKIP_UNLESS(!samples.empty(), "the sample files (../shared/fixtures) are absent");
	SKIP_UNLESS(have_program("exiftool"), "exiftool is not installed");
	const auto extract = [](const std::string &tag, const fs::path &file) {
		return run_shell("exiftool -b -" + tag + " '" + file.string() + "'").out;
	};
	// exiftool takes what the structure gives, padding after the end of the image
	// included: from SOI to EOI the two agree.
	const auto same_jpeg = [&](const std::string &tag, const fs::path &file,
	                           const bytes &mine) {
		const std::string theirs = extract(tag, file);
		return mine.size() > 1000 && mine[mine.size() - 2] == 0xFF && mine.back() == 0xD9 &&
		       theirs.compare(0, mine.size(), std::string(mine.begin(), mine.end())) == 0;
	};
	EXPECT_TRUE(
	    same_jpeg("PreviewImage", dst / "built.cr3", read_file(dst / "built.cr3.preview.jpg")));
	for (const auto &e : real) {
		SCOPED_TRACE(e.file);
		EXPECT_TRUE(same_jpeg(e.tag, samples / e.file,
		                      read_file(dst / (std::string(e.file) + ".preview.jpg"))));
	}
}

TEST_F(Previews, JpegFilesAreDecodedToCheckTheirData)
{
	// A recovered JPEG whose second half is a fragment of another file: its segments
	// hold, its image data does not. Cut short, it is truncated, with the rows that are
	// there; --no-decode goes by the segments alone.
	const bytes photo = make_jpeg(400, 300);
	bytes grey = photo;
	const bytes foreign = filler(photo.size() / 2, 17);
	std::copy(foreign.begin(), foreign.end() - 10,
	          grey.begin() + static_cast<long>(photo.size() / 3));
	const fs::path src = dir / "in";
	fs::create_directories(src);
	write_file(src / "sound.jpg", photo);
	write_file(src / "grey.jpg", grey);
	write_file(src / "short.jpg",
	           bytes(photo.begin(), photo.begin() + static_cast<long>(photo.size() / 2)));
	const fs::path report = dir / "r.csv";
	// The verdict and detail of each file, by its name.
	const auto verdicts = [&](const std::vector<std::string> &options) {
		std::vector<std::string> args = options;
		args.insert(args.end(),
		            {"--report", report.string(), src.string(), (dir / "out").string()});
		fs::remove_all(dir / "out");
		EXPECT_EQ(batch(args).status, 0);
		const bytes csv = read_file(report);
		std::map<std::string, std::string> rows;
		std::string line;
		for (const unsigned char b : csv) {
			const auto c = static_cast<char>(b);
			line += c;
			if (c != '\n')
				continue;
			for (const char *name : {"sound.jpg", "grey.jpg", "short.jpg"})
				if (line.find(std::string("/in/") + name + ",") !=
				    std::string::npos)
					rows[name] = line.substr(line.find(",clean,") + 7);
			line.clear();
		}
		return rows;
	};
	auto rows = verdicts({});
	EXPECT_EQ(rows["sound.jpg"].rfind("whole,JPEG,", 0), 0u) << rows["sound.jpg"];
	EXPECT_EQ(rows["grey.jpg"].rfind("damaged,JPEG,\"its image data is broken", 0), 0u)
	    << rows["grey.jpg"];
	EXPECT_EQ(rows["short.jpg"].rfind("truncated,JPEG,", 0), 0u) << rows["short.jpg"];
	EXPECT_NE(rows["short.jpg"].find(" rows are there"), std::string::npos);
	rows = verdicts({"--no-decode"});
	EXPECT_EQ(rows["grey.jpg"].rfind("whole,JPEG,", 0), 0u) << rows["grey.jpg"];
	EXPECT_NE(rows["grey.jpg"].find("not decoded"), std::string::npos);
}

} // namespace

// jpeg with the size its SOF marker claims set to w x h.
bytes claiming(bytes jpeg, unsigned w, unsigned h)
{
	for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
		if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
			jpeg[i + 5] = static_cast<unsigned char>(h >> 8);
			jpeg[i + 6] = static_cast<unsigned char>(h);
			jpeg[i + 7] = static_cast<unsigned char>(w >> 8);
			jpeg[i + 8] = static_cast<unsigned char>(w);
			break;
		}
	return jpeg;
}

TEST_F(Previews, AJpegClaimingAHugeSizeIsDecodedInBoundedMemory)
{
	// A few hundred bytes that claim a picture too large to decode (65000 x 65000), or
	// one that passes the bound on pixels but whose progressive decode would need
	// gigabytes (12000 x 12000): as a raw file's preview, and as a JPEG of its own.
	const fs::path src = dir / "in";
	fs::create_directories(src);
	const bytes small = make_jpeg(64, 48, true);
	const bytes huge = claiming(small, 65000, 65000);
	const bytes big = claiming(small, 12000, 12000);
	write_file(src / "huge.cr2", make_cr2(huge, make_jpeg(32, 24), filler(100, 1)).data);
	write_file(src / "big.cr2", make_cr2(big, make_jpeg(32, 24), filler(100, 1)).data);
	write_file(src / "huge.jpg", huge);
	write_file(src / "big.jpg", big);
	const run_result r = batch({"--previews", "-j", "4", "--report", (dir / "r.csv").string(),
	                            src.string(), (dir / "out").string()});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	const bytes report = read_file(dir / "r.csv");
	const std::string csv(report.begin(), report.end());
	EXPECT_NE(csv.find("too large to decode: checked by its structure alone"),
	          std::string::npos)
	    << csv;
	// The peak memory of the programs this test ran: 16 MiB and the decoder's 96 MiB a
	// job, far less than the gigabytes asked for (the sanitizers' own memory aside).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
	struct rusage use {};
	ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &use), 0);
	EXPECT_LT(use.ru_maxrss, (16 + 4 * 96) * 1024L) << "KiB";
#endif
}

TEST(DecodeJpeg, TooManyScansAreNotDecoded)
{
	// A progressive JPEG whose scan of one coefficient comes again and again, in a
	// sequence libjpeg accepts: each scan is a pass over the whole picture, so thousands
	// of them would take minutes. (Its last scan repeated would be out of sequence: the
	// decode stops at that first warning, see bounds_test.cpp.)
	const bytes many = gray_jpeg(64, 64, 600);
	const byte_source src = memory_source(many.data(), many.size());
	const decode_result d = decode_jpeg_at(src, 0, static_cast<std::int64_t>(many.size()));
	EXPECT_EQ(d.status, decoded::too_large);
}
