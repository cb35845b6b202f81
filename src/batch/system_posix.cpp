// The folder program's system layer on POSIX systems.
#include "system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::atomic<int> caught{0};

// The mapping this thread reads, and whether a read of it failed.
thread_local unsigned char *mapped_from = nullptr;
thread_local unsigned char *mapped_to = nullptr;
thread_local volatile std::sig_atomic_t mapping_fault = 0;

// A page of this thread's mapping that cannot be read is replaced by one of zeros, and
// the fault noted: the read goes on and the file fails after it. Any other SIGBUS ends
// the process as it would have.
void on_bus_error(int sig, siginfo_t *info, void *)
{
	auto *at = static_cast<unsigned char *>(info->si_addr);
	if (at >= mapped_from && at < mapped_to) {
		// The rest of it at once: a file that shrank would fault on every page.
		const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
		unsigned char *start = at - (reinterpret_cast<std::uintptr_t>(at) & (page - 1));
		if (mmap(start, static_cast<std::size_t>(mapped_to - start), PROT_READ,
		         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
			mapping_fault = 1;
			return;
		}
	}
	signal(sig, SIG_DFL);
	raise(sig);
}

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

// Whether a file with no name can be linked into place: through /proc/self/fd, which
// needs no privilege (AT_EMPTY_PATH does, before Linux 6.10). Once a target folder
// refuses such files, named ones are used from then on.
std::atomic<bool> unnamed_refused{false};

bool unnamed_files_work()
{
	static const bool proc = access("/proc/self/fd", X_OK) == 0;
	return proc && !unnamed_refused.load();
}

// Links the unnamed file t into its folder as to, where nothing is; with replace, over
// what is there, by a link to a temporary name renamed over it (a link never replaces).
// Returns true, or false with errno (EEXIST where to exists and replace is not set).
// Links the open file fd into dir as name: by the descriptor itself where the process
// may (Linux 6.10 on, or with CAP_DAC_READ_SEARCH), which spares a walk through /proc,
// else through /proc/self/fd. Returns 0, or -1 with errno.
int link_descriptor(int fd, int dir, const char *name)
{
	static std::atomic<bool> by_descriptor{true};
	if (by_descriptor.load()) {
		if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0)
			return 0;
		if (errno != ENOENT && errno != EPERM && errno != EINVAL)
			return -1;
		by_descriptor.store(false);
	}
	char self[40];
	std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
	return linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW);
}

// The handle of the folder t is in, or -1: t is reached by its path.
int dir_of(const temp_file &t)
{
	return t.in != nullptr ? t.in->handle() : -1;
}

bool link_unnamed(temp_file *t, const std::string &to, bool replace)
{
	const int dir = dir_of(*t);
	if (!replace)
		return link_descriptor(t->fd, dir, to.c_str()) == 0;
	for (int attempt = 0; attempt < 100; ++attempt) {
		const std::string name = temp_name().string();
		if (link_descriptor(t->fd, dir, name.c_str()) != 0) {
			if (errno == EEXIST)
				continue;
			return false;
		}
		if (renameat(dir, name.c_str(), dir, to.c_str()) == 0)
			return true;
		const int err = errno;
		static_cast<void>(unlinkat(dir, name.c_str(), 0));
		errno = err == EEXIST ? EIO : err; // a folder there, say: no "exists" to skip
		return false;
	}
	errno = EEXIST;
	return false;
}

// The stream *stream over fd, made in mode where there is none yet. Unbuffered: every
// read and write goes to a buffer of the caller's own, or is one piece, and a stream
// buffer would only cost a copy.
std::FILE *stream_on(int fd, std::FILE **stream, const char *mode)
{
	if (*stream == nullptr && fd >= 0) {
		*stream = fdopen(fd, mode);
		if (*stream != nullptr)
			static_cast<void>(std::setvbuf(*stream, nullptr, _IONBF, 0));
	}
	return *stream;
}

} // namespace

folder_handle::~folder_handle()
{
	if (fd_ >= 0)
		static_cast<void>(close(fd_));
}

int lock_target_folder(const folder_handle &root, const fs::path &)
{
	if (flock(root.handle(), LOCK_EX | LOCK_NB) == 0)
		return 0; // held until the process ends, which closes root
	return errno == EWOULDBLOCK ? 1 : -1;
}

