// The file-system layer on Windows: wide-character paths throughout.
#include "files.h"

#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The 128-bit file id where the file system has one (ReFS needs all of it), else the
// 64-bit index of older systems.
void fill_identity(HANDLE h, const BY_HANDLE_FILE_INFORMATION &info, file_status *st)
{
	FILE_ID_INFO id;
	if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
		st->device = id.VolumeSerialNumber;
		static_assert(sizeof id.FileId.Identifier == sizeof st->id, "file id size");
		std::memcpy(st->id, id.FileId.Identifier, sizeof st->id);
		return;
	}
	st->device = info.dwVolumeSerialNumber;
	st->id[0] = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
	st->id[1] = 0;
}

int query_handle(HANDLE h, file_status *st)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
		return -1;
	st->size = static_cast<std::int64_t>(
	    (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
	const DWORD type = GetFileType(h);
	st->is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
	st->is_regular = !st->is_directory && type == FILE_TYPE_DISK;
	st->is_fifo = type == FILE_TYPE_PIPE;
	fill_identity(h, info, st);
	return 0;
}

HANDLE handle_of(std::FILE *stream)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

int query_path(const path_char *path, file_status *st)
{
	// No access rights are asked for: this reads attributes only, and backup
	// semantics let it open a directory too.
	HANDLE h = CreateFileW(path, 0, share_all, nullptr, OPEN_EXISTING,
	                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	const int rc = query_handle(h, st);
	if (h != INVALID_HANDLE_VALUE)
		CloseHandle(h);
	return rc;
}

int query_stream(std::FILE *stream, file_status *st)
{
	return query_handle(handle_of(stream), st);
}

int query_stdout(file_status *st)
{
	return query_handle(GetStdHandle(STD_OUTPUT_HANDLE), st);
}

int seek_to(std::FILE *stream, std::int64_t offset)
{
	return _fseeki64(stream, offset, SEEK_SET) == 0 ? 0 : -1;
}

void open_standard_streams() {}

std::FILE *open_source(const path_char *path)
{
	return _wfopen(path, L"rb");
}

std::FILE *open_target(const path_char *path)
{
	// Others may delete it while it is open: that is how an unfinished target is
	// removed by a second handle, even while this one still writes.
	HANDLE h = CreateFileW(path, GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
	                       FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return nullptr;
	const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
	if (fd < 0) {
		CloseHandle(h);
		return nullptr;
	}
	std::FILE *stream = _wfdopen(fd, L"wb");
	if (stream == nullptr)
		_close(fd);
	return stream;
}

int empty_target(std::FILE *target)
{
	return SetEndOfFile(handle_of(target)) ? 0 : -1;
}

int remember_written(const path_char *path, std::FILE *stream, written_file *w)
{
	w->known = false;
	if (query_stream(stream, &w->st) != 0 || std::wcslen(path) >= written_path_max)
		return -1;
	std::wcscpy(w->path, path);
	w->known = true;
	return 0;
}

int remove_written(const written_file *w)
{
	if (!w->known)
		return -1;
	// Opened again by name, the handle tells whether the name still names the file
	// written, and marks just that file for deletion, however the name changes after.
	HANDLE h = CreateFileW(w->path, DELETE, share_all, nullptr, OPEN_EXISTING,
	                       FILE_ATTRIBUTE_NORMAL, nullptr);
	file_status now;
	int rc = -1;
	if (query_handle(h, &now) == 0 && now.is_regular && same_file(now, w->st)) {
		FILE_DISPOSITION_INFO gone{TRUE};
		if (SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
			rc = 0;
	}
	if (h != INVALID_HANDLE_VALUE)
		CloseHandle(h);
	return rc;
}
