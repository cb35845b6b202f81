// The folder program's system layer on Windows.
#include "system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

// Zero until a console event arrives, then the event's code plus one, because CTRL_C_EVENT is
// itself 0: Ctrl+C stores 1, Ctrl+Break 2, closing the console 3. Atomic because the handler
// writes it on a thread of its own while interrupted() reads it on another.
std::atomic<int> caught{0};

BOOL WINAPI note_console_event(DWORD event)
{
	// FALSE passes the event on to the next handler.
	if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
		return FALSE;
	caught.store(static_cast<int>(event) + 1);
	// The main thread cleans up and ends the process; this thread must not end it first.
	Sleep(INFINITE);
	return TRUE;
}

// The stream keeps ownership: the handle is good only while the stream is open and must not be
// closed by the caller.
HANDLE handle_of(std::FILE *stream)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

folder_handle::~folder_handle() = default; // never open: folders are reached by path

// Returns 0 when this run now holds the lock, 1 when it is already held, -1 when the folder cannot
// be queried or the mutex cannot be made.
int lock_target_folder(const folder_handle &, const fs::path &dir)
{
	// A folder opened without sharing would keep this run from listing it too: the
	// lock is a mutex named for the folder's identity, which the system removes when
	// the process ends.
	file_status st;
	if (query_path(dir.c_str(), &st) != 0)
		return -1;
	// The longest name is 20 characters of prefix, 48 hexadecimal digits and a dash, 69 in all, so
	// it fits with its terminator.
	wchar_t name[96];
	swprintf(name, sizeof name / sizeof name[0], L"Local\\cr2trim-batch-%016llx-%016llx%016llx",
	         static_cast<unsigned long long>(st.device),
	         static_cast<unsigned long long>(st.id[0]),
	         static_cast<unsigned long long>(st.id[1]));
	HANDLE m = CreateMutexW(nullptr, FALSE, name);
	if (m == nullptr) {
		errno = EACCES;
		return -1;
	}
	// CreateMutexW also succeeds on an existing mutex, and only the last error tells the two
	// apart, so no other call may come between. The handle is closed then, or this run would keep
	// the lock alive after its holder has ended.
	if (GetLastError() == ERROR_ALREADY_EXISTS) {
		CloseHandle(m);
		return 1;
	}
	return 0; // held until the process ends
}

bool folds_names(const folder_handle &, bool)
{
	return true; // NTFS, FAT and exFAT all take IMG.CR2 and img.cr2 for one
}

folder_handle open_target_root(const fs::path &target, fs::path *at)
{
	// Opened without FILE_SHARE_DELETE, the folder cannot be renamed or removed while
	// the handle is held (until the process ends); its final path is reached by then.
	HANDLE h =
	    CreateFileW(target.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		errno =
		    GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND
		        ? ENOENT
		        : EACCES;
		return folder_handle();
	}
	std::wstring final(32768, L'\0');
	// The result is the length without the terminator when the path fits, the size needed when it
	// does not, and 0 on failure. In the last two cases the path stays as the caller gave it.
	const DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
	                                          FILE_NAME_NORMALIZED);
	*at = n > 0 && n < final.size() ? fs::path(final.substr(0, n)) : target;
	return folder_handle::by_path();
}