folder_handle open_target_root(const fs::path &target, fs::path *at)
{
	*at = target;
	return folder_handle(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

// name with the case of its ASCII letters turned round; "" where it has none.
std::string case_turned(const std::string &name)
{
	std::string t = name;
	bool letter = false;
	for (char &c : t) {
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
		else if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
		else
			continue;
		letter = true;
	}
	return letter ? t : std::string();
}

// 1 where name and its case turned round are one file in dir, 0 where the turned name
// is not there, -1 where that cannot be told: it is there, but a file of its own as far
// as its identity goes (which a drive through FUSE may give each spelling of one name).
int same_file_by_case(int dir, const std::string &name)
{
	const std::string turned = case_turned(name);
	struct stat a = {};
	struct stat b = {};
	if (turned.empty() || fstatat(dir, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0)
		return -1;
	if (fstatat(dir, turned.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 0 : -1;
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : -1;
}

// The answer of the first entry of dir with a letter in its name, or -1.
int ask_an_entry(int dir)
{
	DIR *d = fdopendir(dup(dir));
	if (d == nullptr)
		return -1;
	int answer = -1;
	while (const dirent *e = readdir(d)) { // NOLINT(concurrency-mt-unsafe): a stream of its own
		if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
		    (answer = same_file_by_case(dir, e->d_name)) >= 0)
			break;
	}
	closedir(d);
	return answer;
}

} // namespace

bool folds_names(const folder_handle &root, bool may_write)
{
	if (!root.is_open())
		return true;
	const int root_fd = root.handle();
	const int asked = ask_an_entry(root_fd);
	if (asked >= 0 || !may_write)
		return asked != 0;
	// A leftover of the name an interrupted run leaves, should this one be cut off here.
	const std::string probe = temp_name().string();
	const int fd =
	    openat(root_fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0)
		return true;
	static_cast<void>(close(fd));
	// A name no other file has: its other spelling is there only where it is the same.
	const int answer = same_file_by_case(root_fd, probe);
	static_cast<void>(unlinkat(root_fd, probe.c_str(), 0));
	return answer != 0;
}

namespace {

// The folder rel under the folder fd (whose handle it takes over), opened one component
// at a time, following no link on the way, and with make, made where it is missing: a
// handle, or -1 with errno.
int open_below(int fd, const fs::path &rel, bool make)
{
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

// The folder rel under root, as open_below opens it.
int open_under(const fs::path &root, const fs::path &rel, bool make)
{
	return open_below(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), rel, make);
}

} // namespace

folder_handle open_target_folder(const folder_handle &root, const fs::path &, const fs::path &rel,
                                 bool make)
{
	// A handle of its own, whose closing leaves root and its lock alone.
	return folder_handle(open_below(
	    root.is_open() ? openat(root.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1,
	    rel, make));
}

namespace {

// What the entry name of the folder fd is, as the walk takes it.
folder_entry entry_in(int fd, const char *name)
{
	folder_entry entry;
	entry.name = name;
	// One stat for a file or a folder of its own, a second for a link.
	struct stat st;
	if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return entry;
	if (S_ISDIR(st.st_mode)) {
		entry.is_folder = true;
		entry.st.is_directory = true;
		entry.st.device = static_cast<std::uint64_t>(st.st_dev);
		entry.st.id[0] = static_cast<std::uint64_t>(st.st_ino);
		return entry;
	}
	if (S_ISLNK(st.st_mode) && fstatat(fd, name, &st, 0) != 0)
		return entry;
	entry.is_file = S_ISREG(st.st_mode);
	entry.is_special = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) ||
	                   S_ISBLK(st.st_mode);
	entry.size = entry.is_file ? static_cast<std::int64_t>(st.st_size) : 0;
	return entry;
}

// Lists the folder fd, whose handle it takes over. Returns 0, or -1 with errno.
int list_open(int fd, std::vector<folder_entry> *out)
{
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
		if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
			out->push_back(entry_in(fd, e->d_name));
		errno = 0;
	}
	const int err = errno;
	static_cast<void>(closedir(d));
	errno = err;
	return err == 0 ? 0 : -1;
}

} // namespace

int list_folder(const fs::path &root, const fs::path &rel, std::vector<folder_entry> *out)
{
	return list_open(open_under(root, rel, false), out);
}

int list_folder_in(const folder_handle &dir, const fs::path &, std::vector<folder_entry> *out)
{
	return list_open(openat(dir.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), out);
}

int remove_in(const folder_handle &dir, const fs::path &, const fs::path &name)
{
	return unlinkat(dir.handle(), name.c_str(), 0);
}

folder_handle open_source_folder(const fs::path &root, const fs::path &rel)
{
	return folder_handle(open_under(root, rel, false));
}

int open_source_in(const folder_handle &dir, const fs::path &at, const fs::path &name,
                   source_handle *s)
{
	// The file itself may be a link to a file: the walk took it as one. A FIFO or a
	// device put in its place since opens without waiting, and is not read.
	const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
	const int fd = dir.handle();
	s->fd = fd >= 0 ? openat(fd, name.c_str(), flags) : open((at / name).c_str(), flags);
	struct stat st;
	if (s->fd < 0 || fstat(s->fd, &st) != 0) {
		const int err = errno;
		close_source(s);
		// A socket cannot be opened at all.
		const bool there = fd >= 0 ? fstatat(fd, name.c_str(), &st, 0) == 0
		                           : stat((at / name).c_str(), &st) == 0;
		errno = err;
		return there && !S_ISREG(st.st_mode) ? not_regular : -1;
	}
	// O_NONBLOCK, the one status flag set, is cleared: a regular file is read as any.
	if (!S_ISREG(st.st_mode) || fcntl(s->fd, F_SETFL, 0) != 0) {
		const int err = errno;
		close_source(s);
		errno = err;
		return !S_ISREG(st.st_mode) ? not_regular : -1;
	}
	s->st.size = static_cast<std::int64_t>(st.st_size);
	s->st.is_directory = S_ISDIR(st.st_mode);
	s->st.is_regular = S_ISREG(st.st_mode);
	s->st.is_fifo = S_ISFIFO(st.st_mode);
	s->st.device = static_cast<std::uint64_t>(st.st_dev);
	s->st.id[0] = static_cast<std::uint64_t>(st.st_ino);
	s->st.id[1] = 0;
	s->modified =
	    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
	return 0;
}

int read_source(source_handle *s, unsigned char *buf, std::size_t n)
{
	std::size_t got = 0;
	while (got < n) {
		const ssize_t r = pread(s->fd, buf + got, n - got, static_cast<off_t>(got));
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0) {
			if (r == 0)
				errno = EIO; // shorter than its size: it shrank
			return -1;
		}
		got += static_cast<std::size_t>(r);
	}
	return 0;
}

std::FILE *source_stream(source_handle *s)
{
	return stream_on(s->fd, &s->stream, "rb");
}

void close_source(source_handle *s)
{
	if (s->mapped != nullptr) {
		static_cast<void>(munmap(s->mapped, static_cast<std::size_t>(s->st.size)));
		mapped_from = nullptr;
		mapped_to = nullptr;
	}
	s->mapped = nullptr;
	if (s->stream != nullptr)
		static_cast<void>(std::fclose(s->stream));
	else if (s->fd >= 0)
		static_cast<void>(close(s->fd));
	s->stream = nullptr;
	s->fd = -1;
}

const unsigned char *map_source(source_handle *s)
{
	if (sizeof(void *) < 8 || !s->st.is_regular || s->st.size <= 0)
		return nullptr;
	void *p =
	    mmap(nullptr, static_cast<std::size_t>(s->st.size), PROT_READ, MAP_SHARED, s->fd, 0);
	if (p == MAP_FAILED)
		return nullptr;
	static_cast<void>(madvise(p, static_cast<std::size_t>(s->st.size), MADV_SEQUENTIAL));
	s->mapped = p;
	mapped_from = static_cast<unsigned char *>(p);
	mapped_to = mapped_from + s->st.size;
	mapping_fault = 0;
	return mapped_from;
}

void drop_mapped(source_handle *s, std::int64_t from, std::int64_t to)
{
	const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
	from = (from + page - 1) / page * page;
	to = to / page * page;
	if (s->mapped == nullptr || from < 0 || to <= from || to > s->st.size)
		return;
	// A shared mapping of a file: its pages stay in the system's cache.
	static_cast<void>(madvise(static_cast<unsigned char *>(s->mapped) + from,
	                          static_cast<std::size_t>(to - from), MADV_DONTNEED));
}

void guard_mappings()
{
	struct sigaction act = {};
	act.sa_sigaction = on_bus_error;
	sigemptyset(&act.sa_mask);
	act.sa_flags = SA_SIGINFO;
	sigaction(SIGBUS, &act, nullptr);
}

bool mapping_failed()
{
	const bool failed = mapping_fault != 0;
	mapping_fault = 0;
	return failed;
}

int query_in(const folder_handle &dir, const fs::path &at, const fs::path &name, file_status *st)
{
	return dir.is_open() ? query_at(dir.handle(), name.c_str(), st)
	                     : query_path((at / name).c_str(), st);
}

void remove_temp(const temp_file &t)
{
	const int dir = dir_of(t);
	if (dir >= 0 && !t.name.empty())
		static_cast<void>(unlinkat(dir, t.name.c_str(), 0));
	else if (dir < 0 && !t.path.empty())
		static_cast<void>(unlink(t.path.c_str()));
}

namespace {

// Fills t->st from its open file. Returns 0, or -1 with errno, and t thrown away.
int query_or_discard(temp_file *t)
{
	if (query_descriptor(t->fd, &t->st) == 0)
		return 0;
	const int err = errno;
	discard_temp(t);
	errno = err;
	return -1;
}

// Opens t as a file with no name in its folder, where the system can make one: linked
// into place once it is whole, it leaves nothing behind whenever the run stops.
// Returns 0, 1 where the folder's file system has none (a named one is made instead),
// or -1 with errno.
int create_unnamed(temp_file *t)
{
#if defined(__linux__) && defined(O_TMPFILE)
	t->fd = openat(dir_of(*t), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
	if (t->fd >= 0) {
		t->name.clear();
		t->path.clear();
		return query_or_discard(t);
	}
	// FAT, exFAT, NTFS and NFS have none; some kernels take the flag for O_DIRECTORY.
	if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
		return -1;
	unnamed_refused.store(true);
#else
	static_cast<void>(t);
#endif
	return 1;
}

} // namespace

int create_temp(const fs::path &dir, temp_file *t, const std::string &before,
                std::shared_ptr<const folder_handle> in)
{
	t->in = std::move(in);
	const int dir_handle = dir_of(*t);
	if (dir_handle >= 0 && before.empty() && unnamed_files_work()) {
		const int rc = create_unnamed(t);
		if (rc <= 0)
			return rc;
	}
	for (int attempt = 0; attempt < 100; ++attempt) {
		t->name = before + temp_name().string();
		t->path = dir / t->name;
		const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
		t->fd = dir_handle >= 0 ? openat(dir_handle, t->name.c_str(), flags, 0666)
		                        : open(t->path.c_str(), flags, 0666);
		if (t->fd < 0 && errno == EEXIST)
			continue;
		if (t->fd < 0) {
			t->name.clear();
			t->path.clear();
			return -1;
		}
		return query_or_discard(t);
	}
	errno = EEXIST;
	return -1;
}

int write_temp(temp_file *t, const unsigned char *data, std::size_t n)
{
	while (n > 0) {
		const ssize_t w = write(t->fd, data, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0) {
			if (w == 0)
				errno = EIO;
			return -1;
		}
		data += w;
		n -= static_cast<std::size_t>(w);
	}
	return 0;
}

std::FILE *temp_stream(temp_file *t)
{
	return stream_on(t->fd, &t->stream, "w+b");
}

int finish_temp(temp_file *t, std::optional<std::int64_t> modified)
{
	if (t->stream != nullptr && (std::fflush(t->stream) != 0 || std::ferror(t->stream) != 0)) {
		if (errno == 0)
			errno = EIO;
		return -1;
	}
	if (!modified)
		return 0;
	const timespec times[2] = {{0, UTIME_NOW},
	                           {static_cast<time_t>(*modified / 1000000000),
	                            static_cast<long>(*modified % 1000000000)}};
	return futimens(t->fd, times);
}

void start_writeback(const temp_file &t)
{
#ifdef __linux__
	static_cast<void>(sync_file_range(t.fd, 0, 0, SYNC_FILE_RANGE_WRITE));
#else
	static_cast<void>(t);
#endif
}

bool flush_temps(temp_file *const *t, std::size_t n, int *errs)
{
	// One flush of each file system holds them all; where it fails, each file's own
	// flush tells which of them it failed for.
	std::vector<bool> each(n, true);
	bool whole = true;
#ifdef __linux__
	std::vector<bool> tried(n, false);
	for (std::size_t i = 0; i < n; ++i) {
		if (tried[i])
			continue;
		const bool synced = syncfs(t[i]->fd) == 0;
		whole = whole && synced;
		for (std::size_t j = i; j < n; ++j)
			if (t[j]->st.device == t[i]->st.device) {
				tried[j] = true;
				each[j] = !synced;
			}
	}
#else
	whole = false;
#endif
	for (std::size_t i = 0; i < n; ++i)
		errs[i] = each[i] && fsync(t[i]->fd) != 0 ? errno : 0;
	return whole;
}

void reserve_handles(std::size_t n)
{
	const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	// The table grows to hold the highest descriptor, and stays so when it is closed.
	const int high =
	    fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
	if (high >= 0)
		static_cast<void>(close(high));
	static_cast<void>(close(fd));
}

std::size_t files_one_flush_holds(unsigned jobs)
{
	// Each pending target holds its file and perhaps its preview's and a folder's.
	rlimit limit{};
	rlim_t most = 1024;
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
		most = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
	// Some are left for the report, the folders being read and the standard streams.
	const rlim_t each = (most > 128 ? most - 64 : most / 2) / (rlim_t{3} * std::max(jobs, 1U));
	return static_cast<std::size_t>(std::clamp<rlim_t>(each, 1, 512));
}

int flush_names(const folder_handle &dir)
{
#ifdef __linux__
	return syncfs(dir.handle());
#else
	return fsync(dir.handle());
#endif
}

int flush_names(const fs::path &dir)
{
	int rc = -1;
	int err = 0;
	{
		const folder_handle f(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		if (!f.is_open())
			return -1;
		rc = flush_names(f);
		err = errno;
	} // closed here, errno kept
	errno = err;
	return rc;
}

commit commit_temp(temp_file *t, const fs::path &final, bool replace)
{
	const int in = dir_of(*t);
	const std::string to = in >= 0 ? final.filename().string() : final.string();
	if (t->name.empty() && !link_unnamed(t, to, replace))
		return errno == EEXIST ? commit::exists : commit::failed;
	if (t->name.empty()) {
		t->path.clear();
		return commit::done;
	}
	// Within the folder's own handle where there is one: no link on the way is followed.
	const int dir = in >= 0 ? in : AT_FDCWD;
	const std::string from = in >= 0 ? t->name : t->path.string();
	const int rc = replace ? renameat(dir, from.c_str(), dir, to.c_str())
	                       : rename_no_replace(dir, from.c_str(), to.c_str());
	if (rc == 0) {
		// The temporary name is gone: nothing of it is left to remove.
		t->name.clear();
		t->path.clear();
		return commit::done;
	}
	return errno == EEXIST ? commit::exists : commit::failed;
}

void uncommit_temp(const temp_file &t, const fs::path &final)
{
	const int in = dir_of(t);
	const int dir = in >= 0 ? in : AT_FDCWD;
	const std::string name = in >= 0 ? final.filename().string() : final.string();
	file_status there;
	if (query_at(dir, name.c_str(), &there) == 0 && same_file(there, t.st))
		static_cast<void>(unlinkat(dir, name.c_str(), 0));
}

int close_temp(temp_file *t)
{
	int rc = 0;
	if (t->stream != nullptr)
		rc = std::fclose(t->stream) == 0 ? 0 : -1;
	else if (t->fd >= 0)
		rc = close(t->fd);
	t->stream = nullptr;
	t->fd = -1;
	return rc;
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
