// Loaded with LD_PRELOAD into the built program, this makes the faults of a failing
// disk, the races of a busy system and interrupts happen on demand, at the moment
// chosen, where a real system cannot be made to:
//   FAULT_READ_AT=N       reads of a read-only stream, and kernel copies, fail with EIO
//                         once they reach byte N of their file;
//   FAULT_SIGNAL_AT=N     once a read or a kernel copy reaches byte N of its source,
//   FAULT_SIGNAL=S        the process gets signal S (once), and the thread that read
//   FAULT_SIGNAL_PAUSE_MS=T  then waits T ms, as if it were still at work;
//   FAULT_SIGNAL_DELAY_MS=T  waits T ms before it sends the signal;
//   FAULT_READ_DELAY_MS=T every read of a read-only stream first waits T ms;
//   FAULT_GROW_STAT=N     stat of a regular file, or fstat of a regular file open for
//   FAULT_GROW_FSTAT=N    reading, reports it N bytes longer than it is (as if it shrank
//                         after its size was taken);
//   FAULT_KERNEL=zero     the kernel copy returns 0 at once, as some kernels do for
//                         /proc and /sys files;
//   FAULT_KERNEL_EXDEV_AT=N  the kernel copy stops at byte N of its source and then
//                         refuses with EXDEV, while reads still work;
//   FAULT_CLOSE_FAILS=1   closing a file open for writing closes it, then reports EIO,
//                         as NFS or FUSE can report a late write error;
//   FAULT_FSYNC_FAILS=N   the Nth fsync or fdatasync (from 1) reports EIO;
//   FAULT_SYNCFS_FAILS=1  syncfs reports EIO, as ext4 does for a failed writeback;
//   FAULT_FUTIMENS_FAILS=1  futimens reports EIO;
//   FAULT_RENAMEAT2=einval  renameat2 reports EINVAL, as NFS and FUSE do;
//   FAULT_TMPFILE=eopnotsupp  opens with O_TMPFILE report EOPNOTSUPP, as vfat does;
//   FAULT_SIGNAL_ON=close-source  closing a stream open for reading first sends
//                         FAULT_SIGNAL (once);
//   FAULT_TRUNCATE_MAPPED=N  a file mapped for reading is cut to N bytes at once, so
//                         that reading the rest of the mapping raises SIGBUS, as a bad
//                         sector on a card does;
//   FAULT_LOG=F           every call that writes, flushes, links, renames or closes a
//                         file is appended to F, a line each (see log_call);
//   FAULT_STOP_AT=N       the Nth of those calls kills the process first (SIGKILL), as a
//                         crash or a power cut would stop it there;
//   FAULT_RENAME_FROM=A   just before the first open for writing (FAULT_RENAME_ON=open)
//   FAULT_RENAME_TO=B     or the first lstat (FAULT_RENAME_ON=lstat), A is renamed to B:
//   FAULT_RENAME_ON=W     a name switched under the program at the worst moment.
// The program is built with 64-bit file offsets, so stat and the like are the *64
// functions.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
	const long long delay = setting("FAULT_SIGNAL_DELAY_MS");
	if (delay > 0)
		usleep(static_cast<useconds_t>(delay * 1000));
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

// Appends one line to FAULT_LOG, and kills the process at the FAULT_STOP_AT-th call:
//   open DIRFD NAME FLAGS, then opened FD   (opens for writing; FLAGS "tmpfile" or "-")
//   write FD | copy FD | fsync FD = RC | fdatasync FD = RC | syncfs FD = RC | close FD
//   link DIRFD FROM DIRFD TO = RC  |  rename DIRFD FROM DIRFD TO = RC  (FROM "-": none)
// Written with the system call itself, so that nothing here is logged again.
// The log's descriptor (-2 until it is opened, -1 for none) and the calls so far, for
// every kind of call alike.
int log_fd = -2;
long long calls = 0;

template <typename... Args>
void log_call(const char *format, Args... args)
{
	if (log_fd == -2) {
		const char *path = std::getenv("FAULT_LOG");
		log_fd = path != nullptr
		             ? static_cast<int>(syscall(
		                   SYS_open, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))
		             : -1;
	}
	if (++calls == setting("FAULT_STOP_AT"))
		kill(getpid(), SIGKILL);
	if (log_fd < 0)
		return;
	char line[4200];
	// The formats are this file's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	const int n = std::snprintf(line, sizeof line - 1, format, args...);
#pragma GCC diagnostic pop
	if (n <= 0)
		return;
	const auto len = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 2);
	line[len] = '\n';
	static_cast<void>(syscall(SYS_write, log_fd, line, len + 1));
}

bool writable(int fd)
{
	const int mode = access_mode(fd);
	return mode == O_WRONLY || mode == O_RDWR;
}

void grow(const char *name, struct stat64 *st)
{
	const long long by = setting(name);
	if (by > 0 && S_ISREG(st->st_mode))
		st->st_size += by;
}

