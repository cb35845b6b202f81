// Targets told apart by name as a drive that ignores case and the form of accented
// letters compares names: two sources whose names are one there never share a target.
#include <cstdlib>

#include <sys/mount.h>
#include <unistd.h>

#include "names.h"
#include "support_batch.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

TEST(FoldedName, NamesOneOnADriveThatIgnoresCaseFoldToOne)
{
	const struct {
		const char *a;
		const char *b;
		bool same;
	} cases[] = {
	    {"IMG_1.CR2", "img_1.cr2", true},
	    {"DCIM/100CANON/IMG_1.CR2", "dcim/100canon/img_1.cr2", true},
	    {"\xC3\xA9t\xC3\xA9.cr2", "e\xCC\x81te\xCC\x81.cr2", true}, // NFC and NFD "été"
	    {"\xC3\x89T\xC3\x89.CR2", "e\xCC\x81te\xCC\x81.cr2", true}, // "ÉTÉ", NFC
	    {"\xC3\x86r\xC3\xB8", "\xC3\xA6R\xC3\x98", true},           // "Ærø", "æRØ"
	    {"\xE1\xBA\xBE", "e\xCC\x82\xCC\x81", true},                // "Ế", NFD
	    {"\xC3\x9C", "u\xCC\x88", true},                            // "Ü"
	    {"\xCE\xA3", "\xCF\x82", true},                             // "Σ", final "ς"
	    {"\xD0\x96", "\xD0\xB6", true},                             // "Ж", "ж"
	    {"a.cr2", "b.cr2", false},
	    {"\xC3\xA9", "e", false},          // the accent counts
	    {"e\xCC\x81", "e\xCC\x80", false}, // "é" is not "è"
	    {"\xC3\xA9", "\xC3\xA8", false},
	    {"\xFF.cr2", "\xFE.cr2", false}, // bytes that are not UTF-8 stay apart
	    {"\xC3", "\xC3\xA9", false},     // a letter cut short
	    {"\xE1\xBA", "\xE1\xBA\xBE", false},
	    {"IMG_1.CR2", "IMG_1.CR2 ", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.a) + " | " + c.b);
		EXPECT_EQ(folded_name(c.a) == folded_name(c.b), c.same);
		EXPECT_EQ(folded_hash(c.a) == folded_hash(c.b), c.same);
	}
	EXPECT_EQ(folded_name("\xFF"
	                      "A\xC3"),
	          "\xFF"
	          "a\xC3")
	    << "bytes not UTF-8 are kept";
	EXPECT_EQ(folded_name("\xC3\x89"), "e\xCC\x81");
}

// Pairs of names that a drive which ignores case and the form of accents takes for one,
// the first of each in path order.
const std::pair<std::string, std::string> one_name_there[] = {
    {"IMG_1.CR2", "img_1.cr2"},
    {"D/x.cr2", "d/x.cr2"},
    {"e\xCC\x81te\xCC\x81.cr2", "\xC3\xA9t\xC3\xA9.cr2"}, // NFD, NFC
};

class FoldedTargets : public FolderRun {
      protected:
	// Each pair of one_name_there as sources: the first a CR2 behind 100 zeros, the
	// second another behind 200.
	void put_pairs() const
	{
		for (const auto &[first, second] : one_name_there) {
			put(first, concat(repeated(0, 100), whole_cr2));
			put(second, concat(repeated(0, 200), make_cr2(10, 10, 10).data));
		}
	}
	// A dry run, or a run of four workers.
	run_result repair_as(bool dry) const
	{
		return repair(dry ? std::vector<std::string>{"-n"}
		                  : std::vector<std::string>{"-j", "4"});
	}

	// The first of each pair, in path order, is written; the second fails, naming it.
	void expect_second_fails(const run_result &r, const std::string &first,
	                         const std::string &second) const
	{
		const report_rows rows = report();
		EXPECT_NE(rows.at(first).at("outcome"), "failed") << rows.at(first).at("detail");
		EXPECT_EQ(rows.at(second).at("outcome"), "failed");
		const std::string why = "its target is also the target of " + first;
		EXPECT_EQ(rows.at(second).at("detail").rfind(why, 0), 0u)
		    << rows.at(second).at("detail");
		EXPECT_NE(r.out.find("failed    " + second + ": " + why), std::string::npos)
		    << r.out;
	}
};

