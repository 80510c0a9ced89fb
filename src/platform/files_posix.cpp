// File primitives on POSIX systems (Linux here). Renames that must not replace use
// renameat2(RENAME_NOREPLACE), which the kernel performs as one step.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>

namespace platform {
namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Repeats `step(done)`, one system read of what is still wanted after `done` bytes, until `n`
// bytes are in or the file ends; returns 0 or the errno.
template <typename Step>
int read_fully(std::size_t n, std::size_t& got, Step step) {
    got = 0;
    while (got < n) {
        const ssize_t r = step(got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return 0;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// ---- File -------------------------------------------------------------------------------------

File::~File() {
    if (is_open()) ::close(fd_of(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (is_open()) ::close(fd_of(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

int File::read(char* buffer, std::size_t n, std::size_t& got) {
    return read_fully(
        n, got, [&](std::size_t done) { return ::read(fd_of(handle_), buffer + done, n - done); });
}

int File::read_at(std::int64_t offset, char* buffer, std::size_t n, std::size_t& got) {
    return read_fully(n, got, [&](std::size_t done) {
        return ::pread(fd_of(handle_), buffer + done, n - done,
                       static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
}

int File::write_all(const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_of(handle_), data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

int File::seek(std::int64_t offset) {
    return ::lseek(fd_of(handle_), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int File::size(std::int64_t& out) const {
    struct stat st;
    if (::fstat(fd_of(handle_), &st) != 0) return errno;
    out = static_cast<std::int64_t>(st.st_size);
    return 0;
}

int File::flush() { return ::fsync(fd_of(handle_)) == 0 ? 0 : errno; }

void File::write_back() {
#ifdef __linux__
    ::sync_file_range(fd_of(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

int File::close() {
    if (!is_open()) return 0;
    const int fd = fd_of(std::exchange(handle_, -1));
    return ::close(fd) == 0 ? 0 : errno;
}

namespace {

thread_local const FolderOpens* t_folder_opens = nullptr;

}  // namespace

FolderOpens::FolderOpens(const QString& folder) : folder_(folder) {
    fd_ = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    outer_ = t_folder_opens;
    t_folder_opens = this;
}

FolderOpens::~FolderOpens() {
    if (fd_ < 0) return;
    t_folder_opens = outer_;
    ::close(fd_);
}

int open_read(const QString& path, File& out) {
    int fd = -1;
    const FolderOpens* in = t_folder_opens;
    const qsizetype at =
        in ? in->folder_.size() + (in->folder_.endsWith(QLatin1Char('/')) ? 0 : 1) : 0;
    if (in && path.size() > at && path[at - 1] == QLatin1Char('/') &&
        QStringView(path).first(in->folder_.size()) == in->folder_ &&
        !QStringView(path).sliced(at).contains(QLatin1Char('/'))) {
        fd = ::openat(in->fd_, native(path.sliced(at)).constData(), O_RDONLY | O_CLOEXEC);
    } else {
        fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return errno;
    // A folder opens here (no extra system call to tell it); its first read fails with EISDIR.
    out = File();
    out.handle_ = fd;
    return 0;
}

int create_exclusive(const QString& path, File& out) {
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    out = File();
    out.handle_ = fd;
    return 0;
}

void keep_mode_of(const QString& like, File& file) {
    struct stat st;
    if (::stat(native(like).constData(), &st) == 0)
        ::fchmod(fd_of(file.handle_), st.st_mode & 07777);
}

// ---- Names ------------------------------------------------------------------------------------

int rename_noreplace(const QString& src, const QString& dst) {
    const QByteArray s = native(src);
    const QByteArray d = native(dst);
    if (::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, d.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int code = errno;
    if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return code;

    // The file system has no one-step no-replace rename. A hard link is still created only
    // when the name is free, so link the new name and then drop the old one.
    if (::link(s.constData(), d.constData()) == 0) {
        if (::unlink(s.constData()) != 0) {
            const int unlink_code = errno;
            ::unlink(d.constData());
            return unlink_code;
        }
        return 0;
    }
    const int link_code = errno;
    if (link_code != EPERM && link_code != ENOTSUP && link_code != ENOSYS && link_code != EMLINK)
        return link_code;
    // No hard links either (FAT-style volumes, folders): test the name, then rename. Only here
    // can something that appears between the test and the rename be replaced.
    struct stat st;
    if (::lstat(d.constData(), &st) == 0) return EEXIST;
    return ::rename(s.constData(), d.constData()) == 0 ? 0 : errno;
}

int rename_replace(const QString& src, const QString& dst) {
    return ::rename(native(src).constData(), native(dst).constData()) == 0 ? 0 : errno;
}

int copy_file(const QString& src, const QString& dst, bool exclusive,
              const std::function<int()>& created, CopyWatch* watch) {
    File in;
    if (const int code = open_read(src, in)) return code;
    struct stat st;
    if (::fstat(fd_of(in.handle_), &st) != 0) return errno;
    ::posix_fadvise(fd_of(in.handle_), 0, 0, POSIX_FADV_SEQUENTIAL);  // advice only

    const QByteArray d = native(dst);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    File out;
    out.handle_ = ::open(d.constData(), flags, 0666);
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
    std::vector<char> buffer(1 << 20);
    off_t copied = 0;
    for (;;) {
        std::size_t got = 0;
        if (const int code = in.read(buffer.data(), buffer.size(), got)) return give_up(code);
        if (got == 0) break;
        if (watch && watch->sink) watch->sink(buffer.data(), got);
        if (const int code = out.write_all(buffer.data(), got)) return give_up(code);
#ifdef __linux__
        // Writing out starts now, so that the flush at the end has little left to wait for.
        ::sync_file_range(fd_of(out.handle_), copied, static_cast<off_t>(got),
                          SYNC_FILE_RANGE_WRITE);
#endif
        copied += static_cast<off_t>(got);
        if (got < buffer.size()) break;
    }
    if (watch) {
        struct stat now;
        if (::fstat(fd_of(in.handle_), &now) != 0) return give_up(errno);
        // A writer that puts the old modification time back still moves the change time.
        watch->changed = now.st_size != st.st_size || copied != st.st_size ||
                         !same_time(now.st_mtim, st.st_mtim) || !same_time(now.st_ctim, st.st_ctim);
    }
    ::fchmod(fd_of(out.handle_),
             st.st_mode & 07777);  // best effort: some file systems keep no modes
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd_of(out.handle_), times) != 0) return give_up(errno);
    if (!watch) {
        if (const int code = out.flush()) return give_up(code);
    }
    if (const int code = out.close()) {
        ::unlink(d.constData());
        return code;
    }
    return 0;
}

int wait_written(const QString& path) {
    File file;
    if (const int code = open_read(path, file)) return code;
    const int code = file.flush();
    return code == EINVAL || code == EROFS ? 0 : code;  // nothing to flush there
}

void flush_folder_of(const QString& path) {
    const QByteArray full = native(path);
    const int slash = full.lastIndexOf('/');
    QByteArray folder = full.left(slash);
    if (slash < 0) folder = ".";
    if (slash == 0) folder = "/";
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::int64_t thread_disk_reads() {
#ifdef RUSAGE_THREAD
    struct rusage use {};
    if (::getrusage(RUSAGE_THREAD, &use) != 0) return 0;
    return std::int64_t(use.ru_inblock);
#else
    return 0;
#endif
}

int remove_file(const QString& path) { return ::unlink(native(path).constData()) == 0 ? 0 : errno; }

int make_folder(const QString& path) {
    return ::mkdir(native(path).constData(), 0777) == 0 ? 0 : errno;
}

bool exists(const QString& path) {
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

Writers open_for_writing(const QString& path) {
#if defined(F_SETLEASE) && defined(F_SETSIG)
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Writers::unknown;
    // A writer that opens the file in the moment the lease is held breaks it, and the system
    // tells the holder with a signal: SIGIO would end the process, SIGURG is passed over.
    ::fcntl(fd, F_SETSIG, SIGURG);
    const int rc = ::fcntl(fd, F_SETLEASE, F_RDLCK);
    const int err = errno;
    if (rc == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    if (rc == 0) return Writers::none;
    return err == EAGAIN || err == EBUSY ? Writers::held : Writers::unknown;
#else
    static_cast<void>(path);
    return Writers::unknown;
#endif
}

int free_space(const QString& folder, std::int64_t& bytes) {
    struct statvfs vfs;
    if (::statvfs(native(folder).constData(), &vfs) != 0) return errno;
    bytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    return 0;
}

int volume_space(const QString& folder, VolumeSpace& out) {
    struct statvfs vfs;
    struct stat st;
    const QByteArray name = native(folder);
    if (::statvfs(name.constData(), &vfs) != 0) return errno;
    if (::stat(name.constData(), &st) != 0) return errno;
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize);
    out.total = static_cast<std::int64_t>(vfs.f_blocks) * unit;
    out.available = static_cast<std::int64_t>(vfs.f_bavail) * unit;
    out.id = static_cast<std::uint64_t>(st.st_dev);
    return 0;
}

QString error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

}  // namespace platform
