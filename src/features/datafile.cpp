#include "features/datafile.h"

#include <QDateTime>
#include <QFileInfo>

#include <cerrno>

#include "core/base/fsops.h"

namespace datafile {
namespace {

std::optional<config::Json> parse(const QByteArray& data) {
    try {
        return config::parse_json(data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The file's bytes, or nothing when there is no file. Throws fsops::Error when a file is there
// but cannot be read.
std::optional<QByteArray> bytes_of(const QString& path) {
    try {
        return fsops::read_all(path);
    } catch (const fsops::Error& e) {
        if (e.code() == ENOENT) return std::nullopt;
        throw;
    }
}

// Keeps a copy of a damaged file under a name of its own, "<path>.unreadable-<date time>", or
// that name with " (2)", " (3)" ... when it is taken: an earlier copy is never replaced.
void set_aside(const QString& path, const QByteArray& data) {
    const QString base = path + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    for (int n = 1;; ++n) {
        const QString aside = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
        fsops::SaveFile copy(aside);
        copy.write(data.constData(), static_cast<std::size_t>(data.size()));
        try {
            copy.commit(/*replace=*/false);
            return;
        } catch (const fsops::Error& e) {
            if (e.code() != EEXIST || n >= 1000) throw;
        }
    }
}

}  // namespace

std::optional<config::Json> read(const QString& path) {
    try {
        const auto data = bytes_of(path);
        if (!data) return std::nullopt;
        return parse(*data);
    } catch (const fsops::Error&) {
        return std::nullopt;
    }
}

void write(const QString& path, const QByteArray& bytes, const QString& temp_suffix) {
    std::optional<QByteArray> old;
    try {
        old = bytes_of(path);
    } catch (const fsops::Error& e) {
        throw fsops::Error(e.code(),
                           QStringLiteral("\"%1\" can't be read (%2). It was left as it is and "
                                          "nothing was saved over it.")
                               .arg(QFileInfo(path).fileName(), fsops::system_text(e.code())));
    }
    if (old && !old->isEmpty() && !parse(*old)) set_aside(path, *old);
    fsops::make_dirs(QFileInfo(path).absolutePath());
    fsops::write_atomic(path, bytes, temp_suffix);
}

}  // namespace datafile
