// The data folder's lock on Windows: LockFileEx on a handle of our own (not inheritable), which
// the system releases when the handle is closed or the process ends.
#include "platform/one_program.h"

#include <utility>

#include "platform/win32.h"

namespace platform {

using win32::wide;

LockedFile::~LockedFile() { release(); }

LockedFile::LockedFile(LockedFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

void LockedFile::release() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

int lock_file(const QString& path, LockedFile& out) {
    out.release();
    // Others may open the file (to try the lock themselves); only the lock is exclusive.
    HANDLE file = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return win32::last_errno();
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EBUSY
                                                                          : win32::errno_of(error);
    }
    out.handle_ = reinterpret_cast<std::intptr_t>(file);
    return 0;
}

void allow_other_to_come_forward() {
    // Only the program the user works in may hand this on; a refusal changes nothing else.
    AllowSetForegroundWindow(ASFW_ANY);
}

}  // namespace platform
