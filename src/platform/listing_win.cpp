// Folder listing on Windows: FindFirstFileExW hands over each entry's size, last-write time and
// attributes with the listing itself, so cloud placeholders are never recalled.
#include "platform/listing.h"

#include <cerrno>
#include <vector>

#include <QHash>

#include "platform/win32.h"

namespace platform {
namespace {

double filetime_seconds(const FILETIME& ft) {
    const std::uint64_t ticks = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (double(ticks) - 116444736000000000.0) / 1e7;
}

// Details of the file a link points to.
int target_details(const QString& path, Entry& entry) {
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::last_errno();
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    const int err = ok ? 0 : win32::last_errno();
    CloseHandle(h);
    if (!ok) return err;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    entry.size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    entry.mtime = filetime_seconds(info.ftLastWriteTime);
    entry.attrs = info.dwFileAttributes;
    entry.id = {info.dwVolumeSerialNumber,
                (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return 0;
}

// The file index of every entry of `folder` by name, and the folder's volume serial number, read
// a buffer of entries at a time from the folder itself, so that no file is opened (nor a cloud
// placeholder recalled) to learn it. False when the folder cannot tell; the identities are then
// unknown.
bool folder_ids(const QString& folder, std::uint64_t& volume, QHash<QString, std::uint64_t>& ids) {
    HANDLE h = CreateFileW(win32::wide(folder), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        return false;
    }
    volume = info.dwVolumeSerialNumber;
    std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the entries
    const DWORD bytes = DWORD(buffer.size() * sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(h, kind, buffer.data(), bytes)) {
        kind = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            ids.insert(
                QString::fromWCharArray(e->FileName, qsizetype(e->FileNameLength / sizeof(WCHAR))),
                std::uint64_t(e->FileId.QuadPart));
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
    const DWORD err = GetLastError();
    CloseHandle(h);
    return err == ERROR_NO_MORE_FILES;
}

}  // namespace

QString child_path(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    const QChar last = folder.back();
    if (last == QLatin1Char('\\') || last == QLatin1Char('/')) return folder + name;
    return folder + QLatin1Char('\\') + name;
}

int read_details(const QString& path, Entry& entry) { return target_details(path, entry); }

int file_identity(const QString& path, FileId& out) {
    Entry e;
    const int err = target_details(path, e);
    if (err == 0) out = e.id;
    return err;
}

bool is_folder(const QString& path) {
    const DWORD a = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_regular_file(const QString& path) {
    const DWORD a = GetFileAttributesW(win32::wide(path));
    if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return false;
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // Cloud placeholders carry a reparse point too and are files; links and junctions are not.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(win32::wide(path), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return fd.dwReserved0 != IO_REPARSE_TAG_SYMLINK && fd.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT;
}

namespace {
// The volume serial number and file index of `path`; false when it cannot be opened.
bool file_id(const QString& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(win32::wide(path), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok != 0;
}
}  // namespace

bool same_file(const QString& a, const QString& b) {
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    if (!file_id(a, ia) || !file_id(b, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

int list_folder(const QString& folder, Listing& out, FolderId* id, bool details) {
    const QString pattern = child_path(folder, QStringLiteral("*"));
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.utf16()), FindExInfoBasic,
                                &fd, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND ? 0 : win32::errno_of(err);  // an empty drive root
    }
    if (id) *id = {0, 0};  // no loop guard needed: junctions are reparse points, never entered
    // The identities of the files, asked of the folder once it turns out to hold a file.
    bool asked_ids = false;
    std::uint64_t volume = 0;
    QHash<QString, std::uint64_t> ids;
    do {
        const QString name = QString::fromWCharArray(fd.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        if (!details) {  // names only, whatever the entry's kind
            Entry e;
            e.name = name;
            out.files.push_back(std::move(e));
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
        e.path = child_path(folder, name);
        if (link) {
            if (target_details(e.path, e) != 0) continue;  // a broken link or one to a folder
        } else {
            e.size = std::int64_t((std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
            e.mtime = filetime_seconds(fd.ftLastWriteTime);
            e.attrs = a;
            if (!asked_ids) {
                asked_ids = true;
                if (!folder_ids(folder, volume, ids)) ids.clear();
            }
            if (const auto it = ids.constFind(name); it != ids.constEnd() && *it != 0)
                e.id = {volume, *it};
        }
        out.files.push_back(std::move(e));
    } while (FindNextFileW(h, &fd));
    const DWORD err = GetLastError();
    FindClose(h);
    return err == ERROR_NO_MORE_FILES ? 0 : win32::errno_of(err);
}

}  // namespace platform
