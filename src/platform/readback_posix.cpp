// Read-back and write permission on POSIX systems.
#include "platform/readback.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace platform {

// The read loop runs only while code is 0, so a failed open, flush or cache drop returns its cause
// without a single call to sink.
int read_back(const QString& path, const std::function<void(const char*, std::size_t)>& sink) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int code = 0;
    // Dirty pages cannot be dropped: write them out first, then drop what the cache holds.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) code = errno;
    if (code == 0) {
        // posix_fadvise returns its error instead of setting errno; offset 0 with length 0 covers
        // the whole file.
        const int advice = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (advice != 0 && advice != ESPIPE) code = advice;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    while (code == 0) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal broke in before any byte was read, so the same read is simply repeated.
            if (errno == EINTR) continue;
            code = errno;
            break;
        }
        if (got == 0) break;
        sink(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return code;
}

int make_writable(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return errno;
    // Tested first because chmod needs ownership, which a writable file should not require: mode
    // 0444 goes on to become 0644, while 0644 returns here.
    if ((st.st_mode & S_IWUSR) != 0) return 0;
    return ::chmod(name.constData(), st.st_mode | S_IWUSR) == 0 ? 0 : errno;
}

}  // namespace platform
