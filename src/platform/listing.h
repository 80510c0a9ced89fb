#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Folder listings that hand over each file's size, last-write time and attribute bits with the
// listing itself, so a scan never opens a file (or recalls a cloud placeholder) to learn them.
namespace platform {

// A file's identity on its drive: the device and inode number on POSIX, the volume serial number
// and file index on Windows. Two paths with one known identity lead to one and the same file (a
// symbolic link and its target, two hard links of one file). {0, 0} where it is not known.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool known() const { return volume != 0 || index != 0; }
    bool operator==(const FileId&) const = default;
};

struct Entry {
    QString name;  // as found on disk
    QString path;  // the folder joined with the name
    std::int64_t size = 0;
    double mtime = 0;         // seconds since the Unix epoch, with its fraction
    std::uint32_t attrs = 0;  // Windows file attributes; 0 where the platform keeps none
    int error = 0;            // errno-style cause when the details could not be read, else 0
    FileId id;                // the identity of the file (of a link's target); {0, 0}: unknown
};

// One folder's listing: its files with their details, and the names of its real subfolders
// (links to folders are neither). A listing of names only puts every entry's name in `files`.
struct Listing {
    std::vector<Entry> files;
    std::vector<QString> folders;
};

// The identity of a listed folder on its device, so that a tree that loops back on itself
// (a bind mount) is listed once; {0, 0} where the platform gives none.
using FolderId = std::pair<std::uint64_t, std::uint64_t>;

// `folder` + the separator + `name`, without a doubled separator.
QString child_path(const QString& folder, const QString& name);

// Lists `folder` into `out` (with `details`, files carry size, time, attributes and identity,
// a link those of its target; links count as files only when they lead to one). Returns 0, or the
// errno-style cause when the folder cannot be listed. A name whose bytes are not valid text gets
// error EILSEQ.
int list_folder(const QString& folder, Listing& out, FolderId* id, bool details);

// The size, time, attributes and identity of one file (following links); 0 or the cause
// (EISDIR for a folder).
int read_details(const QString& path, Entry& entry);

// The identity of the file `path` leads to (links followed); 0 or the cause.
int file_identity(const QString& path, FileId& out);

bool is_folder(const QString& path);

// Whether `path` is a regular file itself (a link, folder or device is not).
bool is_regular_file(const QString& path);

// Whether the two paths lead to one and the same file on disk (same volume and file id); false
// when either cannot be looked up. On a volume that ignores letter case two spellings of one
// name are the same file; on one that keeps case apart they are two files.
bool same_file(const QString& a, const QString& b);

}  // namespace platform
