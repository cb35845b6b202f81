// TARGET is opened once, at the start: every folder beneath it is reached from that
// handle, so that TARGET switched for a link to another folder while the run works
// sends nothing there.
#include "support_batch.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

class TargetOnce : public FolderRun {};

TEST_F(TargetOnce, TargetSwitchedForALinkMidRunSendsNothingThrough)
{
	const bytes cr2 = read_file(fs::path(CR2TRIM_EXAMPLES) / "recup_dir.2" / "f0003.cr2");
	const bytes whole(cr2.begin() + 712, cr2.end());
	constexpr int folders = 12;
	for (int i = 0; i < folders; ++i)
		put("d" + std::to_string(i) + "/f.cr2", cr2);
	// TARGET is named through a link, one/ behind via; elsewhere/fixed waits behind a
	// second link, which takes via's name at the first write.
	fs::create_directories(dir / "one");
	fs::create_directories(dir / "elsewhere" / "fixed");
	const fs::path target = dir / "via" / "fixed";
	const struct {
		std::vector<std::string> options;
	} runs[] = {{{"-j", "1"}}, {{"-j", "4", "--previews"}}};
	for (const auto &run : runs) {
		SCOPED_TRACE(testing::PrintToString(run.options));
		fs::remove_all(dir / "one" / "fixed");
		fs::remove(dir / "via");
		fs::create_directory_symlink(dir / "one", dir / "via");
		fs::create_directory_symlink(dir / "elsewhere", dir / "via2");
		std::vector<std::string> args = run.options;
		args.insert(args.end(), {src.string(), target.string()});
		const run_result r =
		    batch(args, with_faults({"FAULT_RENAME_ON=open",
		                             "FAULT_RENAME_FROM=" + (dir / "via2").string(),
		                             "FAULT_RENAME_TO=" + (dir / "via").string()}));
		ASSERT_EQ(fs::read_symlink(dir / "via"), dir / "elsewhere") << "no switch";
		EXPECT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_TRUE(fs::is_empty(dir / "elsewhere" / "fixed"))
		    << "written through the link";
		for (int i = 0; i < folders; ++i)
			EXPECT_EQ(
			    read_file(dir / "one" / "fixed" / ("d" + std::to_string(i)) / "f.cr2"),
			    whole)
			    << i;
	}
}

} // namespace
