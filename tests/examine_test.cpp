// What examine finds in a file's bytes in memory: the cut, the verdict and the preview
// it names, as one record.
#include "examine.h"
#include "jpeg_maker.h"
#include "report.h"
#include "support.h"
#include "tiff_maker.h"

namespace {

// Parts are laid end to end in the order given and an empty one adds nothing, so an offset in a
// later part is the sum of the sizes before it: in join({front, cr2.data}) the CR2's byte 0 lies
// at 1000.
bytes join(std::initializer_list<bytes> parts)
{
	bytes all;
	for (const bytes &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

// The source gets a pointer into data and its size, and is used within this one call, so data must
// stay alive and unchanged until examine returns.
file_record examined(const bytes &data, const std::string &name, const examine_options &o)
{
	return examine(memory_source(data.data(), data.size()), name, o);
}

// Four bools in a row are easy to swap: with(false, true) asks for the first marker's cut,
// with(true, false, true) for a preview that is there already.
examine_options with(bool previews, bool first_marker = false, bool exists = false,
                     bool repaired = false)
{
	examine_options o;
	o.previews = previews;
	o.first_marker = first_marker;
	// Without exists the callback stays unset, so most cases also run examine with no way to ask
	// about an existing preview.
	if (exists)
		o.preview_exists = [] { return true; };
	// A CR2 behind 1000 bytes is cut at 1000 without this flag; with it, the same bytes are
	// expected back unchanged, with a cut of 0.
	o.repaired = repaired;
	return o;
}

// Fails at every offset and never touches its context, which may therefore be null.
std::int64_t read_nothing(void *, std::int64_t, unsigned char *, std::size_t)
{
	return -1;
}

// Reads the bytes at ctx (a bytes) up to the first 128 KiB, and fails past them.
std::int64_t read_first_128k(void *ctx, std::int64_t offset, unsigned char *p, std::size_t n)
{
	const auto &data = *static_cast<const bytes *>(ctx);
	const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(data.size()),
	                                                std::int64_t{128} * 1024);
	// A read is all or nothing: one of 64 KiB at 100 KiB would end at 164 KiB, so it fails whole
	// instead of returning the 28 KiB before the limit.
	if (offset + static_cast<std::int64_t>(n) > end)
		return -1;
	std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n, p);
	return static_cast<std::int64_t>(n);
}

} // namespace

