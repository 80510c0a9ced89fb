#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/paths.h"
#include "core/base/progress.h"
#include "platform/listing.h"

// Library sync: keeps a copy of the library folders on another drive up to date. `plan` only
// reads and says what would change; `run` carries a plan out, writing each file under a
// temporary name beside its target and giving it the target's name only once it was copied
// whole (and, when asked, its content read back from the drive matched the library's). Nothing is
// deleted from the copy: songs the library no longer has go into the removal folder, and the
// only files sync deletes are its own temporary ones.
namespace library_sync {

// The removal folder at the top of the destination; the walk never enters a folder so named.
extern const QString REMOVED;
// The suffix a file carries while it is being copied; a file whose name would grow too long
// for the drive is copied under a short name with this suffix in the same folder instead.
extern const QString PART;

// Everything sync does to a disk goes through this, so that tests can stand in a file system
// with the faults of real drives. Each call returns 0 or an errno-style cause.
class FileSystem {
public:
    // Gets a file's bytes chunk by chunk, in order.
    using Sink = std::function<void(const char*, std::size_t)>;

    virtual ~FileSystem() = default;
    // Lists one folder: its files with size and modification time, and its real subfolders.
    virtual int list(const QString& folder, platform::Listing& out) = 0;
    virtual bool is_folder(const QString& path) = 0;
    virtual bool exists(const QString& path) = 0;
    virtual int size(const QString& path, std::int64_t& out) = 0;
    // Copies `src` over `dst` (a file there is overwritten) with its times and permissions,
    // handing each chunk to `sink` (when set) as it is written. The copy may still be on its way
    // to the drive: `flush`, or a read past the cache, waits for it. `changed` is set when the
    // source changed while it was read.
    virtual int copy(const QString& src, const QString& dst, const Sink& sink, bool& changed) = 0;
    // Waits until what was written to `path` is on the drive.
    virtual int flush(const QString& path) = 0;
    // Renames `src` over `dst` in one step.
    virtual int replace(const QString& src, const QString& dst) = 0;
    // Renames `src` to `dst`, never replacing: EEXIST when `dst` is taken.
    virtual int move(const QString& src, const QString& dst) = 0;
    virtual int free_space(const QString& folder, std::int64_t& out) = 0;
    virtual int make_dirs(const QString& folder) = 0;
    // Removes a file; sync calls it only for its own temporary files.
    virtual int remove(const QString& path) = 0;
    virtual int make_writable(const QString& path) = 0;
    // Reads the whole file in chunks; with `past_cache` from the drive itself, once flushed.
    virtual int read(const QString& path, bool past_cache, const Sink& sink) = 0;
    // The text for a cause ("No space left on device").
    virtual QString error_text(int code);
    // Whether two threads may call this at once; `run` then checks and names one copied file
    // while it copies the next.
    virtual bool concurrent() const { return false; }
};

// The real disks, through the program's file primitives (and their fault seam for tests).
FileSystem& disk();

// A planned step: for `copy`, `update` and `rename` the library file (or, for a rename, the
// copy's file under its old spelling) and its place on the copy; for `remove` the extra file on
// the copy and its spot in the removal folder. `size` is the library file's size (for a removal,
// the copy's). `root` is the library folder the step belongs to.
struct Item {
    QString from;
    QString to;
    std::int64_t size = 0;
    QString root;
    bool operator==(const Item&) const = default;
};

struct Plan {
    std::vector<Item> copy;
    std::vector<Item> update;
    std::vector<Item> remove;
    // Files on the copy whose names differ from the library's only in letter case.
    std::vector<Item> rename;
    std::int64_t bytes = 0;            // sizes of `copy` and `update` added up
    std::optional<std::int64_t> free;  // free bytes at the destination, when measurable
    QStringList notes;                 // why some removals were left out, one sentence each
};

struct Result {
    int copied = 0;
    int updated = 0;
    int removed = 0;
    int renamed = 0;
    std::vector<std::pair<QString, QString>> failed;  // (path, reason), in the order met
    bool stopped = false;
};

// Refusal to plan: the folders given cannot be synced safely (one holds the other, or two
// library folders would share one folder on the copy).
class Error : public core::Error {
public:
    using core::Error::Error;
};

// The folder on the copy for library folder `root`: `dest` joined with the folder's last name,
// "Library" for a drive or share root.
QString target_for(const QString& root, const QString& dest,
                   paths::Style style = paths::host_style());

// Empty when the roots and the destination can be synced; else the sentence why not.
QString check_folders(const QStringList& roots, const QString& dest,
                      paths::Style style = paths::host_style());

// What a sync would change; reads only. `progress` gets (folder index, folder count,
// "Reading <name>…") before each library folder; a stop returns the folders done so far. Throws
// `Error` (planning nothing) when `check_folders` refuses, and `fsops::Error` when a folder that
// opened fails part-way through its listing.
Plan plan(const QStringList& roots, const QString& dest, bool remove_extras = true,
          const core::Progress& progress = {}, const core::ShouldStop& should_stop = {},
          FileSystem& fs = disk());

// Carries out `p`. `progress` gets (bytes of the files done, bytes total, name of the file whose
// copy starts), at most every 0.1 s, and a last (total, total, "") unless stopped. A failure of
// one file is listed and the run goes on. When `fs` is `concurrent`, several files are copied
// and checked at once on threads of the run's own; a stop lets the copies under way finish.
// Results are in the plan's order either way.
Result run(const Plan& p, bool verify = false, const core::Progress& progress = {},
           const core::ShouldStop& should_stop = {}, FileSystem& fs = disk());

// The reason given for a copy whose size or content did not match.
extern const QString MISMATCH;

// BLAKE2b with a 16-byte digest, as 32 lower-case hex digits, of the whole file.
QString hash(const QString& path, FileSystem& fs = disk());
// The same digest of bytes in memory.
QString hash_bytes(const char* data, std::size_t n);

}  // namespace library_sync
