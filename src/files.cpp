/*
 * Tells which file a path or an open stream refers to, and opens or removes files, with one set of
 * functions built on Win32 handles and another on POSIX calls. In each build both queries pass
 * through one helper, so a status taken from a path can be compared with one taken from a stream.
 * No state is kept between calls, and a status may be used only after its query returned 0.
 */
#include "files.h"

#ifdef _WIN32

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

int query_handle(HANDLE h, file_status *st)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(h, &info))
		return -1;
	// Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 5
	// give 4294967301.
	st->size = static_cast<std::int64_t>(
	    (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
	st->is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
	// A pipe or console has another handle type, so it does not count as regular.
	st->is_regular = !st->is_directory && GetFileType(h) == FILE_TYPE_DISK;
	st->device = info.dwVolumeSerialNumber;
	st->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
	return 0;
}

} // namespace

int query_path(const path_char *path, file_status *st)
{
	// No access rights are asked for: this reads attributes only, and backup
	// semantics let it open a directory too.
	HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return -1;
	const int rc = query_handle(h, st);
	CloseHandle(h);
	return rc;
}

int query_stream(std::FILE *stream, file_status *st)
{
	// The stream still owns this handle, so it is not closed here.
	const intptr_t h = _get_osfhandle(_fileno(stream));
	if (h == -1)
		return -1;
	return query_handle(reinterpret_cast<HANDLE>(h), st);
}

std::FILE *open_source(const path_char *path)
{
	return _wfopen(path, L"rb");
}

std::FILE *open_target(const path_char *path)
{
	return _wfopen(path, L"wb");
}

int remove_path(const path_char *path)
{
	return _wremove(path) == 0 ? 0 : -1;
}

#else

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void fill(const struct stat &s, file_status *st)
{
	st->size = static_cast<std::int64_t>(s.st_size);
	st->is_directory = S_ISDIR(s.st_mode);
	st->is_regular = S_ISREG(s.st_mode);
	st->device = static_cast<std::uint64_t>(s.st_dev);
	st->inode = static_cast<std::uint64_t>(s.st_ino);
}

} // namespace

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
	struct stat s;
	if (fstat(fileno(stream), &s) != 0)
		return -1;
	fill(s, st);
	return 0;
}

std::FILE *open_source(const path_char *path)
{
	// O_NONBLOCK keeps open() from waiting for a FIFO's writer; reads block again after.
	const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	const int flags = fcntl(fd, F_GETFL);
	std::FILE *stream = nullptr;
	// Clears only O_NONBLOCK and keeps the other flags. Once fdopen succeeds the stream owns fd;
	// until then a failure must close it below.
	if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
		stream = fdopen(fd, "rb");
	if (stream == nullptr)
		close(fd);
	return stream;
}

std::FILE *open_target(const path_char *path)
{
	return std::fopen(path, "wb");
}

int remove_path(const path_char *path)
{
	// Through a symbolic link, the file written is the one it points to.
	char *real = realpath(path, nullptr);
	// unlink would remove a link itself, hence the resolved path; where realpath fails, path is
	// tried as given.
	const int rc = unlink(real != nullptr ? real : path);
	std::free(real);
	return rc == 0 ? 0 : -1;
}

#endif

bool same_file(const file_status &a, const file_status &b)
{
	// Inode numbers repeat across devices: inode 7 on devices 1 and 2 is two files.
	return a.device == b.device && a.inode == b.inode;
}
