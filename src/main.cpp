// cr2trim: cuts the leading garbage that data recovery leaves in front of CR2 files.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "files.h"
#include "trim.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef CR2TRIM_VERSION
#define CR2TRIM_VERSION "unknown"
#endif

namespace {

constexpr const char *read_failed = "FAILURE: Reading source data failed, check the disk\n";
constexpr const char *write_failed =
    "FAILURE: Writing target failed, check free space or the disk\n";

// Both files of a run, open, with what the run needs to know of them.
struct run_files {
	std::FILE *source;
	std::FILE *target;
	std::int64_t size;
	bool removable; // the target is a regular file, which may be removed on failure
};

void usage(const path_char *name);
run_files open_files(const path_char *source_path, const path_char *target_path);
[[noreturn]] void fail(const char *line);
[[noreturn]] void abandon_target(const path_char *path, bool removable, const char *line);
bool close_target(std::FILE *target);

} // namespace

int run(int argc, path_char **argv)
{
	if (argc != 3) {
		// Some systems pass an empty name where the caller gave none.
		usage(argc > 0 && argv[0] != nullptr && argv[0][0] != 0 ? argv[0] : nullptr);
		return 1;
	}
	const path_char *target_path = argv[2];
	const run_files files = open_files(argv[1], target_path);

	const std::int64_t offset = find_header_offset(files.source, files.size);
	if (offset < 0) {
		static_cast<void>(std::fclose(files.target));
		abandon_target(target_path, files.removable, read_failed);
	}
	if (offset != 0)
		std::printf("Leading garbage found - Offset %" PRId64 "\n", offset);
	else
		std::printf("No leading garbage found - copying directly\n");

	int copied = copy_tail(files.source, files.target, offset);
	if (!close_target(files.target) && copied == copy_done)
		copied = copy_write_failed;
	if (copied != copy_done)
		abandon_target(target_path, files.removable,
		               copied == copy_read_failed ? read_failed : write_failed);
	static_cast<void>(std::fclose(files.source)); // read-only: nothing left to lose
	if (offset != 0)
		std::printf(
		    "Data changed - now try with dcraw or run the program again on the data\n"
		    "to strip even more garbage.\n");
	return 0;
}

namespace {

void usage(const path_char *name)
{
	std::printf("Strip garbage in recovered CR2 files - cr2trim " CR2TRIM_VERSION "\n");
	std::printf("THIS PROGRAM TRIES TO REPAIR DATA BUT IT MAY FAIL. USE AT YOUR OWN RISK\n");
	std::printf("\n");
#ifdef _WIN32
	// Shown in the console's own code page; what it cannot show becomes '?'.
	char shown[MAX_PATH * 4] = "cr2trim";
	if (name != nullptr && WideCharToMultiByte(GetConsoleOutputCP(), 0, name, -1, shown,
	                                           sizeof shown, nullptr, nullptr) == 0)
		std::snprintf(shown, sizeof shown, "cr2trim");
	std::printf("Usage: %s input.cr2 output.cr2\n", shown);
#else
	std::printf("Usage: %s input.cr2 output.cr2\n", name != nullptr ? name : "cr2trim");
#endif
}

// Checks the source and opens both files, in this order, failing at the first check
// that does not pass.
run_files open_files(const path_char *source_path, const path_char *target_path)
{
	file_status source_st;
	if (query_path(source_path, &source_st) != 0)
		fail("FAILURE: Reading source failed, check path or permissions\n");
	file_status opened;
	std::FILE *source = source_st.is_directory ? nullptr : open_source(source_path);
	if (source == nullptr || query_stream(source, &opened) != 0 || opened.is_directory)
		fail("FAILURE: Open source failed, check path or permissions\n");

	// Opening the target empties it, so it must not be the source under another name.
	file_status target_st;
	if (query_path(target_path, &target_st) == 0 && same_file(opened, target_st))
		fail("FAILURE: Source and target are the same file\n");
	std::FILE *target = open_target(target_path);
	if (target == nullptr)
		fail("FAILURE: Open target failed, check path or permissions\n");
	// Only a regular file is ever removed; a device or FIFO is left as it is.
	const bool removable = query_stream(target, &target_st) == 0 && target_st.is_regular;

	if (source_st.size < 3)
		fail("FAILURE: Source is too small\n");
	return {source, target, source_st.size, removable};
}

void fail(const char *line)
{
	static_cast<void>(std::fputs(line, stdout));
	std::exit(1);
}

// Removes the closed, unfinished target, so that no truncated file is mistaken for a
// repaired one, and fails with line.
void abandon_target(const path_char *path, bool removable, const char *line)
{
	if (removable)
		remove_path(path);
	fail(line);
}

// Closes target, and says whether all of it reached the file: a buffered write can
// succeed and the flush or the close still fail on a full disk.
bool close_target(std::FILE *target)
{
	const bool written = std::fflush(target) == 0 && std::ferror(target) == 0;
	return std::fclose(target) == 0 && written;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv)
{
	return run(argc, argv);
}
#else
int main(int argc, char **argv)
{
	return run(argc, argv);
}
#endif