namespace {

// Whether the folder rel under target is there, and a folder of its own: made where it
// is missing with make. Returns 0, or -1 with errno.
int check_below(const fs::path &target, const fs::path &rel, bool make)
{
	// Made and checked one component at a time: a junction, a symbolic link or any
	// other reparse point inside TARGET is never followed for writing.
	fs::path at = target;
	// For a rel of a/b this checks target/a, then target/a/b. An empty rel checks nothing and
	// succeeds.
	for (const fs::path &part : rel) {
		if (part.empty() || part == ".")
			continue;
		at /= part;
		DWORD attributes = GetFileAttributesW(at.c_str());
		if (attributes == INVALID_FILE_ATTRIBUTES && !make) {
			errno = ENOENT;
			return -1;
		}
		// Something else may create the folder between the query and this call. That is no error,
		// but the attributes are read again so that whatever is there now passes the same checks
		// below.
		if (attributes == INVALID_FILE_ATTRIBUTES) {
			if (!CreateDirectoryW(at.c_str(), nullptr) &&
			    GetLastError() != ERROR_ALREADY_EXISTS) {
				errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EACCES;
				return -1;
			}
			attributes = GetFileAttributesW(at.c_str());
		}
		// A junction carries the directory attribute too, so the directory test alone would let it
		// through.
		if (attributes != INVALID_FILE_ATTRIBUTES &&
		    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
			errno = ELOOP;
			return -1;
		}
		if (attributes == INVALID_FILE_ATTRIBUTES ||
		    (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
			errno = ENOTDIR;
			return -1;
		}
	}
	return 0;
}

} // namespace

folder_handle open_target_folder(const folder_handle &, const fs::path &target, const fs::path &rel,
                                 bool make)
{
	return check_below(target, rel, make) == 0 ? folder_handle::by_path() : folder_handle();
}

// Appends to out without clearing it. On failure the entries read so far stay there.
int list_folder(const fs::path &root, const fs::path &rel, std::vector<folder_entry> *out)
{
	std::error_code ec;
	fs::directory_iterator it(root / rel, ec);
	for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
		const fs::directory_entry &e = *it;
		std::error_code ignored;
		// The entry's own status, links not followed: a symbolic link to a folder is reported as
		// neither folder nor file, so a walk cannot go round in circles through it. A link to a
		// regular file does count as a file.
		const fs::file_status own = e.symlink_status(ignored);
		folder_entry entry;
		entry.name = e.path().filename();
		if (fs::is_directory(own)) {
			entry.is_folder = true;
			// read_folder compares this identity with the target's to keep out of the target
			// folder.
			if (query_path(e.path().c_str(), &entry.st) != 0)
				entry.st = file_status{};
		} else if (fs::is_regular_file(own) ||
		           (fs::is_symlink(own) && fs::is_regular_file(e.status(ignored)))) {
			entry.is_file = true;
			const auto size = e.file_size(ignored);
			entry.size = ignored ? 0 : static_cast<std::int64_t>(size);
		}
		out->push_back(entry);
	}
	if (ec) {
		errno = ec.value();
		return -1;
	}
	return 0;
}

int list_folder_in(const folder_handle &, const fs::path &at, std::vector<folder_entry> *out)
{
	return list_folder(at, fs::path(), out);
}

int remove_in(const folder_handle &, const fs::path &at, const fs::path &name)
{
	return DeleteFileW((at / name).c_str()) ? 0 : -1;
}

folder_handle open_source_folder(const fs::path &, const fs::path &)
{
	return folder_handle::by_path(); // root / rel / name
}

