// Checked copies, read-back and the read-only attribute on Windows: the copy is a ReadFile and
// WriteFile loop flushed with FlushFileBuffers before it is closed; the read-back goes through a
// handle opened with FILE_FLAG_NO_BUFFERING (sector-aligned buffer and sizes), and
// SetFileAttributesW sets the read-only mark.
#include "platform/readback.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace platform {

using win32::last_errno;
using win32::wide;

namespace {

constexpr DWORD kChunk = 1u << 20;  // a multiple of every sector size

// A handle closed when dropped.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (is_open()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool is_open() const { return h_ != INVALID_HANDLE_VALUE; }
    int close() {
        const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
        return h == INVALID_HANDLE_VALUE || CloseHandle(h) ? 0 : last_errno();
    }

private:
    HANDLE h_;
};

int write_full(HANDLE h, const char* data, DWORD n) {
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(h, data, n, &done, nullptr)) return last_errno();
        data += done;
        n -= done;
    }
    return 0;
}

bool same_file_state(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

}  // namespace

int copy_watched(const QString& src, const QString& dst, const std::function<int()>& created,
                 const ChunkSink& sink, bool& changed) {
    changed = false;
    Handle in(CreateFileW(wide(src), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.is_open()) return last_errno();
    BY_HANDLE_FILE_INFORMATION before{};
    if (!GetFileInformationByHandle(in.get(), &before)) return last_errno();

    Handle out(CreateFileW(wide(dst), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out.is_open()) return last_errno();
    // From here on the copy is ours: every failure removes it again.
    auto give_up = [&](int code) {
        out.close();
        DeleteFileW(wide(dst));
        return code;
    };
    if (created) {
        if (const int code = created()) return give_up(code);
    }
    std::vector<char> buffer(kChunk);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.get(), buffer.data(), kChunk, &got, nullptr)) return give_up(last_errno());
        if (got == 0) break;
        if (sink) sink(buffer.data(), got);
        if (const int code = write_full(out.get(), buffer.data(), got)) return give_up(code);
        copied += got;
    }
    BY_HANDLE_FILE_INFORMATION after{};
    if (!GetFileInformationByHandle(in.get(), &after)) return give_up(last_errno());
    const std::uint64_t size = (std::uint64_t{before.nFileSizeHigh} << 32) | before.nFileSizeLow;
    changed = !same_file_state(before, after) || copied != size;

    if (!SetFileTime(out.get(), nullptr, &before.ftLastAccessTime, &before.ftLastWriteTime))
        return give_up(last_errno());
    if (!FlushFileBuffers(out.get())) return give_up(last_errno());
    if (const int code = out.close()) {
        DeleteFileW(wide(dst));
        return code;
    }
    // The read-only mark last, as a read-only copy could not have been written. Best effort, as
    // the permission bits are on POSIX.
    if ((before.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(wide(dst), FILE_ATTRIBUTE_READONLY);
    return 0;
}

// The copy was flushed before it was closed.
int wait_written(const QString& path) {
    return GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES ? 0 : last_errno();
}

int read_back(const QString& path, const ChunkSink& sink) {
    {
        HANDLE h = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            FlushFileBuffers(h);
            CloseHandle(h);
        }
    }
    HANDLE h = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    char* buffer =
        static_cast<char*>(VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (buffer == nullptr) {
        CloseHandle(h);
        return ENOMEM;
    }
    int code = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, kChunk, &got, nullptr)) {
            code = last_errno();
            break;
        }
        if (got == 0) break;
        sink(buffer, got);
    }
    VirtualFree(buffer, 0, MEM_RELEASE);
    CloseHandle(h);
    return code;
}

int make_writable(const QString& path) {
    const DWORD attrs = GetFileAttributesW(wide(path));
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_errno();
    if ((attrs & FILE_ATTRIBUTE_READONLY) == 0) return 0;
    return SetFileAttributesW(wide(path), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY}) ? 0
                                                                                   : last_errno();
}

}  // namespace platform
