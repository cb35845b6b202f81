// The little the driver needs from the file system, for POSIX systems and Windows.
#pragma once

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
using path_char = wchar_t; // paths stay in the system's own UTF-16
#else
using path_char = char;
#endif

struct file_status {
	std::int64_t size;
	bool is_directory;
	bool is_regular;
	std::uint64_t device; // with inode: the file's identity, whatever names it
	std::uint64_t inode;
};

// Fills st for the file that path names, following symbolic links. Returns 0, or -1
// when the file cannot be queried.
int query_path(const path_char *path, file_status *st);

// The same for the file that an open stream reads or writes.
int query_stream(std::FILE *stream, file_status *st);

// True when a and b are one file.
bool same_file(const file_status &a, const file_status &b);

// Opens path for binary reading without waiting for a writer where path names a FIFO.
// Returns the stream, or nullptr.
std::FILE *open_source(const path_char *path);

// Opens path for binary writing, creating it or cutting it to length 0. Returns the
// stream, or nullptr.
std::FILE *open_target(const path_char *path);

// Removes the file that path names, the one a symbolic link points to where path is
// one. Returns 0, or -1.
int remove_path(const path_char *path);
