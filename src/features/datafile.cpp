#include "features/datafile.h"

#include <QFileInfo>

#include "core/base/fsops.h"

namespace datafile {
namespace {

// The file's bytes, or nothing when it is missing or cannot be read.
std::optional<QByteArray> bytes_of(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    try {
        return fsops::read_all(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<config::Json> parse(const QByteArray& data) {
    try {
        return config::Json::parse(data.constBegin(), data.constEnd());
    } catch (const config::Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<config::Json> read(const QString& path) {
    const auto data = bytes_of(path);
    if (!data) return std::nullopt;
    return parse(*data);
}

void set_aside_if_unreadable(const QString& path) {
    const auto data = bytes_of(path);
    if (!data || parse(*data)) return;
    fsops::write_atomic(path + QStringLiteral(".unreadable"), *data);
}

void write(const QString& path, const QByteArray& bytes, const QString& temp_suffix) {
    set_aside_if_unreadable(path);
    fsops::make_dirs(QFileInfo(path).absolutePath());
    fsops::write_atomic(path, bytes, temp_suffix);
}

}  // namespace datafile
