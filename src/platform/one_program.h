#pragma once

#include <QString>

#include <cstdint>

// What keeps one program to a data folder: a lock file held with the system's exclusive lock,
// which the system lets go of when the holder closes it or its process ends however it ends
// (a crash, a kill, a power cut), and the permission a later start gives the first program to
// bring its window to the front.
namespace platform {

// A file held open with an exclusive lock; the lock goes when this is dropped.
class LockedFile {
public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool held() const { return handle_ != -1; }

private:
    friend int lock_file(const QString& path, LockedFile& out);
    void release();
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
};

// Opens `path` (creating it, empty, when missing) and takes its exclusive lock without waiting.
// Returns 0, EBUSY when another holder has the lock (another process, or another LockedFile of
// this one), or the cause why the file cannot be opened. The handle is never inherited by child
// processes. The file is never removed: a name removed while another start waits to lock it
// would let two programs each hold a lock of their own.
int lock_file(const QString& path, LockedFile& out);

// Lets another process of this user bring its window to the front, which the system otherwise
// refuses to a program the user is not working in; a no-op where the system never refuses.
void allow_other_to_come_forward();

}  // namespace platform
