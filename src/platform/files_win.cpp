// File primitives on Windows, written against the documented Win32 calls: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING for renames that must not replace, ReplaceFileW for a replacing one,
// CopyFileExW with COPY_FILE_FAIL_IF_EXISTS for copies, SetFileTime and FlushFileBuffers.
#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace platform {

using win32::last_errno;
using win32::wide;

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// What a copy's progress routine needs: the caller's hook, asked once the target exists.
struct CopyHook {
    const std::function<int()>* created;
    bool asked = false;
    int code = 0;
};

DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                             DWORD reason, HANDLE, HANDLE, LPVOID data) {
    auto* hook = static_cast<CopyHook*>(data);
    if (reason == CALLBACK_STREAM_SWITCH && !hook->asked) {
        hook->asked = true;
        if (*hook->created) hook->code = (*hook->created)();
        if (hook->code != 0) return PROGRESS_CANCEL;  // the system removes the new file
    }
    return PROGRESS_CONTINUE;
}

// Gives the new copy `dst` the access and modification times of `src` and flushes it to disk.
int finish_copy(const QString& src, const QString& dst) {
    HANDLE in = CreateFileW(wide(src), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return last_errno();
    FILETIME created{}, accessed{}, written{};
    const BOOL got = GetFileTime(in, &created, &accessed, &written);
    const int got_code = got ? 0 : last_errno();
    CloseHandle(in);
    if (!got) return got_code;

    // A read-only original gives a read-only copy, which takes new times but no flush.
    bool can_flush = true;
    HANDLE out = CreateFileW(wide(dst), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        can_flush = false;
        out = CreateFileW(wide(dst), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (out == INVALID_HANDLE_VALUE) return last_errno();
    int code = 0;
    if (!SetFileTime(out, nullptr, &accessed, &written)) code = last_errno();
    if (code == 0 && can_flush && !FlushFileBuffers(out)) code = last_errno();
    if (!CloseHandle(out) && code == 0) code = last_errno();
    return code;
}

bool same_state(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

// copy_file with a watch: a ReadFile and WriteFile loop, as CopyFileExW shows no bytes.
int copy_watched(const QString& src, const QString& dst, bool exclusive,
                 const std::function<int()>& created, CopyWatch& watch) {
    HANDLE in = CreateFileW(wide(src), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return last_errno();
    BY_HANDLE_FILE_INFORMATION before{};
    HANDLE out = INVALID_HANDLE_VALUE;
    // Closes what is open; with a cause, also removes the copy made so far.
    auto end = [&](int code) {
        CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE && !CloseHandle(out) && code == 0) code = last_errno();
        if (code != 0 && out != INVALID_HANDLE_VALUE) DeleteFileW(wide(dst));
        return code;
    };
    if (!GetFileInformationByHandle(in, &before)) return end(last_errno());
    out = CreateFileW(wide(dst), GENERIC_WRITE, 0, nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (out == INVALID_HANDLE_VALUE) return end(last_errno());
    if (created) {
        if (const int code = created()) return end(code);
    }
    std::vector<char> buffer(1 << 20);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got, nullptr))
            return end(last_errno());
        if (got == 0) break;
        if (watch.sink) watch.sink(buffer.data(), got);
        for (DWORD done = 0; done < got;) {
            DWORD wrote = 0;
            if (!WriteFile(out, buffer.data() + done, got - done, &wrote, nullptr))
                return end(last_errno());
            done += wrote;
        }
        copied += got;
    }
    BY_HANDLE_FILE_INFORMATION after{};
    if (!GetFileInformationByHandle(in, &after)) return end(last_errno());
    const std::uint64_t size = (std::uint64_t{before.nFileSizeHigh} << 32) | before.nFileSizeLow;
    watch.changed = !same_state(before, after) || copied != size;
    if (!SetFileTime(out, nullptr, &before.ftLastAccessTime, &before.ftLastWriteTime))
        return end(last_errno());
    if (!FlushFileBuffers(out)) return end(last_errno());
    if (const int code = end(0)) return code;
    // The read-only mark last, as a read-only file could not have been written (best effort).
    if ((before.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(wide(dst), FILE_ATTRIBUTE_READONLY);
    return 0;
}

}  // namespace

// ---- File -------------------------------------------------------------------------------------

File::~File() {
    if (is_open()) CloseHandle(handle_of(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (is_open()) CloseHandle(handle_of(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

int File::read(char* buffer, std::size_t n, std::size_t& got) {
    got = 0;
    while (got < n) {
        const DWORD want = DWORD(std::min<std::size_t>(n - got, 1u << 30));
        DWORD done = 0;
        if (!ReadFile(handle_of(handle_), buffer + got, want, &done, nullptr)) return last_errno();
        if (done == 0) break;
        got += done;
    }
    return 0;
}

int File::read_at(std::int64_t offset, char* buffer, std::size_t n, std::size_t& got) {
    got = 0;
    while (got < n) {
        const std::uint64_t at = std::uint64_t(offset) + got;
        OVERLAPPED where{};
        where.Offset = DWORD(at & 0xFFFFFFFFu);
        where.OffsetHigh = DWORD(at >> 32);
        const DWORD want = DWORD(std::min<std::size_t>(n - got, 1u << 30));
        DWORD done = 0;
        if (!ReadFile(handle_of(handle_), buffer + got, want, &done, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return last_errno();
        }
        if (done == 0) break;
        got += done;
    }
    return 0;
}

int File::write_all(const char* data, std::size_t n) {
    while (n > 0) {
        const DWORD want = DWORD(std::min<std::size_t>(n, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(handle_of(handle_), data, want, &done, nullptr)) return last_errno();
        data += done;
        n -= done;
    }
    return 0;
}

int File::seek(std::int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(handle_of(handle_), to, nullptr, FILE_BEGIN) ? 0 : last_errno();
}

int File::size(std::int64_t& out) const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_of(handle_), &size)) return last_errno();
    out = size.QuadPart;
    return 0;
}

int File::flush() { return FlushFileBuffers(handle_of(handle_)) ? 0 : last_errno(); }

// The system's lazy writer already puts written pages on the disk as it goes.
void File::write_back() {}

int File::close() {
    if (!is_open()) return 0;
    return CloseHandle(handle_of(std::exchange(handle_, -1))) ? 0 : last_errno();
}

// Windows opens every file by its whole path: the folder is not held open.
FolderOpens::FolderOpens(const QString& folder) : folder_(folder) {}
FolderOpens::~FolderOpens() = default;

int open_read(const QString& path, File& out) {
    HANDLE h = CreateFileW(wide(path), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attrs = GetFileAttributesW(wide(path));
        if (error == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
            (attrs & FILE_ATTRIBUTE_DIRECTORY))
            return EISDIR;
        return win32::errno_of(error);
    }
    out = File();
    out.handle_ = reinterpret_cast<std::intptr_t>(h);
    return 0;
}

int create_exclusive(const QString& path, File& out) {
    HANDLE h = CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    out = File();
    out.handle_ = reinterpret_cast<std::intptr_t>(h);
    return 0;
}

void keep_mode_of(const QString&, File&) {}

// ---- Names ------------------------------------------------------------------------------------

int rename_noreplace(const QString& src, const QString& dst) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails (EXDEV) instead of copying.
    return MoveFileExW(wide(src), wide(dst), MOVEFILE_WRITE_THROUGH) ? 0 : last_errno();
}

int rename_replace(const QString& src, const QString& dst) {
    if (exists(dst)) {
        if (ReplaceFileW(wide(dst), wide(src), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr))
            return 0;
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return last_errno();
        // The file to replace went away meanwhile: a plain rename does.
    }
    return MoveFileExW(wide(src), wide(dst), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_errno();
}

int copy_file(const QString& src, const QString& dst, bool exclusive,
              const std::function<int()>& created, CopyWatch* watch) {
    if (watch) return copy_watched(src, dst, exclusive, created, *watch);
    CopyHook hook{&created};
    if (!CopyFileExW(wide(src), wide(dst), copy_progress, &hook, nullptr,
                     exclusive ? COPY_FILE_FAIL_IF_EXISTS : 0)) {
        const DWORD error = GetLastError();
        if (hook.code != 0) return hook.code;
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            if (exclusive) return EEXIST;  // someone else's file: left alone
        }
        if (hook.asked) DeleteFileW(wide(dst));
        return win32::errno_of(error);
    }
    if (const int code = finish_copy(src, dst)) {
        DeleteFileW(wide(dst));
        return code;
    }
    return 0;
}

int wait_written(const QString& path) {
    HANDLE h = CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD attrs = GetFileAttributesW(wide(path));
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) return 0;
        return last_errno();
    }
    int code = FlushFileBuffers(h) ? 0 : last_errno();
    if (!CloseHandle(h) && code == 0) code = last_errno();
    return code;
}

// Renames here are made with MOVEFILE_WRITE_THROUGH and files are flushed before they are
// renamed; a folder needs no flush of its own.
void flush_folder_of(const QString&) {}

std::int64_t thread_disk_reads() { return 0; }

int remove_file(const QString& path) { return DeleteFileW(wide(path)) ? 0 : last_errno(); }

int make_folder(const QString& path) {
    return CreateDirectoryW(wide(path), nullptr) ? 0 : last_errno();
}

bool exists(const QString& path) {
    return GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES;
}

Writers open_for_writing(const QString& path) {
    // Refusing to share writing: the open fails while any handle may write the file.
    const HANDLE file = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return Writers::none;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? Writers::held : Writers::unknown;
}

int free_space(const QString& folder, std::int64_t& bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide(folder), &available, nullptr, nullptr)) return last_errno();
    bytes = std::int64_t(available.QuadPart);
    return 0;
}

int volume_space(const QString& folder, VolumeSpace& out) {
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    if (!GetDiskFreeSpaceExW(wide(folder), &available, &total, nullptr)) return last_errno();
    out.total = std::int64_t(total.QuadPart);
    out.available = std::int64_t(available.QuadPart);
    // The root of the volume (a drive, a share, or the folder a volume is mounted on) and its
    // serial number; a volume that gives none keeps the identity 0.
    out.id = 0;
    std::vector<wchar_t> root(std::size_t(folder.size()) + MAX_PATH + 1);
    DWORD serial = 0;
    if (GetVolumePathNameW(wide(folder), root.data(), DWORD(root.size())) &&
        GetVolumeInformationW(root.data(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        out.id = serial;
    return 0;
}

QString error_text(int code) {
    char buffer[256] = {};
    if (strerror_s(buffer, sizeof buffer, code) != 0) return QString();
    return QString::fromLocal8Bit(buffer);
}

}  // namespace platform
