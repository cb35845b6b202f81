// What the folder program needs from the system beyond the library's file layer:
// temporary targets that are renamed into place when whole, the terminal, and
// interrupts. One header; system_posix.cpp and system_windows.cpp implement it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"

// A target being written, under a name of its own in the target's folder, so that an
// unfinished target never carries a final name.
struct temp_file {
	std::filesystem::path path;
	std::FILE *stream = nullptr; // open for reading and writing
	file_status st{};
	int dir = -1;     // where it is, the folder's handle (POSIX), or -1: by its path
	std::string name; // its name in that folder
};

// Opens the folder rel of the target tree, making what is missing, one component at a
// time from the TARGET folder's own handle, never following a symbolic link (on
// Windows, a junction or another reparse point) inside TARGET; TARGET itself may be
// one. Sets *dir to its handle (-1 on Windows, where the path is used). Returns 0, or
// -1 with errno (ELOOP where a component is a link).
int open_target_folder(const std::filesystem::path &target, const std::filesystem::path &rel,
                       int *dir);

// Closes what open_target_folder gave, where it is a handle.
void close_target_folder(int dir);

// What a folder holds, as the walk takes it.
struct folder_entry {
	std::filesystem::path name;
	bool is_folder = false; // a folder of its own, not a link to one
	bool is_file = false;   // a regular file, or a link to one
	std::int64_t size = 0;  // of a file
	file_status st{};       // of a folder: its identity
};

// Lists the folder rel under root, reached one component at a time from root's own
// handle where the system has them, so that a tree of any depth can be read (a path
// past PATH_MAX is never formed). Returns 0, or -1 with errno.
int list_folder(const std::filesystem::path &root, const std::filesystem::path &rel,
                std::vector<folder_entry> *out);

// Opens the file rel under root for reading, the same way. nullptr with errno where it
// cannot be opened.
std::FILE *open_source_under(const std::filesystem::path &root, const std::filesystem::path &rel);

// Removes the temporary file t names, in its folder.
void remove_temp(const temp_file &t);

// A new name for a temporary file: ".cr2trim-", 16 random hex digits, ".part".
std::filesystem::path temp_name();

// True for the names that temp_name gives. These two, restart_temp and discard_temp
// are the same on every system (temp_files.cpp).
bool is_temp_name(const std::filesystem::path &name);

// Creates a new temporary file in dir (through dir_handle where it is one), named
// before and then as temp_name says (a name before it makes it no leftover of a
// target). Returns 0, or -1 with errno set.
int create_temp(const std::filesystem::path &dir, temp_file *t, const std::string &before = "",
                int dir_handle = -1);

// Empties the temporary file and starts it again from its first byte. Returns 0 or -1.
int restart_temp(temp_file *t);

// Gives the file source's modification time, flushes it to the disk and closes it.
// Returns 0, or -1 with errno set (the stream is closed either way).
int finish_temp(temp_file *t, std::FILE *source);

enum class commit { done, exists, failed };

// Renames the finished temporary file to final, replacing a file there only where
// replace is set; commit::exists where one is there and may not be replaced.
commit commit_temp(const temp_file &t, const std::filesystem::path &final, bool replace);

// Closes the temporary file where it is open and removes it.
void discard_temp(temp_file *t);

// Holds the TARGET folder for this run alone, until the process ends, with no lock
// file left in the user's tree: a lock on the folder's own open handle (flock), on
// Windows a mutex named for the folder's identity. Returns 0, 1 where another run holds it, or -1
// with errno.
int lock_target_folder(const std::filesystem::path &dir);

// True when errno (or the system's own last error) says that the disk is full.
bool out_of_space(int err);

// True when standard error is a terminal, where a progress line may be drawn.
bool stderr_is_terminal();

// Makes SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console) only note themselves, for interrupted() to tell.
void watch_interrupts();

// The interrupt that came, or 0.
int interrupted();

// Ends the process as the interrupt would have ended it without watch_interrupts.
[[noreturn]] void end_as_interrupted(int sig);
