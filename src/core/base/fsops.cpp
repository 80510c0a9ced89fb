#include "core/base/fsops.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <vector>

#include <QRandomGenerator>

#include "core/base/paths.h"

namespace fsops {

QString system_text(int code) { return platform::error_text(code); }

bool no_space_code(int code) {
#ifdef EDQUOT
    if (code == EDQUOT) return true;  // over the user's quota: the same to the user
#endif
    return code == ENOSPC;
}

QString no_space_text(const QString& folder) {
    return QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
        .arg(folder);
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
int kill_countdown = 0;  // > 0: the seam check that brings it to 0 throws Killed
std::mutex fault_mutex;
std::vector<Fault>& fault_table() {
    static std::vector<Fault> table;
    return table;
}

QString quoted(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

// A full drive is told as such, naming the folder of `where` (the file being written, or the
// target of a rename or a copy), whatever the operation was.
[[noreturn]] void fail(int code, const QString& action, const QString& where) {
    if (no_space_code(code)) throw Error(code, no_space_text(paths::parent(where)));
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
        case Op::Flush:
            return QStringLiteral("write %1 to the disk").arg(quoted(a));
    }
    return quoted(a);
}

// Throws the injected fault for `op` on either path.
void check_injected(Op op, const QString& a, const QString& b = {}) {
    if (!any_fault.load(std::memory_order_acquire)) return;
    int code = injected(op, a);
    if (code == 0 && !b.isEmpty()) code = injected(op, b);
    if (code != 0) fail(code, action_of(op, a, b), b.isEmpty() ? a : b);
}

// Six random lower-case hex digits.
QString random_hex6() {
    return QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1u << 24), 6, 16,
                                    QLatin1Char('0'));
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
    kill_countdown = 0;
    any_fault.store(false, std::memory_order_release);
}

void kill_at(int n) {
    std::lock_guard lock(fault_mutex);
    kill_countdown = n;
    any_fault.store(true, std::memory_order_release);
}

int injected(Op op, const QString& path) {
    if (!any_fault.load(std::memory_order_acquire)) return 0;
    std::unique_lock lock(fault_mutex);
    const bool changes_disk = op != Op::Open && op != Op::Read && op != Op::List;
    if (changes_disk && kill_countdown > 0 && --kill_countdown == 0) {
        any_fault.store(!fault_table().empty(), std::memory_order_release);
        lock.unlock();
        throw Killed{};
    }
    auto& table = fault_table();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->op != op || !path.contains(it->path_part)) continue;
        const int code = it->code;
        if (it->times > 0 && --it->times == 0) table.erase(it);
        any_fault.store(!table.empty() || kill_countdown > 0, std::memory_order_release);
        return code;
    }
    return 0;
}

// ---- Operations -------------------------------------------------------------------------------

void rename_noreplace(const QString& src, const QString& dst) {
    check_injected(Op::Rename, src, dst);
    if (const int code = platform::rename_noreplace(src, dst))
        fail(code, QStringLiteral("rename %1 to %2").arg(quoted(src), quoted(dst)), dst);
}

void rename_replace(const QString& src, const QString& dst) {
    check_injected(Op::Rename, src, dst);
    if (const int code = platform::rename_replace(src, dst))
        fail(code, QStringLiteral("rename %1 to %2").arg(quoted(src), quoted(dst)), dst);
}

namespace {

// Copies `src` into the part file `part` (created exclusively, or emptied when `exclusive` is
// false), with its times, flushed to disk. Injected Copy faults strike once the part file
// exists, so that its removal is exercised too. On failure no part file made here is left.
void copy_into_part(const QString& src, const QString& part, bool exclusive) {
    const int code = platform::copy_file(src, part, exclusive, [&] {
        return any_fault.load(std::memory_order_acquire)
                   ? std::max(injected(Op::Copy, src), injected(Op::Copy, part))
                   : 0;
    });
    if (code != 0) fail(code, QStringLiteral("copy %1 to %2").arg(quoted(src), quoted(part)), part);
}

}  // namespace

