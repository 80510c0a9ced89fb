#include "core/fsops.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

// This implementation is for POSIX hosts (Linux here). Renames that must not replace use
// renameat2(RENAME_NOREPLACE), which the kernel performs as one step.

namespace fsops {

QString system_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

namespace {

// ---- Fault table ------------------------------------------------------------------------------
// Shared by every thread: `any_fault` is read without the lock so that production code, which
// never injects, pays one atomic load per operation; the table itself is touched only under
// `fault_mutex`.
struct Fault {
    Op op;
    QString path_part;
    int code;
    int times;  // < 0: always
};

std::atomic<bool> any_fault{false};
std::mutex fault_mutex;
std::vector<Fault>& fault_table() {
    static std::vector<Fault> table;
    return table;
}

QString quoted(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

[[noreturn]] void fail(int code, const QString& action) {
    throw Error(code, QStringLiteral("Couldn't %1: %2").arg(action, system_text(code)));
}

// What an operation was doing, for the message of an injected fault.
QString action_of(Op op, const QString& a, const QString& b) {
    switch (op) {
        case Op::Rename:
            return QStringLiteral("rename %1 to %2").arg(quoted(a), quoted(b));
        case Op::Copy:
            return QStringLiteral("copy %1 to %2").arg(quoted(a), quoted(b));
        case Op::Write:
            return QStringLiteral("write %1").arg(quoted(a));
        case Op::Remove:
            return QStringLiteral("remove %1").arg(quoted(a));
        case Op::MakeDir:
            return QStringLiteral("create the folder %1").arg(quoted(a));
        case Op::List:
            return QStringLiteral("list %1").arg(quoted(a));
        case Op::Open:
            return QStringLiteral("open %1").arg(quoted(a));
        case Op::Read:
            return QStringLiteral("read %1").arg(quoted(a));
    }
    return quoted(a);
}

// Throws the injected fault for `op` on either path.
void check_injected(Op op, const QString& a, const QString& b = {}) {
    if (!any_fault.load(std::memory_order_acquire)) return;
    int code = injected(op, a);
    if (code == 0 && !b.isEmpty()) code = injected(op, b);
    if (code != 0) fail(code, action_of(op, a, b));
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool lexists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// Six random lower-case hex digits.
QString random_hex6() {
    return QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1u << 24), 6, 16,
                                    QLatin1Char('0'));
}

// Closes `fd` on every way out unless released.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the close's own error (deferred write errors show up here).
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes all of `size` bytes; returns 0 or the errno.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Flushes the folder entry of a rename to disk. Best effort: some file systems refuse fsync on
// a folder, and the rename itself has already happened.
void sync_folder_of(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    QByteArray folder = path.left(slash);
    if (slash < 0) folder = ".";
    if (slash == 0) folder = "/";
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies the content, permission bits and access and modification times of `src` into the new
// file `part`, created exclusively (`exclusive`) or emptied when it exists, and flushes it to
// disk. On failure the part file, if this call created or emptied it, is removed.
void copy_into_part(const QString& src, const QString& part, bool exclusive) {
    const QByteArray s = native(src);
    const QByteArray p = native(part);
    Fd in(::open(s.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail(errno, QStringLiteral("open %1").arg(quoted(src)));
    struct stat st;
    if (::fstat(in.get(), &st) != 0) fail(errno, QStringLiteral("read %1").arg(quoted(src)));
    if (S_ISDIR(st.st_mode)) fail(EISDIR, QStringLiteral("copy %1").arg(quoted(src)));

    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    Fd out(::open(p.constData(), flags, 0666));
    if (out.get() < 0) fail(errno, QStringLiteral("create %1").arg(quoted(part)));

    auto give_up = [&](int code, const QString& action) {
        out.close();
        ::unlink(p.constData());
        fail(code, action);
    };
    // Injected faults strike once the part file exists, so its removal is exercised too.
    try {
        check_injected(Op::Copy, src, part);
    } catch (const Error& e) {
        give_up(e.code(), QStringLiteral("copy %1 to %2").arg(quoted(src), quoted(part)));
    }

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            give_up(errno, QStringLiteral("read %1").arg(quoted(src)));
        }
        if (n == 0) break;
        if (const int code = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)))
            give_up(code, QStringLiteral("write %1").arg(quoted(part)));
    }
    ::fchmod(out.get(), st.st_mode & 07777);  // best effort: some file systems keep no modes
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0)
        give_up(errno, QStringLiteral("set the file times of %1").arg(quoted(part)));
    if (::fsync(out.get()) != 0) give_up(errno, QStringLiteral("write %1").arg(quoted(part)));
    if (const int code = out.close()) {
        ::unlink(p.constData());
        fail(code, QStringLiteral("write %1").arg(quoted(part)));
    }
}

}  // namespace

// ---- Fault injection --------------------------------------------------------------------------

void inject(Op op, const QString& path_part, int code, int times) {
    if (times == 0) return;
    std::lock_guard lock(fault_mutex);
    fault_table().push_back({op, path_part, code, times});
    any_fault.store(true, std::memory_order_release);
}

void clear_faults() {
    std::lock_guard lock(fault_mutex);
    fault_table().clear();
    any_fault.store(false, std::memory_order_release);
}

int injected(Op op, const QString& path) {
    if (!any_fault.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(fault_mutex);
    auto& table = fault_table();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->op != op || !path.contains(it->path_part)) continue;
        const int code = it->code;
        if (it->times > 0 && --it->times == 0) table.erase(it);
        any_fault.store(!table.empty(), std::memory_order_release);
        return code;
    }
    return 0;
}

// ---- Operations -------------------------------------------------------------------------------

