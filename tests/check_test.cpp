// The structure check: verdicts on real samples, on samples cut short or cut at a
// stray marker, and on hand-built structures at the edges of the file; exiftool as
// the outside oracle of what "whole" and "truncated" mean.
#include "check.h"
#include "formats.h"
#include "support.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

// The check of data from base, read from a real file; the check of the same bytes in
// memory must agree.
structure check(const bytes &data, std::size_t base = 0)
{
	std::FILE *f = stream_of(data);
	structure s = check_structure(f, static_cast<std::int64_t>(base),
	                              static_cast<std::int64_t>(data.size() - base));
	std::fclose(f);
	const structure m = check_start(memory_source(data.data() + base, data.size() - base), 0);
	EXPECT_EQ(m.result, s.result);
	EXPECT_EQ(m.detail, s.detail);
	return s;
}

bytes cut(const bytes &data, std::size_t n)
{
	return bytes(data.begin(), data.begin() + static_cast<long>(std::min(n, data.size())));
}

struct verdict_case {
	std::string what;
	bytes data;
	verdict expected;
	std::string format;
};

void expect_verdicts(const std::vector<verdict_case> &cases)
{
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const structure s = check(c.data);
		EXPECT_EQ(verdict_name(s.result), std::string(verdict_name(c.expected)))
		    << s.detail;
		if (!c.format.empty()) {
			EXPECT_EQ(s.format, c.format);
		}
		EXPECT_FALSE(s.read_failed);
	}
}

TEST(CheckStructure, RealSamples)
{
	const fs::path dir = samples_dir();
	SKIP_UNLESS(!dir.empty(), "the sample files (../shared/fixtures) are absent");
	const bytes cr2 = read_file(dir / "CanonRaw.cr2");
	const bytes nef = read_file(dir / "Nikon.nef");
	expect_verdicts({
	    {"CanonRaw.cr2", cr2, verdict::whole, "CR2"},
	    {"Nikon.nef", nef, verdict::whole, "NEF"},
	    {"DNG.dng", read_file(dir / "DNG.dng"), verdict::whole, "DNG (big-endian)"},
	    {"ExifTool.tif", read_file(dir / "ExifTool.tif"), verdict::whole, "TIFF (big-endian)"},
	    {"the CR2 cut in its last data", cut(cr2, 8700), verdict::truncated, "CR2"},
	    {"the CR2 cut in its IFDs' data", cut(cr2, 1000), verdict::truncated, "CR2"},
	    {"the CR2 cut after IFD0", cut(cr2, 200), verdict::truncated, "CR2"},
	    {"the CR2 cut inside IFD0", cut(cr2, 20), verdict::truncated, "CR2"},
	    {"the CR2 cut inside its header", cut(cr2, 12), verdict::truncated, ""},
	    {"the NEF cut short", cut(nef, 3000), verdict::truncated, "NEF"},
	    {"the CR2 cut at a stray marker", concat(text("II*junk"), cr2), verdict::damaged, ""},
	    {"random bytes", without_marker(random_bytes(5000, 1)), verdict::not_recognised, ""},
	});
	// The DNG's own stray marker is no header; the file from its start is.
	const bytes dng = read_file(dir / "DNG.dng");
	EXPECT_EQ(check(dng, 12022).result, verdict::damaged);
	// Behind a stray marker, the next one gives the whole file back.
	const bytes stray = concat(text("II*junk"), cr2);
	EXPECT_EQ(check(stray, 7).result, verdict::whole);
}

TEST(CheckStructure, HandBuiltFilesAtTheEdges)
{
	const cr2_file cr2 = make_cr2();
	const nef_file nef = make_nef();
	bytes bad_version = cr2.data;
	bad_version[10] = 3;
	bytes ifd0_outside = cr2.data;
	ifd0_outside[4] = 0xFF;
	ifd0_outside[5] = 0xFF;
	bytes raw_ifd_zero = cr2.data;
	for (std::size_t i = 12; i < 16; ++i)
		raw_ifd_zero.at(i) = 0;
	// Structures far into the file, past what one first read brings in.
	tiff_builder far;
	const std::uint32_t data_at = far.append(filler(70000, 9));
	far.set_ifd0(far.add_ifd({{tiff::strip_offsets, tiff::long_, 1, data_at},
	                          {tiff::strip_byte_counts, tiff::long_, 1, 70000}}));
	expect_verdicts({
	    {"IFD0 past the first 64 KiB", far.out, verdict::whole, "TIFF"},
	    {"that IFD0 cut short", cut(far.out, far.out.size() - 3), verdict::truncated, ""},
	    {"a whole CR2", cr2.data, verdict::whole, "CR2"},
	    {"a whole NEF", nef.data, verdict::whole, "NEF"},
	    {"the raw data ends exactly at the end", cut(cr2.data, cr2.data.size()), verdict::whole,
	     ""},
	    {"one byte of raw data missing", cut(cr2.data, cr2.data.size() - 1), verdict::truncated,
	     ""},
	    {"cut inside the preview", cut(cr2.data, cr2.preview_at + 10), verdict::truncated, ""},
	    {"cut inside the raw IFD", cut(cr2.data, cr2.raw_ifd_at + 5), verdict::truncated, ""},
	    {"the NEF's SubIFD data cut off", cut(nef.data, nef.raw_at + 100), verdict::truncated,
	     "NEF"},
	    {"CR2 version 3", bad_version, verdict::damaged, ""},
	    {"IFD0 past the end", ifd0_outside, verdict::truncated, ""},
	    {"a raw IFD offset of 0", raw_ifd_zero, verdict::damaged, ""},
	    {"the marker without the rest of a header", text("II*xyzwvutsrq"), verdict::damaged,
	     ""},
	    {"too short for a header", text("II*\0"), verdict::truncated, ""},
	    {"big-endian header, nothing else", text("MM\0*\0\0\0\x08"), verdict::truncated, ""},
	});
}

