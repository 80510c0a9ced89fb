// Read-back and the read-only attribute on Windows: FlushFileBuffers, then a read through a
// handle opened with FILE_FLAG_NO_BUFFERING (sector-aligned buffer and sizes), and
// SetFileAttributesW for the read-only mark.
#include "platform/readback.h"

#include "platform/win32.h"

namespace platform {

using win32::last_errno;
using win32::wide;

int read_back(const QString& path, const std::function<void(const char*, std::size_t)>& sink) {
    {
        // Flushing needs a handle with write access, which the reading handle below does not have.
        // When this open fails, as it does for a read-only file, the flush is skipped and the read
        // still goes ahead.
        HANDLE h = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            FlushFileBuffers(h);
            // Closed before the next open, which shares reading only and would be refused while a
            // handle with write access exists.
            CloseHandle(h);
        }
    }
    HANDLE h = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    const DWORD chunk = 1u << 20;  // a multiple of every sector size
    // VirtualAlloc gives page-aligned memory, which unbuffered reads need and a plain new does not
    // promise.
    char* buffer =
        static_cast<char*>(VirtualAlloc(nullptr, chunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (buffer == nullptr) {
        CloseHandle(h);
        return ENOMEM;
    }
    int code = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, chunk, &got, nullptr)) {
            // Taken before the cleanup below, whose calls may overwrite the last error.
            code = last_errno();
            break;
        }
        if (got == 0) break;
        sink(buffer, got);
    }
    // MEM_RELEASE requires a size of 0 and gives back the whole allocation.
    VirtualFree(buffer, 0, MEM_RELEASE);
    CloseHandle(h);
    return code;
}

int make_writable(const QString& path) {
    const DWORD attrs = GetFileAttributesW(wide(path));
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_errno();
    if ((attrs & FILE_ATTRIBUTE_READONLY) == 0) return 0;
    // Clears one bit and keeps the others: 0x21 (read-only and archive) becomes 0x20.
    return SetFileAttributesW(wide(path), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY}) ? 0
                                                                                   : last_errno();
}

}  // namespace platform