// Each case: the bytes, the name, what is asked, and the facts of the record.
TEST(Examine, DecidesOnBytesInMemory)
{
	const bytes jpeg = make_jpeg(64, 48);
	// Every case below is built from this JPEG or measured against it, so an empty one ends the
	// test here.
	ASSERT_FALSE(jpeg.empty());
	const cr2_file cr2 = make_cr2(jpeg, make_jpeg(16, 12), filler(4000, 7));
	// The loss must fall outside the preview: this case expects a truncated file with its raw data
	// lost, yet the preview complete at its usual place.
	const bytes short_cr2(cr2.data.begin(), cr2.data.end() - 1000);
	const bytes front = filler(1000, 3);
	// The marker at 200 comes before the real CR2 at 1000. Cutting at the first marker must stop
	// at 200 and call the result damaged, though a whole CR2 follows.
	const bytes marked = with_marker_at(filler(1000, 5), 200);
	const struct {
		const char *name;
		bytes data;
		const char *file;
		examine_options opts;
		outcome what;
		cut_reason how;
		std::int64_t cut;
		verdict result;
		const char *format;
		bool raw_lost;
		preview_state preview;
		std::int64_t preview_offset; // -1: none
	} cases[] = {
	    {"a CR2 behind garbage", join({front, cr2.data}), "d/a.cr2", with(true), outcome::cut,
	     cut_reason::found, 1000, verdict::whole, "CR2", false, preview_state::saved,
	     1000 + cr2.preview_at},
	    {"its preview not asked for", join({front, cr2.data}), "a.cr2", with(false),
	     outcome::cut, cut_reason::found, 1000, verdict::whole, "CR2", false,
	     preview_state::not_looked, -1},
	    {"its preview there already", join({front, cr2.data}), "a.cr2", with(true, false, true),
	     outcome::cut, cut_reason::found, 1000, verdict::whole, "CR2", false,
	     preview_state::exists, -1},
	    {"a CR2 cut short", short_cr2, "a.cr2", with(true), outcome::clean,
	     cut_reason::sound_start, 0, verdict::truncated, "CR2", true, preview_state::saved,
	     cr2.preview_at},
	    {"cut at the first marker", join({marked, cr2.data}), "a.cr2", with(false, true),
	     outcome::cut, cut_reason::first_marker, 200, verdict::damaged, "TIFF", false,
	     preview_state::not_looked, -1},
	    {"a repaired CR2, not cut again", cr2.data, "a.cr2", with(true, false, false, true),
	     outcome::clean, cut_reason::sound_start, 0, verdict::whole, "CR2", false,
	     preview_state::saved, cr2.preview_at},
	    {"a repaired file, never cut", join({front, cr2.data}), "a.cr2",
	     with(true, false, false, true), outcome::unchanged, cut_reason::not_recognised, 0,
	     verdict::not_recognised, "", false, preview_state::not_looked, -1},
	    {"a repaired file of three bytes", bytes{'a', 'b', 'c'}, "a.cr2",
	     with(true, false, false, true), outcome::unchanged, cut_reason::not_recognised, 0,
	     verdict::not_recognised, "", false, preview_state::not_looked, -1},
	    {"a repaired file of two bytes", bytes{'I', 'I'}, "a.cr2",
	     with(true, false, false, true), outcome::too_small, cut_reason::too_small, 0,
	     verdict::not_recognised, "", false, preview_state::not_looked, -1},
	    {"a JPEG is its own picture", jpeg, "a.jpg", with(true), outcome::clean,
	     cut_reason::sound_start, 0, verdict::whole, "JPEG", false, preview_state::not_looked,
	     -1},
	    {"a name of an unknown kind", join({front, cr2.data}), "a.xyz", with(true),
	     outcome::unchanged, cut_reason::unknown_name, 0, verdict::not_recognised, "", false,
	     preview_state::not_looked, -1},
	    {"two bytes", bytes{'I', 'I'}, "a.cr2", with(true), outcome::too_small,
	     cut_reason::too_small, 0, verdict::not_recognised, "", false,
	     preview_state::not_looked, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const file_record r = examined(c.data, c.file, c.opts);
		// The name comes back as it was given, folder included, as "d/a.cr2" shows.
		EXPECT_EQ(r.name, c.file);
		EXPECT_EQ(r.size, static_cast<std::int64_t>(c.data.size()));
		// Even a file of two bytes or of an unknown kind counts as checked; the record of a source
		// that cannot be read does not.
		EXPECT_TRUE(r.checked);
		EXPECT_EQ(r.what, c.what) << outcome_name(r.what);
		EXPECT_EQ(r.how, c.how);
		EXPECT_EQ(r.cut, c.cut);
		EXPECT_EQ(r.result, c.result) << verdict_name(r.result) << ": " << r.detail;
		EXPECT_EQ(r.plain_format, c.format);
		EXPECT_EQ(r.raw_lost, c.raw_lost);
		EXPECT_EQ(r.preview.state, c.preview) << preview_text(r);
		EXPECT_EQ(r.preview.length > 0, c.preview_offset >= 0);
		// Without an expected preview there is nothing to compare below.
		if (c.preview_offset < 0)
			continue;
		// Offsets count from the start of the bytes examined, not from the cut: behind 1000 bytes
		// of garbage the preview is at 1000 + preview_at.
		EXPECT_EQ(r.preview.offset, c.preview_offset);
		// The CR2 also holds a 16x12 JPEG; the length and the size in pixels show that the 64x48
		// one was picked.
		EXPECT_EQ(r.preview.length, static_cast<std::int64_t>(jpeg.size()));
		EXPECT_EQ(r.preview.width, 64U);
		EXPECT_EQ(r.preview.height, 48U);
		EXPECT_TRUE(r.preview.complete);
		EXPECT_TRUE(r.preview.by_structure);
	}
}

TEST(Examine, ASourceThatCannotBeReadFails)
{
	// The size is stated by the source, so the record still gives 5000 although no byte was read.
	const byte_source src{read_nothing, nullptr, 5000, nullptr};
	const file_record r = examine(src, "a.cr2", with(true));
	EXPECT_EQ(r.what, outcome::failed);
	EXPECT_FALSE(r.checked);
	EXPECT_EQ(r.detail, unreadable_source);
	EXPECT_EQ(r.size, 5000);
	EXPECT_EQ(r.preview.state, preview_state::not_looked);
}

TEST(Examine, ASourceThatFailsWhileItIsSearchedFails)
{
	// Zeros, then a JPEG start past what can be read: the search meets the failure.
	bytes data(std::size_t{256} * 1024, 0);
	// The array has a fifth byte, the string's closing zero, which is why the copy takes four.
	const char jpeg[] = "\xFF\xD8\xFF\xE0";
	// 200 KiB lies inside the 256 KiB the source claims but past the 128 KiB it can deliver. The
	// zeros before it offer no start, so the search has to go on into the failing part.
	std::copy_n(jpeg, 4, data.begin() + std::ptrdiff_t{200} * 1024);
	const byte_source src{read_first_128k, &data, static_cast<std::int64_t>(data.size()),
	                      nullptr};
	const file_record r = examine(src, "a.jpg", with(true));
	// A failed read must not pass for the end of the data, which would make this an unrecognised
	// file instead of a failed one.
	EXPECT_EQ(r.what, outcome::failed);
	EXPECT_EQ(r.detail, unreadable_source);
}
