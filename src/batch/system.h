// What the folder program needs from the system beyond the library's file layer:
// temporary targets that are renamed into place when whole, the terminal, and
// interrupts. One header; system_posix.cpp and system_windows.cpp implement it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

// A folder as the system layer reaches what lies in it: through its open handle, by
// its path where the system has no folder handles (Windows), or not at all (it could
// not be opened; errno said why). Closes its handle when it goes.
class folder_handle {
      public:
	folder_handle() = default; // none
	// Takes over the handle fd, where it is one (-1: none).
	explicit folder_handle(int fd) : fd_(fd) {}
	// One reached by its path (where is_open and is_none are both false).
	static folder_handle by_path()
	{
		folder_handle f;
		f.by_path_ = true;
		return f;
	}
	folder_handle(folder_handle &&o) noexcept
	    : fd_(std::exchange(o.fd_, -1)), by_path_(std::exchange(o.by_path_, false))
	{
	}
	folder_handle &operator=(folder_handle &&o) noexcept
	{
		folder_handle taken(std::move(o));
		std::swap(fd_, taken.fd_);
		std::swap(by_path_, taken.by_path_);
		return *this;
	}
	folder_handle(const folder_handle &) = delete;
	folder_handle &operator=(const folder_handle &) = delete;
	~folder_handle();

	bool is_open() const { return fd_ >= 0; }
	bool is_none() const { return fd_ < 0 && !by_path_; }
	// The open handle (POSIX), or -1.
	int handle() const { return fd_; }

      private:
	int fd_ = -1;
	bool by_path_ = false;
};

// A source file open for reading: by its handle, with a stream over it only where one
// is asked for (source_stream), so that a small file costs an open, a stat and a read.
struct source_handle {
	int fd = -1;                 // POSIX
	std::FILE *stream = nullptr; // Windows always; POSIX once asked for
	file_status st{};
	std::int64_t modified = 0; // the time its data last changed, in the system's units
	void *mapped = nullptr;    // all of it, where map_source mapped it
};

// What open_source_in returns for a file that is not a regular file: a FIFO, a socket,
// a device or a folder, which is never read.
constexpr int not_regular = -2;

// Opens the file name in the folder dir (from open_source_folder; by path, at / name,
// where it is not open) and queries it, without waiting where it is a FIFO or a device.
// Returns 0, not_regular (and nothing is open), or -1 with errno.
int open_source_in(const folder_handle &dir, const std::filesystem::path &at,
                   const std::filesystem::path &name, source_handle *s);

// Reads the first n bytes of s into buf, all of them. Returns 0, or -1 with errno (EIO
// where the file ends first).
int read_source(source_handle *s, unsigned char *buf, std::size_t n);

// The stream over s, made where there is none (buffered by nobody: every read goes to
// the caller's own buffer). nullptr with errno where it cannot be made.
std::FILE *source_stream(source_handle *s);

// Unmaps what map_source mapped, where it did, and closes s.
void close_source(source_handle *s);

// Maps all of s for reading, where it is a regular file that can be mapped (never on
// Windows, nor in a 32-bit build, where a large file would not fit): its bytes, or
// nullptr. A page that cannot be read (a bad sector on the card, a file that shrank
// since) reads as zeros once guard_mappings is in place, and mapping_failed says so.
const unsigned char *map_source(source_handle *s);

// Gives back the pages of s's mapping from offset from up to offset to (both rounded
// to whole pages within them): they leave the process's memory, and a read of them
// later reads them again from the file. Nothing where s is not mapped.
void drop_mapped(source_handle *s, std::int64_t from, std::int64_t to);

// From here, a fault in reading a mapping of this thread's own (SIGBUS) fails that read
// and not the run.
void guard_mappings();

// True where a read of this thread's mapping failed since the last call.
bool mapping_failed();

// Opens the folder rel under root for reading, one component at a time and following
// no link, as list_folder does: open, or none with errno (on Windows reached by path).
folder_handle open_source_folder(const std::filesystem::path &root,
                                 const std::filesystem::path &rel);

// A target being written, under a name of its own in the target's folder or, where the
// system can make one, under no name at all until it is whole (O_TMPFILE), so that an
// unfinished target never carries a final name.
struct temp_file {
	std::filesystem::path path;  // a named one's path, for the interrupt's clean-up
	std::FILE *stream = nullptr; // Windows always; POSIX once asked for (temp_stream)
	int fd = -1;                 // POSIX
	file_status st{};
	// The folder it is in, shared with the other files there; where it is not open
	// (or there is none), the file is reached by its path.
	std::shared_ptr<const folder_handle> in;
	std::string name; // its name in that folder; empty while it has none

	// Unless it was committed, a temporary file is closed and removed when it goes.
	temp_file() = default;
	temp_file(temp_file &&o) noexcept;
	temp_file &operator=(temp_file &&o) noexcept;
	temp_file(const temp_file &) = delete;
	temp_file &operator=(const temp_file &) = delete;
	~temp_file();
};

// Opens the TARGET folder itself, once for the run, following a link there (the user
// named it): every folder beneath it is reached from what this gives, so that TARGET
// switched for another folder or a link while the run works changes nothing. Sets *at
// to the path to reach it by where the system has no folder handles. Returns it open
// (on Windows reached by path: a handle held until the process ends keeps the folder
// from being renamed or removed, and *at is its final path), or none with errno.
folder_handle open_target_root(const std::filesystem::path &target, std::filesystem::path *at);

