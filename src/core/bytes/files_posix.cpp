// The file-system layer on POSIX systems.
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// realpath() fills a buffer of PATH_MAX bytes.
static_assert(written_path_max >= PATH_MAX, "written_file::path is too short");

namespace {

// Device and inode number together identify a file. An inode number takes just the first half of
// id, and the second is zeroed so that two statuses of one file hold equal ids.
void fill(const struct stat &s, file_status *st)
{
	st->size = static_cast<std::int64_t>(s.st_size);
	st->is_directory = S_ISDIR(s.st_mode);
	st->is_regular = S_ISREG(s.st_mode);
	st->is_fifo = S_ISFIFO(s.st_mode);
	st->device = static_cast<std::uint64_t>(s.st_dev);
	st->id[0] = static_cast<std::uint64_t>(s.st_ino);
	st->id[1] = 0;
}

// Takes ownership of fd: it is closed here when fdopen() fails. A negative fd comes back as
// nullptr, so callers can hand over the result of open() unchecked.
std::FILE *stream_of(int fd, const char *mode)
{
	if (fd < 0)
		return nullptr;
	std::FILE *stream = fdopen(fd, mode);
	if (stream == nullptr)
		close(fd);
	return stream;
}

} // namespace

int query_descriptor(int fd, file_status *st)
{
	struct stat s;
	if (fd < 0 || fstat(fd, &s) != 0)
		return -1;
	fill(s, st);
	return 0;
}

int query_at(int dir, const char *name, file_status *st)
{
	struct stat s;
	if (fstatat(dir, name, &s, 0) != 0)
		return -1;
	fill(s, st);
	return 0;
}

int query_path(const path_char *path, file_status *st)
{
	struct stat s;
	if (stat(path, &s) != 0)
		return -1;
	fill(s, st);
	return 0;
}

int query_stream(std::FILE *stream, file_status *st)
{
	return query_descriptor(fileno(stream), st);
}

int query_stdout(file_status *st)
{
	return query_descriptor(STDOUT_FILENO, st);
}

int seek_to(std::FILE *stream, std::int64_t offset)
{
	return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

void open_standard_streams()
{
	// Going upwards matters: once the lower descriptors are open, open() lands on fd itself. With
	// 0 and 2 closed, 0 gets /dev/null for reading, then 2 gets it for writing. Left closed,
	// number 1 could go to a file opened later, which would then receive the program's standard
	// output.
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		// The lowest free descriptor is the closed one.
		const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
		if (null_fd >= 0 && null_fd != fd)
			close(null_fd);
	}
}

std::FILE *open_source(const path_char *path)
{
	// O_NONBLOCK keeps open() from waiting for a FIFO's writer; reads block again after.
	const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	const int flags = fcntl(fd, F_GETFL);
	if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
		close(fd);
		return nullptr;
	}
	return stream_of(fd, "rb");
}

std::FILE *open_target(const path_char *path)
{
	// Without O_TRUNC, opening leaves an existing file's contents in place; empty_target is what
	// cuts them.
	return stream_of(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666), "wb");
}

int empty_target(std::FILE *target)
{
	return ftruncate(fileno(target), 0) == 0 ? 0 : -1;
}

int remember_written(const path_char *path, std::FILE *stream, written_file *w)
{
	w->known = false;
	if (query_stream(stream, &w->st) != 0)
		return -1;
	// Through a symbolic link, the file written is the one it points to.
	if (realpath(path, w->path) == nullptr) {
		const std::size_t n = std::strlen(path);
		if (n >= sizeof w->path)
			return -1;
		std::memcpy(w->path, path, n + 1);
	}
	// Set last, so that remove_written refuses a record that was only partly filled.
	w->known = true;
	return 0;
}

int remove_written(const written_file *w)
{
	struct stat s;
	// lstat() does not follow links, so a symbolic link now standing at this path fails the
	// regular-file test and is left alone.
	if (!w->known || lstat(w->path, &s) != 0 || !S_ISREG(s.st_mode))
		return -1;
	file_status now;
	fill(s, &now);
	if (!same_file(now, w->st))
		return -1;
	return unlink(w->path) == 0 ? 0 : -1;
}
