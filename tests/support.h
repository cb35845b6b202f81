// Helpers the tests share: scratch folders, whole-file I/O and running the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using bytes = std::vector<unsigned char>;

// True when CI is set: then a missing tool or sample fails a test instead of skipping.
bool under_ci();

// Skips the test, or fails it under CI, saying why.
#define SKIP_UNLESS(cond, why)                                                                     \
	do {                                                                                       \
		if (!(cond)) {                                                                     \
			if (under_ci())                                                            \
				FAIL() << "required under CI: " << (why);                          \
			GTEST_SKIP() << (why);                                                     \
		}                                                                                  \
	} while (0)

bytes text(const std::string &s);
// A literal's bytes, zero bytes inside it included, without its terminating zero.
template <std::size_t N>
bytes text(const char (&s)[N])
{
	return bytes(s, s + N - 1);
}
bytes concat(const bytes &a, const bytes &b);
bytes repeated(unsigned char byte, std::size_t n);
bytes random_bytes(std::size_t n, std::uint32_t seed);

// data with every marker in it broken (its '*' made a zero byte).
bytes without_marker(bytes data);
// data with the marker written at at, as far as it fits.
bytes with_marker_at(bytes data, std::size_t at);

// A real file stream (tmpfile) holding data, positioned at its start, or nullptr.
std::FILE *stream_of(const bytes &data);
// Everything a stream holds, read from its start.
bytes contents(std::FILE *stream);

void write_file(const std::filesystem::path &path, const bytes &data);
bytes read_file(const std::filesystem::path &path);

// A fresh folder for one test, removed with everything in it afterwards.
class ScratchTest : public ::testing::Test {
      protected:
	void SetUp() override;
	void TearDown() override;
	// A second fresh folder, mode 0755, that user nobody can reach: all its parents are
	// open to others, which dir's need not be (TMPDIR, or a 0700 home). Removed
	// afterwards too. Empty where no such folder can be made.
	std::filesystem::path open_to_all();
	std::filesystem::path dir;
	std::vector<std::filesystem::path> more_dirs;
};

struct run_result {
	int status; // exit status, or -1 when the program did not exit normally
	std::string out;
	std::string err;
	int signal = 0;    // the signal that ended it, if one did
	long peak_kib = 0; // its peak resident set, in KiB (POSIX)
};

struct run_options {
	bool with_name = true;        // false: the argument vector is empty, not even a name
	bool drop_root = false;       // run as nobody when the tests run as root
	long long size_limit = -1;    // a file size limit (RLIMIT_FSIZE) in bytes
	std::vector<std::string> env; // NAME=VALUE entries added to the environment
	std::string cwd;              // the folder to run in, when not empty
	std::string program;          // the program to run, when not the built one
	std::string stdout_path;      // a file for standard output instead of a pipe
	std::vector<int> closed;      // standard descriptors (0, 1, 2) to close
};

// Options that load the fault shim into the program, with its settings.
run_options with_faults(std::vector<std::string> settings);

// Runs the built program with args after the invocation name. Standard input is
// /dev/null.
run_result run_cr2trim(const std::vector<std::string> &args, const run_options &opts = {});

// The folder of the real sample files, empty when it is absent.
std::filesystem::path samples_dir();

// Runs a shell command, returning its exit status and standard output.
run_result run_shell(const std::string &command);

// True when a program is found on PATH.
bool have_program(const std::string &name);

// glibc cookie streams that fail at a chosen byte offset. A reader delivers data and
// fails every read at fail_at or beyond; a writer appends to data and fails the write
// that would reach beyond fail_at.
struct fault_stream {
	bytes data;
	std::size_t pos;
	std::size_t fail_at;
};
std::FILE *open_failing_reader(fault_stream *s);
std::FILE *open_failing_writer(fault_stream *s);

// Reads RFC 4180 CSV: quoted fields may hold commas, quotes and line ends.
std::vector<std::vector<std::string>> parse_csv(const std::string &text);

// A report as a map from the source's path under the source folder to its fields.
using report_rows = std::map<std::string, std::map<std::string, std::string>>;
report_rows read_report(const std::filesystem::path &path, const std::filesystem::path &source);
