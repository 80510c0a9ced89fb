// Folder listing on POSIX systems: readdir with fstatat, so a file's details come from the
// folder it is listed in without opening the file.
#include "platform/listing.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>

namespace platform {
namespace {

double stat_seconds(const struct stat& st) {
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

FileId id_of(const struct stat& st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

// A file name from the disk as text; false when its bytes are not UTF-8, so that no path is
// stored that could not find the file again.
bool decode_name(const char* raw, QString& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(raw);
    std::size_t n = 0;
    bool ascii = true;
    for (; p[n]; ++n) ascii = ascii && p[n] < 0x80;
    if (ascii) {
        out = QString::fromLatin1(raw, qsizetype(n));
        return true;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out = utf8(QByteArrayView(raw, qsizetype(n)));
    return !utf8.hasError();
}

}  // namespace

QString child_path(const QString& folder, const QString& name) {
    const QChar sep = QLatin1Char('/');
    if (folder.isEmpty()) return name;
    if (folder.back() == sep) return folder + name;
    QString out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    out += sep;
    out += name;
    return out;
}

int read_details(const QString& path, Entry& entry) {
    struct stat st;
    if (::stat(path.toUtf8().constData(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    entry.size = std::int64_t(st.st_size);
    entry.mtime = stat_seconds(st);
    entry.attrs = 0;
    entry.id = id_of(st);
    return 0;
}

int file_identity(const QString& path, FileId& out) {
    struct stat st;
    if (::stat(path.toUtf8().constData(), &st) != 0) return errno;
    out = id_of(st);
    return 0;
}

bool is_folder(const QString& path) {
    struct stat st;
    return ::stat(path.toUtf8().constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const QString& path) {
    struct stat st;
    return ::lstat(path.toUtf8().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const QString& a, const QString& b) {
    struct stat sa;
    struct stat sb;
    if (::stat(a.toUtf8().constData(), &sa) != 0 || ::stat(b.toUtf8().constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int list_folder(const QString& folder, Listing& out, FolderId* id, bool details) {
    const QByteArray native = folder.toUtf8();
    const int dfd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return errno;
    if (id) {
        struct stat st;
        if (::fstat(dfd, &st) != 0) {
            const int err = errno;
            ::close(dfd);
            return err;
        }
        *id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    }
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        const int err = errno;
        ::close(dfd);
        return err;
    }
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            failure = errno;
            break;
        }
        const char* raw = d->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
        if (!details) {  // names only, whatever the entry's kind
            Entry e;
            decode_name(raw, e.name);
            out.files.push_back(std::move(e));
            continue;
        }
        unsigned char type = d->d_type;
        struct stat st;
        bool have_stat = false;
        if (type == DT_UNKNOWN) {  // some file systems don't tell the kind in the listing
            if (::fstatat(dfd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // A name whose details cannot be read is listed with the cause, so that no
                // reader takes it for gone; one that went away meanwhile is gone.
                const int err = errno;
                if (err == ENOENT) continue;
                Entry e;
                e.error = decode_name(raw, e.name) ? err : EILSEQ;
                e.path = child_path(folder, e.name);
                out.files.push_back(std::move(e));
                continue;
            }
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_UNKNOWN;
            have_stat = type == DT_REG;
        }
        if (type == DT_DIR) {
            QString name;
            if (decode_name(raw, name)) out.folders.push_back(std::move(name));
            continue;
        }
        if (type == DT_LNK) {
            // A link counts as a file only when it leads to one; its details are the target's.
            if (::fstatat(dfd, raw, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            have_stat = true;
        } else if (type != DT_REG) {
            continue;  // sockets, pipes, devices
        }
        Entry e;
        if (!decode_name(raw, e.name)) e.error = EILSEQ;
        e.path = child_path(folder, e.name);
        if (e.error == 0) {
            if (!have_stat && ::fstatat(dfd, raw, &st, 0) != 0) {
                e.error = errno;
            } else {
                e.size = std::int64_t(st.st_size);
                e.mtime = stat_seconds(st);
                e.id = id_of(st);
            }
        }
        out.files.push_back(std::move(e));
    }
    ::closedir(dir);
    return failure;
}

}  // namespace platform
