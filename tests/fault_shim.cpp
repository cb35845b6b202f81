// Loaded with LD_PRELOAD into the built program, this makes the faults of a failing
// disk happen on demand, where a real file system cannot be made to fail:
//   FAULT_READ_AT=N   reads of a read-only stream, and kernel copies, fail with EIO
//                     once they reach byte N of their file;
//   FAULT_GROW=N      stat64 (what stat is with 64-bit file offsets, as the program is
//                     built) reports regular files N bytes longer than they are, as if
//                     the file shrank after its size was taken.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long long setting(const char *name)
{
	const char *v = std::getenv(name);
	return v != nullptr ? std::strtoll(v, nullptr, 10) : -1;
}

template <typename F>
F next(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool read_only(int fd)
{
	const int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

} // namespace

extern "C" {

std::size_t fread(void *buf, std::size_t size, std::size_t count, std::FILE *stream)
{
	static auto real =
	    next<std::size_t (*)(void *, std::size_t, std::size_t, std::FILE *)>("fread");
	const long long fail_at = setting("FAULT_READ_AT");
	if (fail_at < 0 || size == 0 || !read_only(fileno(stream)))
		return real(buf, size, count, stream);
	const long long pos = ftello(stream);
	const long long room = pos < fail_at ? fail_at - pos : 0;
	if (static_cast<unsigned long long>(room) >= size * count)
		return real(buf, size, count, stream);
	const std::size_t got = real(buf, size, static_cast<std::size_t>(room) / size, stream);
	stream->_flags |= _IO_ERR_SEEN; // what a failed read() leaves on a glibc stream
	errno = EIO;
	return got;
}

ssize_t copy_file_range(int in, off64_t *in_pos, int out, off64_t *out_pos, std::size_t len,
                        unsigned flags)
{
	static auto real = next<ssize_t (*)(int, off64_t *, int, off64_t *, std::size_t, unsigned)>(
	    "copy_file_range");
	const long long fail_at = setting("FAULT_READ_AT");
	if (fail_at >= 0) {
		const long long pos = in_pos != nullptr ? *in_pos : lseek(in, 0, SEEK_CUR);
		if (pos >= fail_at) {
			errno = EIO;
			return -1;
		}
		if (static_cast<unsigned long long>(fail_at - pos) < len)
			len = static_cast<std::size_t>(fail_at - pos);
	}
	return real(in, in_pos, out, out_pos, len, flags);
}

int stat64(const char *path, struct stat64 *st)
{
	static auto real = next<int (*)(const char *, struct stat64 *)>("stat64");
	const int rc = real(path, st);
	const long long grow = setting("FAULT_GROW");
	if (rc == 0 && grow > 0 && S_ISREG(st->st_mode))
		st->st_size += grow;
	return rc;
}

} // extern "C"