void rename_noreplace(const QString& src, const QString& dst) {
    check_injected(Op::Rename, src, dst);
    const QByteArray s = native(src);
    const QByteArray d = native(dst);
    const QString action = QStringLiteral("rename %1 to %2").arg(quoted(src), quoted(dst));
    if (::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, d.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int code = errno;
    if (code != EINVAL && code != ENOSYS && code != ENOTSUP) fail(code, action);

    // The file system has no one-step no-replace rename. A hard link is still created only
    // when the name is free, so link the new name and then drop the old one.
    if (::link(s.constData(), d.constData()) == 0) {
        if (::unlink(s.constData()) != 0) {
            const int unlink_code = errno;
            ::unlink(d.constData());
            fail(unlink_code, action);
        }
        return;
    }
    const int link_code = errno;
    if (link_code != EPERM && link_code != ENOTSUP && link_code != ENOSYS && link_code != EMLINK)
        fail(link_code, action);
    // No hard links either (FAT-style volumes, folders): test the name, then rename. Only here
    // can something that appears between the test and the rename be replaced.
    if (lexists(d)) fail(EEXIST, action);
    if (::rename(s.constData(), d.constData()) != 0) fail(errno, action);
}

void rename_replace(const QString& src, const QString& dst) {
    check_injected(Op::Rename, src, dst);
    if (::rename(native(src).constData(), native(dst).constData()) != 0)
        fail(errno, QStringLiteral("rename %1 to %2").arg(quoted(src), quoted(dst)));
}

void move_noreplace(const QString& src, const QString& dst) {
    try {
        rename_noreplace(src, dst);
        return;
    } catch (const Error& e) {
        if (e.code() != EXDEV) throw;
    }
    const QString action = QStringLiteral("move %1 to %2").arg(quoted(src), quoted(dst));
    if (lexists(native(dst))) fail(EEXIST, action);

    const QString part = dst + QStringLiteral(".part");
    copy_into_part(src, part, /*exclusive=*/true);
    try {
        rename_noreplace(part, dst);
    } catch (const Error&) {
        ::unlink(native(part).constData());
        throw;
    }
    sync_folder_of(native(dst));
    // The copy is complete under its own name; only now does the source go. When it cannot go,
    // the copy is taken back so the file stays in one place, its old one.
    try {
        check_injected(Op::Remove, src);
        if (::unlink(native(src).constData()) != 0 && errno != ENOENT)
            fail(errno, QStringLiteral("remove %1").arg(quoted(src)));
    } catch (const Error&) {
        ::unlink(native(dst).constData());
        throw;
    }
}

void case_rename(const QString& src, const QString& dst) {
    const QString temp = src + QStringLiteral(".orvtmp-") + random_hex6();
    rename_noreplace(src, temp);
    try {
        rename_noreplace(temp, dst);
    } catch (const Error&) {
        // Put the file back under its old name; if even that fails, its error is the one
        // passed on and the file stays under the temporary name.
        rename_noreplace(temp, src);
        throw;
    }
}

void copy_file(const QString& src, const QString& dst, bool replace) {
    const QString action = QStringLiteral("copy %1 to %2").arg(quoted(src), quoted(dst));
    if (!replace && lexists(native(dst))) fail(EEXIST, action);
    const QString part = dst + QStringLiteral(".part");
    // Without `replace` the part name, like the target, must be free: nothing is emptied.
    copy_into_part(src, part, /*exclusive=*/!replace);
    try {
        if (replace)
            rename_replace(part, dst);
        else
            rename_noreplace(part, dst);
    } catch (const Error&) {
        ::unlink(native(part).constData());
        throw;
    }
    sync_folder_of(native(dst));
}

void write_atomic(const QString& path, const QByteArray& data, const QString& temp_suffix) {
    const QByteArray target = native(path);
    QString temp;
    QByteArray t;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = path + QLatin1Char('.') + random_hex6() + temp_suffix;
        t = native(temp);
        fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            fail(errno, QStringLiteral("create a temporary file for %1").arg(quoted(path)));
    }
    Fd out(fd);
    auto give_up = [&](int code) {
        if (out.get() >= 0) out.close();
        ::unlink(t.constData());
        fail(code, QStringLiteral("write %1").arg(quoted(path)));
    };
    if (const int code = injected(Op::Write, path)) give_up(code);
    struct stat st;
    if (::stat(target.constData(), &st) == 0) ::fchmod(out.get(), st.st_mode & 07777);
    if (const int code =
            write_all(out.get(), data.constData(), static_cast<std::size_t>(data.size())))
        give_up(code);
    if (::fsync(out.get()) != 0) give_up(errno);
    if (const int code = out.close()) give_up(code);
    try {
        rename_replace(temp, path);
    } catch (const Error&) {
        ::unlink(t.constData());
        throw;
    }
    sync_folder_of(target);
}

void remove_file(const QString& path) {
    check_injected(Op::Remove, path);
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        fail(errno, QStringLiteral("remove %1").arg(quoted(path)));
}

void make_dirs(const QString& path) {
    check_injected(Op::MakeDir, path);
    const QByteArray full = native(path);
    const QString action = QStringLiteral("create the folder %1").arg(quoted(path));
    // Create each missing level from the top down; a level made meanwhile by someone else is
    // fine as long as it is a folder.
    for (qsizetype end = 1; end <= full.size(); ++end) {
        if (end < full.size() && full[end] != '/') continue;
        const QByteArray level = full.left(end);
        if (level.endsWith('/') && level.size() > 1) continue;
        struct stat st;
        if (::stat(level.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, action);
            continue;
        }
        if (::mkdir(level.constData(), 0777) != 0 && errno != EEXIST) fail(errno, action);
        if (::stat(level.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(ENOTDIR, action);
    }
}

}  // namespace fsops