TEST_F(FoldedTargets, ADriveThatTellsCaseApartKeepsBothNames)
{
	// The scratch folder's file system (ext4, tmpfs) tells IMG_1.CR2 from img_1.cr2:
	// both are targets of their own, in a dry run too.
	put_pairs();
	for (const bool dry : {true, false}) {
		SCOPED_TRACE(dry ? "dry run" : "");
		const run_result r = repair_as(dry);
		EXPECT_EQ(r.status, 0) << r.out;
		const report_rows rows = report();
		for (const auto &[first, second] : one_name_there) {
			EXPECT_NE(rows.at(first).at("outcome"), "failed");
			EXPECT_NE(rows.at(second).at("outcome"), "failed");
			if (!dry) {
				EXPECT_EQ(read_file(dst / first), whole_cr2);
				EXPECT_EQ(read_file(dst / second), make_cr2(10, 10, 10).data);
			}
		}
	}
}

TEST_F(FoldedTargets, APreviewTakesNoNameOfASourceThere)
{
	const bytes cr2 = read_file(fs::path(CR2TRIM_EXAMPLES) / "recup_dir.2" / "f0003.cr2");
	put("p.cr2", cr2);
	put("P.CR2.Preview.JPG", text("a source of that name, but for case"));
	const run_result r = repair({"--previews"});
	EXPECT_EQ(report().at("p.cr2").at("preview"), "saved as p.cr2.preview-2.jpg") << r.out;
	EXPECT_TRUE(fs::exists(dst / "p.cr2.preview-2.jpg"));
	EXPECT_FALSE(fs::exists(dst / "p.cr2.preview.jpg"));
}

// A command's status, as the shell gives it.
int shell(const std::string &command)
{
	return run_shell(command + " >/dev/null 2>&1").status;
}

TEST_F(FoldedTargets, OnARealExfatDrive)
{
	SKIP_UNLESS(geteuid() == 0, "needs root, to mount an exFAT file system");
	SKIP_UNLESS(have_program("mkfs.exfat") && have_program("mount.exfat-fuse") &&
	                have_program("losetup"),
	            "needs mkfs.exfat, mount.exfat-fuse and losetup (Debian: exfatprogs, "
	            "exfat-fuse, mount)");
	if (access("/dev/fuse", R_OK | W_OK) != 0)
		GTEST_SKIP() << "this machine has no /dev/fuse, for an exFAT drive through FUSE";
	const fs::path image = dir / "exfat.img";
	ASSERT_EQ(shell("truncate -s 32M '" + image.string() + "' && mkfs.exfat '" +
	                image.string() + "'"),
	          0);
	const run_result loop = run_shell("losetup -f --show '" + image.string() + "' 2>/dev/null");
	if (loop.status != 0)
		GTEST_SKIP() << "this machine gives no loop device, for an exFAT drive";
	const std::string device = loop.out.substr(0, loop.out.find('\n'));
	fs::create_directories(dst);
	const bool mounted = shell("mount.exfat-fuse '" + device + "' '" + dst.string() + "'") == 0;
	// Detached now, the loop device goes when the drive is unmounted.
	shell("losetup -d " + device);
	if (!mounted)
		GTEST_SKIP() << "an exFAT drive could not be mounted through FUSE here";
	mounts.push_back(dst);
	put_pairs();
	// Two sources whose targets are one name there never share a target, in a dry run
	// (the drive is empty: nothing there to ask) and in a run (which asks the drive).
	for (const bool dry : {true, false}) {
		SCOPED_TRACE(dry ? "dry run" : "");
		const run_result r = repair_as(dry);
		EXPECT_EQ(r.status, 1) << r.out;
		EXPECT_NE(r.out.find("Need attention (3):"), std::string::npos) << r.out;
		for (const auto &[first, second] : one_name_there) {
			SCOPED_TRACE(second);
			expect_second_fails(r, first, second);
		}
	}
	EXPECT_EQ(read_file(dst / "img_1.cr2"), whole_cr2) << "the drive's one file of both names";
}

} // namespace
