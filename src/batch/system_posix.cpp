// The folder program's system layer on POSIX systems.
#include "system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::atomic<int> caught{0};

void note_interrupt(int sig)
{
	caught.store(sig);
}

// Renames from to to where to does not exist. Returns 0, or -1 with errno (EEXIST
// where to exists).
int rename_no_replace(int dir, const char *from, const char *to)
{
#ifdef __linux__
	if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
		return -1;
#endif
	// A hard link cannot replace anything; FAT and exFAT have none.
	if (linkat(dir, from, dir, to, 0) == 0)
		return unlinkat(dir, from, 0) == 0 ? 0 : -1;
	if (errno == EEXIST)
		return -1;
	struct stat s;
	if (fstatat(dir, to, &s, AT_SYMLINK_NOFOLLOW) == 0) {
		errno = EEXIST;
		return -1;
	}
	return renameat(dir, from, dir, to);
}

} // namespace

int lock_target_folder(const fs::path &dir)
{
	const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	if (flock(fd, LOCK_EX | LOCK_NB) == 0)
		return 0; // held until the process ends, which closes fd
	const int err = errno;
	static_cast<void>(close(fd));
	errno = err;
	return err == EWOULDBLOCK ? 1 : -1;
}

// The folder rel under root, opened one component at a time, following no link on
// the way, and with make, made where it is missing: a handle, or -1 with errno.
int open_under(const fs::path &root, const fs::path &rel, bool make)
{
	int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (const fs::path &part : rel) {
		if (fd < 0)
			break;
		if (part.empty() || part == ".")
			continue;
		if (make && mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
			const int err = errno;
			static_cast<void>(close(fd));
			errno = err;
			return -1;
		}
		const int next =
		    openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		const int err = errno;
		static_cast<void>(close(fd));
		fd = next;
		errno = err;
	}
	return fd;
}

int open_target_folder(const fs::path &target, const fs::path &rel, int *dir)
{
	const int fd = open_under(target, rel, true);
	if (fd < 0)
		return -1;
	*dir = fd;
	return 0;
}

int list_folder(const fs::path &root, const fs::path &rel, std::vector<folder_entry> *out)
{
	const int fd = open_under(root, rel, false);
	if (fd < 0)
		return -1;
	DIR *d = fdopendir(fd);
	if (d == nullptr) {
		const int err = errno;
		static_cast<void>(close(fd));
		errno = err;
		return -1;
	}
	errno = 0;
	// readdir is safe where each stream is read by one thread, as this one is.
	while (const dirent *e = readdir(d)) { // NOLINT(concurrency-mt-unsafe)
		if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
			continue;
		folder_entry entry;
		entry.name = e->d_name;
		struct stat st;
		if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
			entry.is_folder = true;
			entry.st.is_directory = true;
			entry.st.device = static_cast<std::uint64_t>(st.st_dev);
			entry.st.id[0] = static_cast<std::uint64_t>(st.st_ino);
		} else if (fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
			entry.is_file = true;
			entry.size = static_cast<std::int64_t>(st.st_size);
		}
		out->push_back(entry);
		errno = 0;
	}
	const int err = errno;
	static_cast<void>(closedir(d));
	errno = err;
	return err == 0 ? 0 : -1;
}

std::FILE *open_source_under(const fs::path &root, const fs::path &rel)
{
	const int dir = open_under(root, rel.parent_path(), false);
	if (dir < 0)
		return nullptr;
	// The file itself may be a link to a file: the walk took it as one.
	const int fd = openat(dir, rel.filename().c_str(), O_RDONLY | O_CLOEXEC);
	const int err = errno;
	static_cast<void>(close(dir));
	if (fd < 0) {
		errno = err;
		return nullptr;
	}
	std::FILE *f = fdopen(fd, "rb");
	if (f == nullptr)
		static_cast<void>(close(fd));
	return f;
}

void close_target_folder(int dir)
{
	if (dir >= 0)
		static_cast<void>(close(dir));
}

void remove_temp(const temp_file &t)
{
	if (t.dir >= 0)
		static_cast<void>(unlinkat(t.dir, t.name.c_str(), 0));
	else if (!t.path.empty())
		static_cast<void>(unlink(t.path.c_str()));
}

int create_temp(const fs::path &dir, temp_file *t, const std::string &before, int dir_handle)
{
	for (int attempt = 0; attempt < 100; ++attempt) {
		t->name = before + temp_name().string();
		t->path = dir / t->name;
		t->dir = dir_handle;
		const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
		const int fd = dir_handle >= 0 ? openat(dir_handle, t->name.c_str(), flags, 0666)
		                               : open(t->path.c_str(), flags, 0666);
		if (fd < 0 && errno == EEXIST)
			continue;
		if (fd < 0)
			return -1;
		t->stream = fdopen(fd, "w+b");
		// Written in blocks, or in one piece: a stream buffer would only cost a copy.
		if (t->stream != nullptr)
			static_cast<void>(std::setvbuf(t->stream, nullptr, _IONBF, 0));
		if (t->stream == nullptr || query_stream(t->stream, &t->st) != 0) {
			const int err = errno;
			discard_temp(t);
			errno = err;
			return -1;
		}
		return 0;
	}
	errno = EEXIST;
	return -1;
}

int finish_temp(temp_file *t, std::FILE *source)
{
	std::FILE *stream = t->stream;
	t->stream = nullptr;
	const int fd = fileno(stream);
	struct stat s;
	int err = 0;
	if (std::fflush(stream) != 0 || std::ferror(stream) != 0)
		err = errno != 0 ? errno : EIO;
	if (err == 0 && fstat(fileno(source), &s) == 0) {
		const timespec times[2] = {{0, UTIME_NOW}, s.st_mtim};
		if (futimens(fd, times) != 0)
			err = errno;
	}
	if (err == 0 && fsync(fd) != 0)
		err = errno;
	if (std::fclose(stream) != 0 && err == 0)
		err = errno;
	errno = err;
	return err == 0 ? 0 : -1;
}

commit commit_temp(const temp_file &t, const fs::path &final, bool replace)
{
	// Within the folder's own handle where there is one: no link on the way is followed.
	const int dir = t.dir >= 0 ? t.dir : AT_FDCWD;
	const std::string from = t.dir >= 0 ? t.name : t.path.string();
	const std::string to = t.dir >= 0 ? final.filename().string() : final.string();
	const int rc = replace ? renameat(dir, from.c_str(), dir, to.c_str())
	                       : rename_no_replace(dir, from.c_str(), to.c_str());
	if (rc == 0)
		return commit::done;
	return errno == EEXIST ? commit::exists : commit::failed;
}

bool out_of_space(int err)
{
	return err == ENOSPC || err == EDQUOT;
}

bool stderr_is_terminal()
{
	return isatty(STDERR_FILENO) == 1;
}

void watch_interrupts()
{
	struct sigaction act = {};
	act.sa_handler = note_interrupt;
	sigemptyset(&act.sa_mask);
	// Reads and writes must not stop half-way: stdio takes EINTR for an error.
	act.sa_flags = SA_RESTART;
	for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
		struct sigaction old = {};
		// A signal ignored on entry (nohup) stays ignored.
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			sigaction(sig, &act, nullptr);
	}
}

int interrupted()
{
	return caught.load();
}

void end_as_interrupted(int sig)
{
	std::signal(sig, SIG_DFL);
	std::raise(sig);
	// Not reached where the signal's default action ends the process, as it does for
	// these three; a status that says so all the same.
	std::_Exit(128 + sig); // cppcheck-suppress unreachableCode
}
