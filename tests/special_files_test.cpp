// Files that are not regular files (FIFOs, sockets, devices), as sources and as targets
// that exist: never opened in a way that waits, named, skipped, and the run goes on.
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support_batch.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

const std::string source_skipped = "not a regular file (a pipe, a socket or a device): skipped";
const std::string target_skipped =
    "its target exists and is not a regular file (a folder, a pipe, a socket or a device): "
    "skipped";

// A CR2 with an embedded JPEG preview, behind 100 bytes of garbage.
bytes cr2_with_preview()
{
	const bytes cr2 = read_file(fs::path(CR2TRIM_EXAMPLES) / "recup_dir.2" / "f0003.cr2");
	return concat(repeated(0, 100), bytes(cr2.begin() + 712, cr2.end()));
}

// A socket bound at path, or false where none can be made there.
bool make_socket(const fs::path &path)
{
	sockaddr_un at{};
	at.sun_family = AF_UNIX;
	if (path.string().size() >= sizeof at.sun_path)
		return false;
	std::memcpy(at.sun_path, path.c_str(), path.string().size() + 1);
	const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
	if (fd >= 0)
		close(fd); // the name stays, as a socket no one listens on
	return bound;
}

bool a_fifo(const fs::path &p)
{
	struct stat st;
	return lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class SpecialFiles : public FolderRun {};

TEST_F(SpecialFiles, SourcesThatAreNoRegularFilesAreNamedAndSkipped)
{
	put("good.cr2", concat(repeated(0, 64), whole_cr2));
	ASSERT_EQ(mkfifo((src / "pipe.cr2").c_str(), 0644), 0);
	// A device, through a link: the walk follows a link to a file.
	fs::create_symlink("/dev/null", src / "device.cr2");
	std::vector<std::string> special = {"device.cr2", "pipe.cr2"};
	if (make_socket(src / "socket.cr2"))
		special.push_back("socket.cr2");
	for (const bool previews : {false, true}) {
		SCOPED_TRACE(previews ? "--previews" : "");
		fs::remove_all(dst);
		const run_result r = repair(previews ? std::vector<std::string>{"--previews"}
		                                     : std::vector<std::string>{});
		EXPECT_EQ(r.status, 1) << r.out << r.err;
		EXPECT_EQ(read_file(dst / "good.cr2"), whole_cr2) << "the run did not go on";
		const report_rows rows = report();
		EXPECT_NE(r.out.find("Need attention (" + std::to_string(special.size()) + "):"),
		          std::string::npos)
		    << r.out;
		for (const std::string &name : special) {
			SCOPED_TRACE(name);
			ASSERT_EQ(rows.count(name), 1u) << "not in the report";
			EXPECT_EQ(rows.at(name).at("outcome"), "failed");
			EXPECT_EQ(rows.at(name).at("detail"), source_skipped);
			const std::string line = "failed    " + name + ": ";
			EXPECT_NE(r.out.find(line + source_skipped), std::string::npos) << r.out;
			EXPECT_FALSE(fs::exists(fs::symlink_status(dst / name)));
		}
	}
}

TEST_F(SpecialFiles, ASourceSwitchedForAFifoAfterTheWalkIsNotWaitedFor)
{
	put("a.cr2", concat(repeated(0, 64), whole_cr2));
	put("b.cr2", concat(repeated(0, 64), whole_cr2));
	put("c.cr2", concat(repeated(0, 64), whole_cr2));
	ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
	// The walk saw b.cr2 a file; by the first write, it is a FIFO that no one writes.
	const run_result r =
	    repair({"-j", "1"}, with_faults({"FAULT_RENAME_ON=open",
	                                     "FAULT_RENAME_FROM=" + (dir / "pipe").string(),
	                                     "FAULT_RENAME_TO=" + (src / "b.cr2").string()}));
	ASSERT_TRUE(a_fifo(src / "b.cr2")) << "the switch did not happen";
	EXPECT_EQ(r.status, 1) << r.out << r.err;
	const report_rows rows = report();
	EXPECT_EQ(rows.at("b.cr2").at("outcome"), "failed");
	EXPECT_EQ(rows.at("b.cr2").at("detail"), source_skipped);
	EXPECT_EQ(read_file(dst / "a.cr2"), whole_cr2);
	EXPECT_EQ(read_file(dst / "c.cr2"), whole_cr2);
}

TEST_F(SpecialFiles, TargetsThereThatAreNoRegularFilesAreLeftAlone)
{
	const bytes cr2 = cr2_with_preview();
	put("a.cr2", cr2);
	put("b.cr2", cr2);
	put("c.cr2", cr2);
	const struct {
		std::vector<std::string> options;
	} runs[] = {{{}},
	            {{"--previews"}},
	            {{"--overwrite"}},
	            {{"--previews", "--overwrite"}},
	            {{"-n", "--previews"}}};
	for (const auto &run : runs) {
		SCOPED_TRACE(testing::PrintToString(run.options));
		fs::remove_all(dst);
		fs::create_directories(dst / "c.cr2");
		ASSERT_EQ(mkfifo((dst / "a.cr2").c_str(), 0644), 0);
		const run_result r = repair(run.options);
		EXPECT_EQ(r.status, 1) << r.out << r.err;
		const report_rows rows = report();
		for (const char *name : {"a.cr2", "c.cr2"}) {
			EXPECT_EQ(rows.at(name).at("outcome"), "failed") << name;
			EXPECT_EQ(rows.at(name).at("detail"), target_skipped) << name;
			EXPECT_NE(r.out.find(std::string("failed    ") + name + ": "),
			          std::string::npos)
			    << r.out;
		}
		EXPECT_TRUE(a_fifo(dst / "a.cr2"));
		EXPECT_TRUE(fs::is_directory(dst / "c.cr2"));
		EXPECT_NE(rows.at("b.cr2").at("outcome"), "failed");
	}
}

} // namespace
