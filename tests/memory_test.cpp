// Memory that does not follow the input: a large source is read a window at a time,
// whatever its size.
#include <fcntl.h>
#include <unistd.h>

#include "support_batch.h"

namespace fs = std::filesystem;

namespace {

class Memory : public FolderRun {};

// A sparse file of size bytes at path, with a TIFF header near its end.
void sparse_with_marker_near_end(const fs::path &path, off_t size)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, size), 0);
	const unsigned char header[] = {'I', 'I', '*', 0, 8, 0, 0, 0};
	ASSERT_EQ(pwrite(fd, header, sizeof header, size - 4096),
	          static_cast<ssize_t>(sizeof header));
	close(fd);
}

TEST_F(Memory, ALargeSourceIsScannedInAWindowNotHeldWhole)
{
	// A gigabyte scanned to its end: held whole, it would all count in the program's
	// resident set, as its pages were read.
	constexpr off_t size = off_t{1} << 30;
	sparse_with_marker_near_end(src / "video.dat", size);
	const run_result r = repair({"-n"});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(report().at("video.dat").at("first_marker"), std::to_string(size - 4096));
	EXPECT_LT(r.peak_kib, 256L * 1024) << "KiB at the peak";
}

// A sanitizer's shadow memory and its quarantine of what was freed follow the input
// whatever the program keeps: these builds leave the next test out.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(Memory, EachFileCostsLittleMoreThanItsNameAndCounts)
{
	const bytes tiny = concat(repeated(0, 40), text("II*\0\x08\0\0\0"));
	// 2,000 tiny files in few/, 30,000 more beside it.
	for (int i = 0; i < 32000; ++i)
		put(std::string(i < 2000 ? "few" : "more") + "/d" + std::to_string(i / 1000) +
		        "/f" + std::to_string(i) + ".cr2",
		    tiny);
	const auto peak_over = [&](const fs::path &from) {
		const run_result r = batch({"-n", from.string(), dst.string()});
		EXPECT_EQ(r.status, 0) << r.out;
		return r.peak_kib;
	};
	const long few = peak_over(src / "few");
	const long all = peak_over(src);
	// Each file's whole result, kept to the end, cost about 1.6 KiB; now about 0.5.
	EXPECT_LT((all - few) * 1024 / 30000, 1024) << few << " KiB, then " << all;
}
#endif

} // namespace