// Whether the file system of the folder root (what open_target_root gave) takes names
// that differ only in case for one, as FAT, exFAT, NTFS and APFS do: asked of a name
// already in it, else (with may_write) of a temporary file made and removed there.
// True where it cannot be told (no folder yet, nothing to ask), and on Windows.
bool folds_names(const folder_handle &root, bool may_write);

// Opens the folder rel of the target tree, with make making what is missing, one
// component at a time from root (what open_target_root gave; at, its path), never
// following a symbolic link (on Windows, a junction or another reparse point) inside
// TARGET. Returns it open (on Windows reached by path), or none with errno (ELOOP
// where a component is a link, ENOENT where one is missing).
folder_handle open_target_folder(const folder_handle &root, const std::filesystem::path &at,
                                 const std::filesystem::path &rel, bool make);

// Fills st for the file name in the folder dir (by path, at / name, where dir is not
// open), following a link. Returns 0, or -1 with errno.
int query_in(const folder_handle &dir, const std::filesystem::path &at,
             const std::filesystem::path &name, file_status *st);

// What a folder holds, as the walk takes it.
struct folder_entry {
	std::filesystem::path name;
	bool is_folder = false;  // a folder of its own, not a link to one
	bool is_file = false;    // a regular file, or a link to one
	bool is_special = false; // a FIFO, a socket or a device, or a link to one
	std::int64_t size = 0;   // of a file
	file_status st{};        // of a folder: its identity
};

// Lists the folder rel under root, reached one component at a time from root's own
// handle where the system has them, so that a tree of any depth can be read (a path
// past PATH_MAX is never formed). Returns 0, or -1 with errno.
int list_folder(const std::filesystem::path &root, const std::filesystem::path &rel,
                std::vector<folder_entry> *out);

// Lists the folder dir of the target tree (from open_target_folder; on Windows its
// path, at, is used). Returns 0, or -1 with errno.
int list_folder_in(const folder_handle &dir, const std::filesystem::path &at,
                   std::vector<folder_entry> *out);

// Removes the file name in the folder dir of the target tree, as list_folder_in reaches
// it. Returns 0, or -1.
int remove_in(const folder_handle &dir, const std::filesystem::path &at,
              const std::filesystem::path &name);

// Removes the temporary file t names, in its folder, where it has a name.
void remove_temp(const temp_file &t);

// A new name for a temporary file: ".cr2trim-", 16 random hex digits, ".part".
std::filesystem::path temp_name();

// True for the names that temp_name gives. This, discard_temp and temp_file's moves
// and end are the same on every system (temp_files.cpp).
bool is_temp_name(const std::filesystem::path &name);

// Creates a new temporary file in the folder at dir (through in, which t keeps, where it
// is open): one with no name where the system can link it into place later, else one
// named before and then as temp_name says (a name before it makes it no leftover of a
// target). Returns 0, or -1 with errno set.
int create_temp(const std::filesystem::path &dir, temp_file *t, const std::string &before = "",
                std::shared_ptr<const folder_handle> in = nullptr);

// Writes n bytes at the temporary file's current end. Returns 0, or -1 with errno.
int write_temp(temp_file *t, const unsigned char *data, std::size_t n);

// The stream over t, made where there is none, for reading and writing. nullptr with
// errno where it cannot be made.
std::FILE *temp_stream(temp_file *t);

// Gives the temporary file a source's modification time (source_handle::modified),
// where one is given, and makes sure that what was written through its stream reached
// the system. The file stays open. Returns 0, or -1 with errno set.
int finish_temp(temp_file *t, std::optional<std::int64_t> modified);

// Starts writing t to the disk, without waiting for it, so that the flush of its batch
// finds less left to write (Linux; nothing elsewhere).
void start_writeback(const temp_file &t);

// Makes the n finished temporary files durable: one flush of their file system where
// the system has it (syncfs), and where that fails, or where there is none, a flush of
// each file (fsync, FlushFileBuffers), so that only the files that fail are lost.
// Sets errs[i] to 0, or to the error of file i. True where each of their file systems
// was flushed whole, all that was written to it before included.
bool flush_temps(temp_file *const *t, std::size_t n, int *errs);

// Makes room for n more open files at once, while the process has one thread: a
// table of open files grown later, with the workers running, costs each growth tens
// of milliseconds (POSIX; nothing on Windows).
void reserve_handles(std::size_t n);

// How many finished targets each of jobs workers may hold open for one flush: a few
// hundred, within the open-file limit; 1 where each file is flushed on its own.
std::size_t files_one_flush_holds(unsigned jobs);

// Makes the names given by the commits in dir's file system durable (dir an open
// folder, or a folder's path). Returns 0, or -1 with errno.
int flush_names(const folder_handle &dir);
int flush_names(const std::filesystem::path &dir);

enum class commit { done, exists, failed };

// Puts the finished temporary file in place as final, replacing a file there only
// where replace is set; commit::exists where one is there and may not be replaced.
commit commit_temp(temp_file *t, const std::filesystem::path &final, bool replace);

// Closes the temporary file. Returns 0, or -1 with errno (a late write error).
int close_temp(temp_file *t);

// Closes the temporary file where it is open and removes it where it has a name: what
// becomes of one that goes uncommitted.
void discard_temp(temp_file *t);

// Removes final, which commit_temp put in place from t, where it still names t's file.
void uncommit_temp(const temp_file &t, const std::filesystem::path &final);

// Holds the TARGET folder for this run alone, until the process ends, with no lock
// file left in the user's tree: a lock on root, the folder open_target_root gave (flock),
// on Windows a mutex named for the identity of the folder at. Returns 0, 1 where
// another run holds it, or -1 with errno.
int lock_target_folder(const folder_handle &root, const std::filesystem::path &at);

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