int open_source_in(const folder_handle &, const fs::path &at, const fs::path &name,
                   source_handle *s)
{
	s->stream = open_source((at / name).c_str());
	BY_HANDLE_FILE_INFORMATION info;
	// The tests stop at the first failure, and close_source accepts a null stream, so one clean-up
	// serves all three. errno is set after it because closing may change errno.
	if (s->stream == nullptr || query_stream(s->stream, &s->st) != 0 ||
	    !GetFileInformationByHandle(handle_of(s->stream), &info)) {
		close_source(s);
		errno = EACCES;
		return -1;
	}
	if (!s->st.is_regular) {
		close_source(s);
		return not_regular;
	}
	static_cast<void>(std::setvbuf(s->stream, nullptr, _IONBF, 0));
	// Joins the two 32-bit halves of the FILETIME: high 1 and low 5 give 4294967301. finish_temp
	// splits the number the same way.
	s->modified = static_cast<std::int64_t>(
	    (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
	    info.ftLastWriteTime.dwLowDateTime);
	return 0;
}

// Reads from the start of the file whatever was read before. A file shorter than n bytes is an
// error.
int read_source(source_handle *s, unsigned char *buf, std::size_t n)
{
	if (seek_to(s->stream, 0) != 0 || std::fread(buf, 1, n, s->stream) != n) {
		errno = EIO;
		return -1;
	}
	return 0;
}

std::FILE *source_stream(source_handle *s)
{
	return s->stream;
}

void close_source(source_handle *s)
{
	if (s->stream != nullptr)
		static_cast<void>(std::fclose(s->stream));
	s->stream = nullptr;
}

const unsigned char *map_source(source_handle *)
{
	return nullptr; // read through the stream
}

// map_source maps nothing, so there is nothing to drop, guard or report here.
void drop_mapped(source_handle *, std::int64_t, std::int64_t) {}

void guard_mappings() {}

bool mapping_failed()
{
	return false;
}

int query_in(const folder_handle &, const fs::path &at, const fs::path &name, file_status *st)
{
	return query_path((at / name).c_str(), st);
}

// An empty path means that there is nothing to remove: commit_temp clears it once the file has its
// final name, which keeps the destructor from deleting the result.
void remove_temp(const temp_file &t)
{
	if (!t.path.empty())
		DeleteFileW(t.path.c_str());
}

int create_temp(const fs::path &dir, temp_file *t, const std::string &before,
                std::shared_ptr<const folder_handle> in)
{
	t->in = std::move(in);
	for (int attempt = 0; attempt < 100; ++attempt) {
		t->path = dir / fs::u8path(before + temp_name().u8string());
		// CREATE_NEW fails on a name already taken, so no existing file is opened, and the loop
		// then tries another name. FILE_SHARE_DELETE allows renaming or deleting the file while
		// the stream is still open.
		HANDLE h = CreateFileW(t->path.c_str(), GENERIC_READ | GENERIC_WRITE,
		                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
		                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
			continue;
		if (h == INVALID_HANDLE_VALUE) {
			errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EACCES;
			// No file was made, so the destructor must find no path to delete.
			t->path.clear();
			return -1;
		}
		const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
		t->stream = fd >= 0 ? _wfdopen(fd, L"w+b") : nullptr;
		if (t->stream != nullptr)
			static_cast<void>(std::setvbuf(t->stream, nullptr, _IONBF, 0));
		if (t->stream == nullptr || query_stream(t->stream, &t->st) != 0) {
			// Once _open_osfhandle succeeds the descriptor owns the handle; only before that is it
			// closed directly.
			if (fd < 0)
				CloseHandle(h);
			discard_temp(t);
			errno = EIO;
			return -1;
		}
		return 0;
	}
	errno = EEXIST;
	return -1;
}

int write_temp(temp_file *t, const unsigned char *data, std::size_t n)
{
	if (std::fwrite(data, 1, n, t->stream) != n) {
		if (errno == 0)
			errno = EIO;
		return -1;
	}
	return 0;
}

std::FILE *temp_stream(temp_file *t)
{
	return t->stream;
}

int finish_temp(temp_file *t, std::optional<std::int64_t> modified)
{
	// Flushed before the time is set, since a later write would change the time again. ferror also
	// catches a write that failed earlier.
	if (std::fflush(t->stream) != 0 || std::ferror(t->stream) != 0) {
		errno = EIO;
		return -1;
	}
	if (!modified)
		return 0;
	const auto at = static_cast<std::uint64_t>(*modified);
	FILETIME written;
	written.dwLowDateTime = static_cast<DWORD>(at & 0xFFFFFFFFU);
	written.dwHighDateTime = static_cast<DWORD>(at >> 32);
	// The null arguments leave the creation and access times alone.
	if (!SetFileTime(handle_of(t->stream), nullptr, nullptr, &written)) {
		errno = EIO;
		return -1;
	}
	return 0;
}

std::size_t files_one_flush_holds(unsigned)
{
	return 1; // no flush of a whole volume: each file is flushed on its own
}

void start_writeback(const temp_file &) {}

bool flush_temps(temp_file *const *t, std::size_t n, int *errs)
{
	// Each file gets its own result, and a failure does not stop the rest.
	for (std::size_t i = 0; i < n; ++i)
		errs[i] = FlushFileBuffers(handle_of(t[i]->stream))
		              ? 0
		              : (GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO);
	return false;
}

void reserve_handles(std::size_t) {}

int flush_names(const folder_handle &)
{
	return 0; // NTFS journals its names; FAT has nothing to flush them with
}

int flush_names(const fs::path &)
{
	return 0;
}

commit commit_temp(temp_file *t, const fs::path &final, bool replace)
{
	// Without replace, an existing final file is left as it is and commit::exists is returned. On
	// any failure t keeps its path, so discarding it still removes the file.
	if (MoveFileExW(t->path.c_str(), final.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
		t->path.clear();
		return commit::done;
	}
	const DWORD err = GetLastError();
	errno = EIO;
	return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS ? commit::exists
	                                                               : commit::failed;
}

void uncommit_temp(const temp_file &t, const fs::path &final)
{
	file_status there;
	// The file keeps its identity through the rename, so a different file that has since taken the
	// name is not deleted.
	if (query_path(final.c_str(), &there) == 0 && same_file(there, t.st))
		DeleteFileW(final.c_str());
}

int close_temp(temp_file *t)
{
	int rc = 0;
	if (t->stream != nullptr)
		rc = std::fclose(t->stream) == 0 ? 0 : -1;
	// Cleared even when fclose fails, since the stream cannot be used after it. A second call then
	// returns 0.
	t->stream = nullptr;
	return rc;
}

bool out_of_space(int err)
{
	return err == ENOSPC;
}

bool stderr_is_terminal()
{
	DWORD mode;
	// The call succeeds only on a console handle, so it fails when the stream is redirected to a
	// file or a pipe.
	return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void watch_interrupts()
{
	SetConsoleCtrlHandler(note_console_event, TRUE);
}

int interrupted()
{
	return caught.load();
}

void end_as_interrupted(int)
{
	// The stack is not unwound, so a temp_file still alive would not remove its file: clean-up has
	// to come before this call.
	ExitProcess(STATUS_CONTROL_C_EXIT);
}
