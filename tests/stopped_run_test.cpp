// The truth after a run that stopped: each file says what became of it and of its
// preview, and what was asked for and not written is listed under attention.
#include <sys/mount.h>
#include <unistd.h>

#include "support_batch.h"

namespace fs = std::filesystem;

namespace {

class StoppedRun : public FolderRun {};

// The number in the summary's "Need attention (N):", or 0.
std::size_t attention_count(const std::string &out)
{
	const std::string head = "Need attention (";
	const std::size_t at = out.find(head);
	return at == std::string::npos ? 0 : std::stoul(out.substr(at + head.size()));
}

TEST_F(StoppedRun, APreviewAskedForAndNotWrittenSaysSo)
{
	SKIP_UNLESS(geteuid() == 0, "needs root, to mount a small file system");
	const bytes cr2 = read_file(fs::path(CR2TRIM_EXAMPLES) / "recup_dir.2" / "f0003.cr2");
	for (int i = 0; i < 96; ++i)
		put("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".cr2", cr2);
	fs::create_directories(dst);
	ASSERT_EQ(mount("tmpfs", dst.c_str(), "tmpfs", 0, "size=256k"), 0);
	mounts.push_back(dst);
	// Which file meets the full disk, and which its preview, varies from run to run.
	for (int round = 0; round < 6; ++round) {
		SCOPED_TRACE(round);
		for (const auto &e : fs::directory_iterator(dst))
			fs::remove_all(e.path());
		const run_result r = repair({"-j", "8", "--previews"});
		EXPECT_EQ(r.status, 1);
		ASSERT_NE(r.out.find("Stopped: the disk that the targets go to is full"),
		          std::string::npos)
		    << r.out;
		std::size_t attention = 0;
		for (const auto &[rel, row] : report()) {
			SCOPED_TRACE(rel);
			const std::string &preview = row.at("preview");
			const bool saved = fs::exists(dst / (rel + ".preview.jpg"));
			if (row.at("outcome") == "not done") {
				EXPECT_EQ(preview, "");
				EXPECT_FALSE(saved);
				continue;
			}
			if (row.at("outcome") == "failed") {
				++attention;
				continue;
			}
			EXPECT_EQ(row.at("outcome"), "cut");
			EXPECT_EQ(saved, preview == "saved") << preview;
			if (!saved) {
				EXPECT_TRUE(preview == "not saved" || preview == "failed")
				    << preview;
				++attention;
			}
			if (preview == "not saved") {
				EXPECT_NE(
				    row.at("detail").find("its preview not saved: the run stopped"),
				    std::string::npos);
			}
		}
		EXPECT_EQ(attention_count(r.out), attention) << r.out;
	}
}

} // namespace
