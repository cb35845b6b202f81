// Loaded with LD_PRELOAD into the built program, this makes the faults of a failing
// disk, the races of a busy system and interrupts happen on demand, at the moment
// chosen, where a real system cannot be made to:
//   FAULT_READ_AT=N       reads of a read-only stream, and kernel copies, fail with EIO
//                         once they reach byte N of their file;
//   FAULT_SIGNAL_AT=N     once a read or a kernel copy reaches byte N of its source,
//   FAULT_SIGNAL=S        the process gets signal S (once), and the thread that read
//   FAULT_SIGNAL_PAUSE_MS=T  then waits T ms, as if it were still at work;
//   FAULT_READ_DELAY_MS=T every read of a read-only stream first waits T ms;
//   FAULT_GROW_STAT=N     stat of a regular file, or fstat of a regular file open for
//   FAULT_GROW_FSTAT=N    reading, reports it N bytes longer than it is (as if it shrank
//                         after its size was taken);
//   FAULT_KERNEL=zero     the kernel copy returns 0 at once, as some kernels do for
//                         /proc and /sys files;
//   FAULT_KERNEL_EXDEV_AT=N  the kernel copy stops at byte N of its source and then
//                         refuses with EXDEV, while reads still work;
//   FAULT_CLOSE_FAILS=1   closing a stream open for writing closes it, then reports EIO,
//                         as NFS or FUSE can report a late write error;
//   FAULT_RENAME_FROM=A   just before the first open for writing (FAULT_RENAME_ON=open)
//   FAULT_RENAME_TO=B     or the first lstat (FAULT_RENAME_ON=lstat), A is renamed to B:
//   FAULT_RENAME_ON=W     a name switched under the program at the worst moment.
// The program is built with 64-bit file offsets, so stat and the like are the *64
// functions.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

bool setting_is(const char *name, const char *value)
{
	const char *v = std::getenv(name);
	return v != nullptr && std::strcmp(v, value) == 0;
}

template <typename F>
F next(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int access_mode(int fd)
{
	const int flags = fcntl(fd, F_GETFL);
	return flags >= 0 ? flags & O_ACCMODE : -1;
}

// Sends FAULT_SIGNAL the first time a source reaches byte FAULT_SIGNAL_AT.
void signal_at(long long pos, unsigned long long len)
{
	static bool sent = false;
	const long long at = setting("FAULT_SIGNAL_AT");
	if (sent || at < 0 ||
	    static_cast<unsigned long long>(pos) + len <= static_cast<unsigned long long>(at))
		return;
	sent = true;
	kill(getpid(), static_cast<int>(setting("FAULT_SIGNAL")));
	const long long pause = setting("FAULT_SIGNAL_PAUSE_MS");
	if (pause > 0)
		usleep(static_cast<useconds_t>(pause * 1000));
}

// Does the rename of FAULT_RENAME_* once, at the moment named when.
void rename_on(const char *when)
{
	static bool done = false;
	if (done || !setting_is("FAULT_RENAME_ON", when))
		return;
	done = true;
	const char *from = std::getenv("FAULT_RENAME_FROM");
	const char *to = std::getenv("FAULT_RENAME_TO");
	if (from != nullptr && to != nullptr)
		std::rename(from, to);
}

void grow(const char *name, struct stat64 *st)
{
	const long long by = setting(name);
	if (by > 0 && S_ISREG(st->st_mode))
		st->st_size += by;
}

} // namespace

extern "C" {

std::size_t fread(void *buf, std::size_t size, std::size_t count, std::FILE *stream)
{
	static auto real =
	    next<std::size_t (*)(void *, std::size_t, std::size_t, std::FILE *)>("fread");
	if (size == 0 || access_mode(fileno(stream)) != O_RDONLY)
		return real(buf, size, count, stream);
	const long long pos = ftello(stream);
	const long long delay = setting("FAULT_READ_DELAY_MS");
	if (delay > 0)
		usleep(static_cast<useconds_t>(delay * 1000));
	signal_at(pos, size * count);
	const long long fail_at = setting("FAULT_READ_AT");
	const long long room = pos < fail_at ? fail_at - pos : 0;
	if (fail_at < 0 || static_cast<unsigned long long>(room) >= size * count)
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
	const long long pos = in_pos != nullptr ? *in_pos : lseek(in, 0, SEEK_CUR);
	signal_at(pos, len);
	if (setting_is("FAULT_KERNEL", "zero"))
		return 0;
	for (const char *name : {"FAULT_READ_AT", "FAULT_KERNEL_EXDEV_AT"}) {
		const long long stop = setting(name);
		if (stop < 0)
			continue;
		if (pos >= stop) {
			errno = std::strcmp(name, "FAULT_READ_AT") == 0 ? EIO : EXDEV;
			return -1;
		}
		if (static_cast<unsigned long long>(stop - pos) < len)
			len = static_cast<std::size_t>(stop - pos);
	}
	return real(in, in_pos, out, out_pos, len, flags);
}

int stat64(const char *path, struct stat64 *st)
{
	static auto real = next<int (*)(const char *, struct stat64 *)>("stat64");
	const int rc = real(path, st);
	if (rc == 0)
		grow("FAULT_GROW_STAT", st);
	return rc;
}

int fstat64(int fd, struct stat64 *st)
{
	static auto real = next<int (*)(int, struct stat64 *)>("fstat64");
	const int rc = real(fd, st);
	if (rc == 0 && access_mode(fd) == O_RDONLY)
		grow("FAULT_GROW_FSTAT", st);
	return rc;
}

int lstat64(const char *path, struct stat64 *st)
{
	static auto real = next<int (*)(const char *, struct stat64 *)>("lstat64");
	rename_on("lstat");
	return real(path, st);
}

int open64(const char *path, int flags, ...)
{
	static auto real = next<int (*)(const char *, int, ...)>("open64");
	mode_t mode = 0;
	if ((flags & O_CREAT) != 0) {
		va_list ap;
		va_start(ap, flags);
		mode = static_cast<mode_t>(
		    va_arg(ap, int)); // NOLINT(clang-analyzer-valist.Uninitialized)
		va_end(ap);
	}
	if ((flags & O_ACCMODE) != O_RDONLY)
		rename_on("open");
	return real(path, flags, mode);
}

int fclose(std::FILE *stream)
{
	static auto real = next<int (*)(std::FILE *)>("fclose");
	const bool writing = access_mode(fileno(stream)) == O_WRONLY;
	const int rc = real(stream);
	if (rc == 0 && writing && setting("FAULT_CLOSE_FAILS") == 1) {
		errno = EIO;
		return EOF;
	}
	return rc;
}

} // extern "C"
