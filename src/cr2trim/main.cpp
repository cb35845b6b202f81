// cr2trim: cuts the leading garbage that data recovery leaves in front of CR2 files.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "files.h"
#include "interrupt.h"
#include "trim.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef CR2TRIM_VERSION
#define CR2TRIM_VERSION "unknown"
#endif

namespace {

constexpr const char *read_failed = "FAILURE: Reading source data failed, check the disk";
constexpr const char *write_failed = "FAILURE: Writing target failed, check free space or the disk";

// Both files of a run, open, with what the run needs to know of them.
struct run_files {
	std::FILE *source;
	std::FILE *target;
	std::int64_t size;
	const written_file *written; // the target, when it may be removed; else nullptr
};

void usage(const path_char *name);
run_files open_files(const path_char *source_path, const path_char *target_path);
std::FILE *open_checked_target(const path_char *path, const file_status &source, file_status *st);
[[noreturn]] void fail(const char *line);
[[noreturn]] void abandon_target(const written_file *written, const char *line);
bool close_target(std::FILE *target);
int finish_output();

} // namespace

int run(int argc, path_char **argv)
{
	open_standard_streams();
	if (argc != 3) {
		// Some systems pass an empty name where the caller gave none.
		usage(argc > 0 && argv[0] != nullptr && argv[0][0] != 0 ? argv[0] : nullptr);
		return 1;
	}
	const run_files files = open_files(argv[1], argv[2]);

	// The one buffer of this single-threaded run, in static storage: reads into it
	// measured a quarter faster than into one from the heap.
	static trim_buffer buffer;
	const std::int64_t offset = find_header_offset(files.source, files.size, &buffer);
	if (offset < 0) {
		static_cast<void>(std::fclose(files.target));
		abandon_target(files.written, read_failed);
	}
	if (offset != 0)
		std::printf("Leading garbage found - Offset %" PRId64 "\n", offset);
	else
		std::printf("No leading garbage found - copying directly\n");

	int copied = copy_tail(files.source, files.target, offset, &buffer);
	if (!close_target(files.target) && copied == copy_done)
		copied = copy_write_failed;
	if (copied != copy_done)
		abandon_target(files.written,
		               copied == copy_read_failed ? read_failed : write_failed);
	release_target();
	static_cast<void>(std::fclose(files.source)); // read-only: nothing left to lose
	if (offset != 0)
		std::printf(
		    "Data changed - now try with dcraw or run the program again on the data\n"
		    "to strip even more garbage.\n");
	return finish_output();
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
// that does not pass. Every check is made on what was opened, except those that must
// come before the opening.
run_files open_files(const path_char *source_path, const path_char *target_path)
{
	file_status source_st;
	if (query_path(source_path, &source_st) != 0)
		fail("FAILURE: Reading source failed, check path or permissions");
	std::FILE *source = source_st.is_directory ? nullptr : open_source(source_path);
	if (source == nullptr || query_stream(source, &source_st) != 0 || source_st.is_directory)
		fail("FAILURE: Open source failed, check path or permissions");

	// Refused by name first, so that a source that cannot be written, given twice,
	// is still called the same file.
	file_status target_st;
	if (query_path(target_path, &target_st) == 0 && same_file(source_st, target_st))
		fail("FAILURE: Source and target are the same file");
	hold_interrupts();
	std::FILE *target = open_checked_target(target_path, source_st, &target_st);
	// Only a regular file is ever emptied or removed; a device or FIFO is written as it
	// is. A target that cannot be remembered cannot be removed either.
	static written_file written;
	const bool regular = target_st.is_regular;
	if (regular && empty_target(target) != 0)
		fail("FAILURE: Open target failed, check path or permissions");
	if (regular)
		static_cast<void>(remember_written(target_path, target, &written));
	guard_target(regular ? &written : nullptr);

	if (source_st.size < 3) {
		release_target();
		fail("FAILURE: Source is too small");
	}
	return {source, target, source_st.size, regular ? &written : nullptr};
}

// Opens the target without emptying it, and refuses it when it is the source, or
// the standard output that the messages go to.
std::FILE *open_checked_target(const path_char *path, const file_status &source, file_status *st)
{
	std::FILE *target = open_target(path);
	if (target == nullptr || query_stream(target, st) != 0)
		fail("FAILURE: Open target failed, check path or permissions");
	if (same_file(source, *st))
		fail("FAILURE: Source and target are the same file");
	file_status out;
	if ((st->is_regular || st->is_fifo) && query_stdout(&out) == 0 && same_file(*st, out))
		fail("FAILURE: Target is the standard output, pick another target");
	return target;
}

void fail(const char *line)
{
	static_cast<void>(std::printf("%s\n", line));
	std::exit(1);
}

// Removes the closed, unfinished target, so that no truncated file is mistaken for a
// repaired one, and fails with line, which says so where the target stays.
void abandon_target(const written_file *written, const char *line)
{
	const bool kept = written != nullptr && remove_written(written) != 0;
	release_target();
	if (kept)
		std::printf("%s; the unfinished target could not be removed\n", line);
	else
		std::printf("%s\n", line);
	std::exit(1);
}

// Closes target, and says whether all of it reached the file: a buffered write can
// succeed and the flush or the close still fail on a full disk.
bool close_target(std::FILE *target)
{
	const bool written = std::fflush(target) == 0 && std::ferror(target) == 0;
	return std::fclose(target) == 0 && written;
}

// The messages are part of the result: the run fails when they could not be written.
int finish_output()
{
	return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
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