void move_noreplace(const QString& src, const QString& dst,
                    const std::function<void(const QString& part)>& naming_part,
                    const std::function<QString()>& copied) {
    try {
        rename_noreplace(src, dst);
        return;
    } catch (const Error& e) {
        if (e.code() != EXDEV) throw;
    }
    const QString action = QStringLiteral("move %1 to %2").arg(quoted(src), quoted(dst));
    if (platform::exists(dst)) fail(EEXIST, action, dst);

    const QString part = dst + QStringLiteral(".part");
    if (platform::exists(part))
        fail(EEXIST, action, dst);  // someone's own file: never ours to empty
    if (naming_part) naming_part(part);
    copy_into_part(src, part, /*exclusive=*/true);
    if (copied) {
        QString why;
        try {
            why = copied();
        } catch (...) {
            platform::remove_file(part);
            throw;
        }
        if (!why.isEmpty()) {
            platform::remove_file(part);
            throw Error(EAGAIN, why);
        }
    }
    try {
        rename_noreplace(part, dst);
    } catch (const Error&) {
        platform::remove_file(part);
        throw;
    }
    platform::flush_folder_of(dst);
    // The copy is complete under its own name; only now does the source go. When it cannot go,
    // the copy is taken back so the file stays in one place, its old one.
    try {
        check_injected(Op::Remove, src);
        const int code = platform::remove_file(src);
        if (code != 0 && code != ENOENT)
            fail(code, QStringLiteral("remove %1").arg(quoted(src)), src);
    } catch (const Error&) {
        platform::remove_file(dst);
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
    if (!replace && platform::exists(dst)) fail(EEXIST, action, dst);
    const QString part = dst + QStringLiteral(".part");
    // Without `replace` the part name, like the target, must be free: nothing is emptied.
    copy_into_part(src, part, /*exclusive=*/!replace);
    try {
        if (replace)
            rename_replace(part, dst);
        else
            rename_noreplace(part, dst);
    } catch (const Error&) {
        platform::remove_file(part);
        throw;
    }
    platform::flush_folder_of(dst);
}

// ---- Whole files ------------------------------------------------------------------------------

SaveFile::SaveFile(const QString& path, const QString& temp_suffix,
                   const std::function<void(const QString& temp)>& naming_temp)
    : path_(path) {
    for (int attempt = 0;; ++attempt) {
        temp_ = path + QLatin1Char('.') + random_hex6() + temp_suffix;
        if (naming_temp) {
            if (platform::exists(temp_) && attempt < 100) continue;
            try {
                naming_temp(temp_);
            } catch (...) {
                done_ = true;  // nothing of ours to remove
                throw;
            }
        }
        const int code = platform::create_exclusive(temp_, file_);
        if (code == 0) break;
        if (code != EEXIST || attempt >= 100) {
            done_ = true;  // nothing of ours to remove
            fail(code, QStringLiteral("create a temporary file for %1").arg(quoted(path)), path);
        }
    }
    if (const int code = injected(Op::Write, path))
        give_up(code, QStringLiteral("write %1").arg(quoted(path)));
    platform::keep_mode_of(path, file_);
}

SaveFile::~SaveFile() {
    if (done_) return;
    file_.close();
    platform::remove_file(temp_);
}

void SaveFile::give_up(int code, const QString& action) {
    done_ = true;
    file_.close();
    platform::remove_file(temp_);
    fail(code, action, path_);
}

void SaveFile::write(const char* data, std::size_t n) {
    if (done_) fail(EBADF, QStringLiteral("write %1").arg(quoted(path_)), path_);
    if (const int code = file_.write_all(data, n))
        give_up(code, QStringLiteral("write %1").arg(quoted(path_)));
}

void SaveFile::commit(bool replace) {
    if (done_) fail(EBADF, QStringLiteral("write %1").arg(quoted(path_)), path_);
    const QString action = QStringLiteral("write %1").arg(quoted(path_));
    int code = injected(Op::Flush, path_);
    if (code == 0) code = file_.flush();
    if (code != 0) give_up(code, action);
    code = file_.close();
    if (code != 0) give_up(code, action);
    try {
        if (replace)
            rename_replace(temp_, path_);
        else
            rename_noreplace(temp_, path_);
    } catch (const Error&) {
        done_ = true;
        platform::remove_file(temp_);
        throw;
    }
    done_ = true;
    platform::flush_folder_of(path_);
}

void write_atomic(const QString& path, const QByteArray& data, const QString& temp_suffix) {
    SaveFile file(path, temp_suffix);
    file.write(data.constData(), static_cast<std::size_t>(data.size()));
    file.commit();
}

void put_in_place(const QString& temp, const QString& path, bool replace) {
    check_injected(Op::Flush, temp, path);
    if (const int code = platform::wait_written(temp))
        fail(code, QStringLiteral("write %1 to the disk").arg(quoted(temp)), temp);
    if (replace)
        rename_replace(temp, path);
    else
        rename_noreplace(temp, path);
    platform::flush_folder_of(path);
}

void remove_file(const QString& path) {
    check_injected(Op::Remove, path);
    const int code = platform::remove_file(path);
    if (code != 0 && code != ENOENT)
        fail(code, QStringLiteral("remove %1").arg(quoted(path)), path);
}

void make_dirs(const QString& path) {
    check_injected(Op::MakeDir, path);
    // Most often only the deepest level is missing: one call makes it.
    const int made = platform::make_folder(path);
    if (made == 0 || (made == EEXIST && platform::is_folder(path))) return;
    const auto fail_here = [&path](int code, const QString& action) { fail(code, action, path); };
    const QString action = QStringLiteral("create the folder %1").arg(quoted(path));
    // The missing levels, deepest first, up to the first one that exists; then each is created
    // from the top down. A level made meanwhile by someone else is fine as long as it is a folder.
    std::vector<QString> missing;
    for (QString level = path; !level.isEmpty() && !platform::is_folder(level);) {
        // Asked again: another thread may have made the folder since the look above.
        if (platform::exists(level) && !platform::is_folder(level)) fail_here(ENOTDIR, action);
        missing.push_back(level);
        QString up = paths::parent(level);
        if (up == level) break;
        level = std::move(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const int code = platform::make_folder(*it);
        if (code != 0 && code != EEXIST) fail_here(code, action);
        if (!platform::is_folder(*it)) fail_here(ENOTDIR, action);
    }
}

std::int64_t free_space(const QString& folder) {
    std::int64_t bytes = 0;
    if (const int code = platform::free_space(folder, bytes))
        fail(code, QStringLiteral("read the free space of %1").arg(quoted(folder)), folder);
    return bytes;
}

// ---- Writing a new file -----------------------------------------------------------------------

OutFile::OutFile(const QString& path) : path_(path) {
    if (const int code = platform::create_exclusive(path, file_))
        fail(code, QStringLiteral("create %1").arg(quoted(path)), path);
    if (const int code = injected(Op::Write, path)) {
        file_.close();
        platform::remove_file(path);
        fail(code, QStringLiteral("write %1").arg(quoted(path)), path);
    }
}

OutFile::~OutFile() {
    if (finished_) return;
    file_.close();
    platform::remove_file(path_);
}

void OutFile::write(const char* data, std::size_t n) {
    if (const int code = file_.write_all(data, n))
        fail(code, QStringLiteral("write %1").arg(quoted(path_)), path_);
}

void OutFile::keep_mode_of(const QString& like) { platform::keep_mode_of(like, file_); }

void OutFile::finish() {
    int code = injected(Op::Flush, path_);
    if (code == 0) code = file_.flush();
    if (code == 0) code = file_.close();
    if (code != 0) fail(code, QStringLiteral("write %1 to the disk").arg(quoted(path_)), path_);
    finished_ = true;
}

void flush_folder_of(const QString& path) {
    check_injected(Op::Flush, path);
    platform::flush_folder_of(path);
}

// ---- Reading ----------------------------------------------------------------------------------

InFile::InFile(const QString& path) : path_(path) {
    check_injected(Op::Open, path);
    if (const int code = platform::open_read(path, file_))
        fail(code, QStringLiteral("open %1").arg(quoted(path)), path);
}

std::size_t InFile::read(char* buffer, std::size_t n) {
    check_injected(Op::Read, path_);
    std::size_t got = 0;
    if (const int code = file_.read(buffer, n, got))
        fail(code, QStringLiteral("read %1").arg(quoted(path_)), path_);
    return got;
}

std::size_t InFile::read_at(std::int64_t offset, char* buffer, std::size_t n) {
    check_injected(Op::Read, path_);
    std::size_t got = 0;
    if (const int code = file_.read_at(offset, buffer, n, got))
        fail(code, QStringLiteral("read %1").arg(quoted(path_)), path_);
    return got;
}

QByteArray InFile::read(std::size_t max) {
    QByteArray data;
    // Grows in steps, so that a large `max` for a small file costs no large buffer.
    std::size_t step = std::min<std::size_t>(max, 1 << 16);
    while (static_cast<std::size_t>(data.size()) < max) {
        const std::size_t have = static_cast<std::size_t>(data.size());
        const std::size_t want = std::min(step, max - have);
        data.resize(static_cast<qsizetype>(have + want));
        const std::size_t got = read(data.data() + have, want);
        if (got < want) {
            data.resize(static_cast<qsizetype>(have + got));
            break;
        }
        step = std::min<std::size_t>(step * 2, 1 << 24);
    }
    return data;
}

void InFile::seek(std::int64_t offset) {
    if (const int code = file_.seek(offset))
        fail(code, QStringLiteral("read %1").arg(quoted(path_)), path_);
}

std::int64_t InFile::size() const {
    std::int64_t bytes = 0;
    if (const int code = file_.size(bytes))
        fail(code, QStringLiteral("read %1").arg(quoted(path_)), path_);
    return bytes;
}

QByteArray read_head(const QString& path, std::size_t n) { return InFile(path).read(n); }

QByteArray read_all(const QString& path) {
    InFile file(path);
    return file.read(static_cast<std::size_t>(std::numeric_limits<qsizetype>::max()));
}

int list_folder(const QString& folder, platform::Listing& out, platform::FolderId* id,
                bool details) {
    if (const int code = injected(Op::List, folder)) return code;
    const int err = platform::list_folder(folder, out, id, details);
    if (err == 0 && details && any_fault.load(std::memory_order_acquire)) {
        for (platform::Entry& e : out.files) {
            if (e.error != 0) continue;
            if (const int code = injected(Op::List, e.path)) e.error = code;
        }
    }
    return err;
}

}  // namespace fsops