TEST(CheckStructure, HostileStructures)
{
	using namespace tiff;
	// An IFD chain that loops back on itself.
	tiff_builder loop;
	const std::uint32_t a = loop.add_ifd({{image_width, short_, 1, 1}});
	const std::uint32_t b = loop.add_ifd({{image_width, short_, 1, 2}}, a);
	loop.link(a, b);
	loop.set_ifd0(a);
	// IFD0 that claims 60000 entries.
	tiff_builder absurd;
	absurd.set_ifd0(absurd.add_ifd({{image_width, short_, 1, 1}}));
	absurd.put16(8, 60000);
	// A strip whose offset plus length wraps around 32 bits.
	tiff_builder wrap;
	wrap.set_ifd0(wrap.add_ifd(
	    {{strip_offsets, long_, 1, 0xFFFFFF00u}, {strip_byte_counts, long_, 1, 0x200}}));
	// A strip array of a million entries whose values lie past the end.
	tiff_builder huge;
	huge.set_ifd0(huge.add_ifd(
	    {{strip_offsets, long_, 1000000, 8}, {strip_byte_counts, long_, 1000000, 8}}));
	// SubIFDs pointing at IFD0 itself.
	tiff_builder self;
	self.set_ifd0(self.add_ifd({{sub_ifds, long_, 1, 8}}));
	expect_verdicts({
	    {"an IFD loop", loop.out, verdict::whole, ""},
	    {"an absurd entry count", absurd.out, verdict::damaged, ""},
	    {"a strip that wraps around", wrap.out, verdict::truncated, ""},
	    {"a strip array past the end", huge.out, verdict::truncated, ""},
	    {"a SubIFD that is IFD0", self.out, verdict::whole, ""},
	});
	// Readers pass over a loop past IFD0: the detail says so, the start stays sound.
	EXPECT_NE(check(loop.out).detail.find("loop"), std::string::npos);
	EXPECT_NE(check(self.out).detail.find("loop"), std::string::npos);
	// A big-endian TIFF with a stray marker inside is itself, whole.
	tiff_builder be(true);
	const std::uint32_t junk = be.append(text("junkII*junk"));
	be.set_ifd0(
	    be.add_ifd({{strip_offsets, long_, 1, junk}, {strip_byte_counts, long_, 1, 11}}));
	EXPECT_EQ(check(be.out).result, verdict::whole);
	EXPECT_EQ(check(be.out).format, "TIFF (big-endian)");
}

TEST(CheckStructure, ManyStripsAreCheckedWithinTheFilesOwnSize)
{
	// 128 IFDs, each with a million strips (their offsets and lengths all inside the
	// file): the arrays are shared by every IFD, or each IFD's are the last one's
	// moved by two bytes, so that they overlap but are not the same. Checking them all
	// would read gigabytes of a 4 MiB file.
	using namespace tiff;
	constexpr std::uint32_t strips = 1 << 20;
	for (const bool shifted : {false, true}) {
		SCOPED_TRACE(shifted ? "overlapping arrays" : "shared arrays");
		tiff_builder t;
		const std::uint32_t offsets = t.append(repeated(0, 2 * strips + 256));
		const std::uint32_t lengths = t.append(repeated(0, 2 * strips + 256));
		for (std::uint32_t i = 0; i < 2 * strips + 256; i += 2) {
			t.put16(offsets + i, 16);
			t.put16(lengths + i, 16);
		}
		std::uint32_t next = 0;
		for (std::uint32_t k = 0; k < 128; ++k) {
			const std::uint32_t moved = shifted ? 2 * k : 0;
			next = t.add_ifd({{image_width, short_, 1, 64},
			                  {strip_offsets, short_, strips, offsets + moved},
			                  {strip_byte_counts, short_, strips, lengths + moved}},
			                 next);
		}
		t.set_ifd0(next);
		const structure st = check(t.out);
		EXPECT_EQ(st.result, verdict::whole) << st.detail;
		EXPECT_LE(st.examined, 2 * static_cast<std::int64_t>(t.out.size())) << st.detail;
	}
}

} // namespace
