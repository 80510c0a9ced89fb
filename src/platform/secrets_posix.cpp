/*
 * Keeps each secret in its own file and hands out a prefixed name as the reference, from which the
 * file's path is rebuilt on every call. Storing goes through a temporary file that is written,
 * synced and renamed, so a failure before the rename leaves an earlier secret under that name as
 * it was. Names are checked both when storing and when a reference comes back, since references
 * are read from settings text.
 */
#include "platform/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/files.h"

namespace platform {
namespace {

constexpr const char* kPrefix = "secret-file:";

// Admits no dot or slash, so a name cannot lead out of the folder; an empty name fails too.
bool valid_name(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(name).hasMatch();
}

}  // namespace

QString SecretStore::put(const QString& name, const QByteArray& secret) const {
    if (!valid_name(name)) throw std::runtime_error("bad secret name");
    QDir().mkpath(folder_);
    ::chmod(QFile::encodeName(folder_).constData(), 0700);
    const QString path = QDir(folder_).filePath(name + QStringLiteral(".secret"));
    // Lies beside the final file so that the rename stays on one filesystem. A leftover from an
    // interrupted call is unlinked first, or O_EXCL would refuse to create the file.
    const QString temp = path + QStringLiteral(".new");
    const QByteArray temp_name = QFile::encodeName(temp);
    ::unlink(temp_name.constData());
    // Mode 0600 from creation: the secret is never readable by others, not even briefly.
    const int fd = ::open(temp_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the secret file");
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(secret.size())) {
        // A write may take only part of the bytes, so each pass continues from done.
        const ssize_t n = ::write(fd, secret.constData() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp_name.constData());
            throw std::runtime_error("cannot write the secret file");
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    // The close comes first so that the descriptor is released even after a failed sync; the
    // rename is reached only when both succeeded.
    if (::close(fd) != 0 || !synced ||
        ::rename(temp_name.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp_name.constData());
        throw std::runtime_error("cannot keep the secret file");
    }
    flush_folder_of(path);  // the rename itself reaches the disk too
    return QString::fromLatin1(kPrefix) + name;
}

std::optional<QByteArray> SecretStore::get(const QString& reference) const {
    if (!reference.startsWith(QLatin1String(kPrefix))) return std::nullopt;
    const QString name = reference.mid(int(std::strlen(kPrefix)));
    if (!valid_name(name)) return std::nullopt;
    QFile f(QDir(folder_).filePath(name + QStringLiteral(".secret")));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

void SecretStore::remove(const QString& reference) const {
    if (!reference.startsWith(QLatin1String(kPrefix))) return;
    const QString name = reference.mid(int(std::strlen(kPrefix)));
    // A malformed name is ignored, so no file outside the naming scheme is removed.
    if (valid_name(name)) QFile::remove(QDir(folder_).filePath(name + QStringLiteral(".secret")));
}

bool SecretStore::is_reference(const QString& text) {
    return text.startsWith(QLatin1String(kPrefix));
}

}  // namespace platform
