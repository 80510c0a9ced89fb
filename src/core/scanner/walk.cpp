// The library folder walk: one listing per folder that hands over each file's size, time and
// attribute bits with the listing itself, so that no file is looked up one by one or opened.

#include "core/scanner.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QStringDecoder>

#include "core/fsops.h"

namespace scanner {
namespace {

// One folder's listing: its files with their details, and the names of its real subfolders
// (links to folders are neither). A listing of names only puts every entry's name in `files`.
struct Listing {
    std::vector<Entry> files;
    std::vector<QString> folders;
};

// The identity of a listed folder on its device, so that a tree that loops back on itself
// (a bind mount, a junction seen as a folder) is listed once.
using FolderId = std::pair<std::uint64_t, std::uint64_t>;

QString join_name(const QString& folder, const QString& name) {
    const QChar sep = paths::separator();
    if (folder.isEmpty()) return name;
    const QChar last = folder.back();
    if (last == sep || last == QLatin1Char('/')) return folder + name;
    QString out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    out += sep;
    out += name;
    return out;
}

#ifdef _WIN32

double filetime_seconds(const FILETIME& ft) {
    const std::uint64_t ticks = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (double(ticks) - 116444736000000000.0) / 1e7;
}

// Details of the file a link points to.
int target_details(const QString& path, Entry& entry) {
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    const int err = ok ? 0 : int(GetLastError());
    CloseHandle(h);
    if (!ok) return err;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    entry.size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    entry.mtime = filetime_seconds(info.ftLastWriteTime);
    entry.attrs = info.dwFileAttributes;
    return 0;
}

int list_folder(const QString& folder, Listing& out, FolderId* id, bool details) {
    if (const int code = fsops::injected(fsops::Op::List, folder)) return code;
    const QString pattern = join_name(folder, QStringLiteral("*"));
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.utf16()), FindExInfoBasic,
                                &fd, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND ? 0 : int(err);  // an empty drive root
    }
    if (id) *id = {0, 0};  // no loop guard needed: junctions are reparse points, never entered
    do {
        const QString name = QString::fromWCharArray(fd.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        if (!details) {  // names only, whatever the entry's kind
            out.files.push_back(Entry{name, {}, 0, 0, 0, 0});
            continue;
        }
        const DWORD a = fd.dwFileAttributes;
        const bool reparse = a & FILE_ATTRIBUTE_REPARSE_POINT;
        const bool link = reparse && (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                                      fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        if (a & FILE_ATTRIBUTE_DIRECTORY) {
            if (!link) out.folders.push_back(name);
            continue;
        }
        Entry e;
        e.name = name;
        e.path = join_name(folder, name);
        if (link) {
            if (target_details(e.path, e) != 0) continue;  // a broken link or one to a folder
        } else {
            e.size = std::int64_t((std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
            e.mtime = filetime_seconds(fd.ftLastWriteTime);
            e.attrs = a;
        }
        if (const int code = fsops::injected(fsops::Op::List, e.path)) e.error = code;
        out.files.push_back(std::move(e));
    } while (FindNextFileW(h, &fd));
    const DWORD err = GetLastError();
    FindClose(h);
    return err == ERROR_NO_MORE_FILES ? 0 : int(err);
}

#else

double stat_seconds(const struct stat& st) {
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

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

int list_folder(const QString& folder, Listing& out, FolderId* id, bool details) {
    if (const int code = fsops::injected(fsops::Op::List, folder)) return code;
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
            if (::fstatat(dfd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
        e.path = join_name(folder, e.name);
        if (e.error == 0) {
            if (!have_stat && ::fstatat(dfd, raw, &st, 0) != 0) {
                e.error = errno;
            } else {
                e.size = std::int64_t(st.st_size);
                e.mtime = stat_seconds(st);
            }
            if (const int code = fsops::injected(fsops::Op::List, e.path)) e.error = code;
        }
        out.files.push_back(std::move(e));
    }
    ::closedir(dir);
    return failure;
}

#endif

}  // namespace

struct Walk::Impl {
    WalkRules rules;
    QSet<QString> skip_folded;
    std::vector<QString> stack;
    std::set<FolderId> listed;
    bool first = true;
};

Walk::Walk(const QString& root, WalkRules rules) : impl_(std::make_unique<Impl>()) {
    for (const QString& s : rules.skip) {
        impl_->skip_folded.insert(paths::fold(paths::normalize(s, rules.style), rules.style));
    }
    impl_->rules = std::move(rules);
    impl_->stack.push_back(root);
}

Walk::~Walk() = default;

bool Walk::next(Step& step) {
    Impl& w = *impl_;
    while (!w.stack.empty()) {
        QString folder = std::move(w.stack.back());
        w.stack.pop_back();
        const bool is_root = w.first;
        w.first = false;
        Listing listing;
        FolderId id{0, 0};
        if (list_folder(folder, listing, &id, true) != 0) {
            unlisted_.push_back(folder);
            continue;
        }
        if (is_root) root_listed_ = true;
        if (id != FolderId{0, 0} && !w.listed.insert(id).second) continue;  // looped back
        std::vector<QString> subfolders;
        subfolders.reserve(listing.folders.size());
        for (const QString& name : listing.folders) {
            QString path = join_name(folder, name);
            if (enters(name, path, w.rules, w.skip_folded)) subfolders.push_back(std::move(path));
        }
        // Subfolders share the parent's path up to their names, so the order of the names is
        // the order of the paths. Pushed largest first, so the smallest comes off first.
        std::sort(subfolders.begin(), subfolders.end(),
                  [](const QString& a, const QString& b) { return code_point_less(b, a); });
        for (QString& s : subfolders) w.stack.push_back(std::move(s));
        step.folder = std::move(folder);
        step.files = std::move(listing.files);
        return true;
    }
    return false;
}

QSet<QString> sibling_names(const QString& folder) {
    Listing listing;
    if (const int err = list_folder(folder, listing, nullptr, false)) {
        throw std::system_error(err, std::generic_category(),
                                "cannot list " + folder.toStdString());
    }
    QSet<QString> names;
    names.reserve(qsizetype(listing.files.size()));
    for (const Entry& e : listing.files) names.insert(e.name.toLower());
    return names;
}

#ifdef _WIN32

int read_details(const QString& path, Entry& entry) { return target_details(path, entry); }

bool is_folder(const QString& path) {
    const DWORD a = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

#else

int read_details(const QString& path, Entry& entry) {
    struct stat st;
    if (::stat(path.toUtf8().constData(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    entry.size = std::int64_t(st.st_size);
    entry.mtime = stat_seconds(st);
    entry.attrs = 0;
    return 0;
}

bool is_folder(const QString& path) {
    struct stat st;
    return ::stat(path.toUtf8().constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

#endif

}  // namespace scanner
