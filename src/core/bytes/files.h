// What the programs need from the file system: status and identity, opening, emptying
// and removing. One header; files_posix.cpp and files_windows.cpp implement it, and the
// build picks one.
#pragma once

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
using path_char = wchar_t; // paths stay in the system's own UTF-16
constexpr std::size_t written_path_max = 32768;
#else
using path_char = char;
constexpr std::size_t written_path_max = 4096;
#endif

struct file_status {
	std::int64_t size;
	bool is_directory;
	bool is_regular;
	bool is_fifo; // a FIFO or a pipe
	// The file's identity, whatever names it: device and inode on POSIX systems, the
	// volume and the 128-bit file id on Windows.
	std::uint64_t device;
	std::uint64_t id[2];
};

// Fills st for the file that path names, following symbolic links. Returns 0, or -1
// when the file cannot be queried.
int query_path(const path_char *path, file_status *st);

// The same for the file that an open stream reads or writes.
int query_stream(std::FILE *stream, file_status *st);

#ifndef _WIN32
// The same for the file that the descriptor fd has open, and for the file name in the
// folder that the descriptor dir has open (a link followed).
int query_descriptor(int fd, file_status *st);
int query_at(int dir, const char *name, file_status *st);
#endif

// The same for the file that standard output writes.
int query_stdout(file_status *st);

// True when a and b are one file.
inline bool same_file(const file_status &a, const file_status &b)
{
	return a.device == b.device && a.id[0] == b.id[0] && a.id[1] == b.id[1];
}

// Sets stream to offset bytes from its start, with 64-bit offsets on every system.
// Returns 0, or -1.
int seek_to(std::FILE *stream, std::int64_t offset);

// Opens any of the standard descriptors 0, 1 and 2 that is closed on /dev/null, so
// that no file opened later takes its place and receives what is meant for it.
void open_standard_streams();

// Opens path for binary reading without waiting for a writer where path names a FIFO.
// Returns the stream, or nullptr.
std::FILE *open_source(const path_char *path);

// Opens path for binary writing, creating it where it is missing but not emptying
// it: the caller first makes sure that it is the file meant. Returns the stream, or
// nullptr.
std::FILE *open_target(const path_char *path);

// Cuts the regular file that target writes to length 0. Returns 0, or -1.
int empty_target(std::FILE *target);

// A file being written, remembered while it is open so that it can be removed later,
// and only while its name still names it.
struct written_file {
	bool known;
	file_status st;
	// Where it is removed: on POSIX systems the name with every symbolic link resolved
	// when it was opened, so that a link switched since then changes nothing.
	path_char path[written_path_max];
};

// Remembers the file that stream writes, opened by path. Returns 0, or -1 (w is then
// not known and can never be removed).
int remember_written(const path_char *path, std::FILE *stream, written_file *w);

// Removes w's file if its name still names that file. Returns 0 when it is removed,
// -1 when not. On POSIX systems it makes only async-signal-safe calls.
int remove_written(const written_file *w);