// True where an open with flags passes a mode, its third argument.
bool takes_mode(int flags)
{
	return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// An open for writing, refused where FAULT_TMPFILE says so, and logged.
template <typename F>
int logged_open(int dir, const char *path, int flags, F real)
{
	const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
	if (tmpfile && setting_is("FAULT_TMPFILE", "eopnotsupp")) {
		errno = EOPNOTSUPP;
		return -1;
	}
	if ((flags & O_ACCMODE) == O_RDONLY)
		return real();
	log_call("open %d %s %s", dir, path, tmpfile ? "tmpfile" : "-");
	const int fd = real();
	log_call("opened %d", fd);
	return fd;
}

int logged_sync(const char *what, int fd, int (*real)(int))
{
	static long long count = 0;
	int rc = real(fd);
	if (rc == 0 && ++count == setting("FAULT_FSYNC_FAILS")) {
		rc = -1;
		errno = EIO;
	}
	log_call("%s %d = %d", what, fd, rc);
	return rc;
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
	log_call("copy %d", out);
	return real(in, in_pos, out, out_pos, len, flags);
}

// The system call itself: a sanitizer's runtime maps memory through here before it is
// ready for anything else (dlsym's lookup, a guarded static).
void *mmap64(void *at, std::size_t len, int prot, int flags, int fd, off64_t offset)
{
#ifdef SYS_mmap2
	const long got =
	    syscall(SYS_mmap2, at, len, prot, flags, fd, static_cast<long>(offset >> 12));
#else
	const long got = syscall(SYS_mmap, at, len, prot, flags, fd, offset);
#endif
	void *p = reinterpret_cast<void *>(got); // NOLINT(performance-no-int-to-ptr): an address
	if (p == MAP_FAILED || fd < 0 || (flags & MAP_SHARED) == 0)
		return p;
	const long long cut = setting("FAULT_TRUNCATE_MAPPED");
	if (cut >= 0) {
		char self[40];
		std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
		static_cast<void>(truncate(self, static_cast<off_t>(cut)));
	}
	return p;
}

void *mmap(void *at, std::size_t len, int prot, int flags, int fd, off_t offset)
{
	return mmap64(at, len, prot, flags, fd, offset);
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
	if (takes_mode(flags)) {
		va_list ap;
		va_start(ap, flags);
		mode = static_cast<mode_t>(
		    va_arg(ap, int)); // NOLINT(clang-analyzer-valist.Uninitialized)
		va_end(ap);
	}
	if ((flags & O_ACCMODE) != O_RDONLY)
		rename_on("open");
	return logged_open(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

int openat64(int dir, const char *path, int flags, ...)
{
	static auto real = next<int (*)(int, const char *, int, ...)>("openat64");
	mode_t mode = 0;
	if (takes_mode(flags)) {
		va_list ap;
		va_start(ap, flags);
		mode = static_cast<mode_t>(
		    va_arg(ap, int)); // NOLINT(clang-analyzer-valist.Uninitialized)
		va_end(ap);
	}
	if ((flags & O_ACCMODE) != O_RDONLY)
		rename_on("open");
	return logged_open(dir, path, flags, [&] { return real(dir, path, flags, mode); });
}

ssize_t write(int fd, const void *buf, std::size_t n)
{
	static auto real = next<ssize_t (*)(int, const void *, std::size_t)>("write");
	if (fd > 2)
		log_call("write %d", fd);
	return real(fd, buf, n);
}

int fsync(int fd)
{
	static auto real = next<int (*)(int)>("fsync");
	return logged_sync("fsync", fd, real);
}

int fdatasync(int fd)
{
	static auto real = next<int (*)(int)>("fdatasync");
	return logged_sync("fdatasync", fd, real);
}

int syncfs(int fd)
{
	static auto real = next<int (*)(int)>("syncfs");
	int rc = real(fd);
	if (rc == 0 && setting("FAULT_SYNCFS_FAILS") == 1) {
		rc = -1;
		errno = EIO;
	}
	log_call("syncfs %d = %d", fd, rc);
	return rc;
}

int futimens(int fd, const struct timespec times[2])
{
	static auto real = next<int (*)(int, const struct timespec *)>("futimens");
	if (setting("FAULT_FUTIMENS_FAILS") == 1) {
		errno = EIO;
		return -1;
	}
	return real(fd, times);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
	static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
	const int rc = real(from_dir, from, to_dir, to, flags);
	// A file linked by its descriptor (AT_EMPTY_PATH) has "-" for its name.
	log_call("link %d %s %d %s = %d", from_dir, *from != 0 ? from : "-", to_dir, to, rc);
	return rc;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
	static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
	const int rc = real(from_dir, from, to_dir, to);
	log_call("rename %d %s %d %s = %d", from_dir, from, to_dir, to, rc);
	return rc;
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
	static auto real =
	    next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
	if (setting_is("FAULT_RENAMEAT2", "einval")) {
		errno = EINVAL;
		return -1;
	}
	const int rc = real(from_dir, from, to_dir, to, flags);
	log_call("rename %d %s %d %s = %d", from_dir, from, to_dir, to, rc);
	return rc;
}

int close(int fd)
{
	static auto real = next<int (*)(int)>("close");
	const bool writing = fd > 2 && writable(fd);
	if (writing)
		log_call("close %d", fd);
	const int rc = real(fd);
	if (rc == 0 && writing && setting("FAULT_CLOSE_FAILS") == 1) {
		errno = EIO;
		return -1;
	}
	return rc;
}

int fclose(std::FILE *stream)
{
	static auto real = next<int (*)(std::FILE *)>("fclose");
	const bool writing = writable(fileno(stream));
	if (writing)
		log_call("close %d", fileno(stream));
	static bool signalled = false;
	if (!writing && !signalled && setting_is("FAULT_SIGNAL_ON", "close-source")) {
		signalled = true;
		kill(getpid(), static_cast<int>(setting("FAULT_SIGNAL")));
	}
	const int rc = real(stream);
	if (rc == 0 && writing && setting("FAULT_CLOSE_FAILS") == 1) {
		errno = EIO;
		return EOF;
	}
	return rc;
}

} // extern "C"
