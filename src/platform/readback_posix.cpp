// Checked copies, read-back and write permission on POSIX systems (Linux here).
#include "platform/readback.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// A descriptor closed when dropped.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes now and reports the close's own error (deferred write errors show up here).
    int close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// This thread's copy buffer, kept between files so that each copy does not map and fault in a
// fresh one.
std::vector<char>& chunk_buffer() {
    thread_local std::vector<char> buffer(kChunk);
    return buffer;
}

// Reads until `n` bytes are in or the file ends; returns 0 or the errno.
int read_full(int fd, char* buffer, std::size_t n, std::size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return 0;
}

int write_full(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

// fsync, where file systems that keep nothing to flush (or are read-only) are no failure.
int flush_fd(int fd) {
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

int copy_watched(const QString& src, const QString& dst, const std::function<int()>& created,
                 const ChunkSink& sink, bool& changed) {
    changed = false;
    Fd in(::open(QFile::encodeName(src).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.is_open()) return errno;
    struct stat before;
    if (::fstat(in.get(), &before) != 0) return errno;
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // advice only

    const QByteArray d = QFile::encodeName(dst);
    Fd out(::open(d.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.is_open()) return errno;
    // From here on the copy is ours: every failure removes it again.
    auto give_up = [&](int code) {
        out.close();
        ::unlink(d.constData());
        return code;
    };
    if (created) {
        if (const int code = created()) return give_up(code);
    }
    std::vector<char>& buffer = chunk_buffer();
    std::int64_t offset = 0;
    for (;;) {
        std::size_t got = 0;
        if (const int code = read_full(in.get(), buffer.data(), buffer.size(), got))
            return give_up(code);
        if (got == 0) break;
        if (sink) sink(buffer.data(), got);
        if (const int code = write_full(out.get(), buffer.data(), got)) return give_up(code);
#ifdef __linux__
        // Start writing this chunk out now, so that the flush before the check has little
        // left to wait for.
        ::sync_file_range(out.get(), offset, static_cast<off_t>(got), SYNC_FILE_RANGE_WRITE);
#endif
        offset += static_cast<std::int64_t>(got);
        if (got < buffer.size()) break;
    }
    // A writer that puts the old time back still moves the change time.
    struct stat after;
    if (::fstat(in.get(), &after) != 0) return give_up(errno);
    changed = after.st_size != before.st_size || offset != before.st_size ||
              !same_time(after.st_mtim, before.st_mtim) ||
              !same_time(after.st_ctim, before.st_ctim);

    ::fchmod(out.get(), before.st_mode & 07777);  // best effort: some file systems keep no modes
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::futimens(out.get(), times) != 0) return give_up(errno);
    if (const int code = out.close()) {
        ::unlink(d.constData());
        return code;
    }
    return 0;
}

int wait_written(const QString& path) {
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return errno;
    return flush_fd(fd.get());
}

int read_back(const QString& path, const ChunkSink& sink) {
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return errno;
    // Dirty pages cannot be dropped: write them out first, then drop what the cache holds.
    if (const int code = flush_fd(fd.get())) return code;
    const int advice = ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (advice != 0 && advice != ESPIPE) return advice;
    std::vector<char>& buffer = chunk_buffer();
    for (;;) {
        std::size_t got = 0;
        if (const int code = read_full(fd.get(), buffer.data(), buffer.size(), got)) return code;
        if (got == 0) return 0;
        sink(buffer.data(), got);
        if (got < buffer.size()) return 0;
    }
}

int make_writable(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return errno;
    if ((st.st_mode & S_IWUSR) != 0) return 0;
    return ::chmod(name.constData(), st.st_mode | S_IWUSR) == 0 ? 0 : errno;
}

}  // namespace platform
