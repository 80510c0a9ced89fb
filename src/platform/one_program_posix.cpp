// The data folder's lock on POSIX systems: flock on a descriptor of our own, so that the lock
// belongs to this open file and goes when it is closed or the process ends.
#include "platform/one_program.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

namespace platform {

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
    if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

int lock_file(const QString& path, LockedFile& out) {
    out.release();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return errno;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return err;
    }
    out.handle_ = fd;
    return 0;
}

void allow_other_to_come_forward() {}

}  // namespace platform
