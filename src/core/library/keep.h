#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/library/dupes.h"

class QTemporaryDir;
struct sqlite3;
struct sqlite3_stmt;

// Which copy of each group of identical songs stays, and how often singers sang a file according
// to the host program's show history. Reads the host program's databases, never writes them;
// moves nothing (callers act on the plan through the journal).
namespace keep {

// ---- Times sung ------------------------------------------------------------------------------

// A quick hash for path and name keys in maps of tens of thousands of entries (Qt's seeded
// string hash costs several times more per key).
using KeyHash = text::Hash;
using Counts = std::unordered_map<QString, std::int64_t, KeyHash>;

// How often each path and each file name was sung, over the host program's history databases.
// Built once, shared by every caller that receives it and never changed afterwards.
struct Sung {
    Counts paths;            // path key to times sung
    Counts names;            // name key to times sung
    int sources = 0;         // databases read successfully
    std::int64_t songs = 0;  // entries in `names`
};
using SungPtr = std::shared_ptr<const Sung>;

// The host program's default database, the settings' `dupes` → `history_dbs`, then the ".db"
// files at the top of each Singer history folder (sorted by code point); each an existing file,
// none written twice. Opens no database. Throws fsops::Error when an existing Singer history
// folder cannot be listed.
QStringList host_db_paths(const config::Json& settings);

// The times-sung record of `host_db_paths(settings)`, from the process-wide cache while no
// database (nor its write-ahead log) changed path, time or size; otherwise read anew. Safe to
// call from several threads. Throws fsops::Error when a listed database's details cannot be read.
SungPtr load_sung(const config::Json& settings);

// Reads the databases afresh, each real file once; a database that cannot be read through adds
// nothing and is not counted. Keys follow `style`.
Sung read_sung(const QStringList& dbs, paths::Style style = paths::host_style());

// Times `path` was sung: under its own path when there, else under its file name; 0 for never.
std::int64_t times_sung(const QString& path, const Sung& sung,
                        paths::Style style = paths::host_style());

// The comparison key of the file `path` leads to (absolute, links followed), so that one
// database reached by two paths is read once.
QString real_file_key(const QString& path);

// An outside SQLite database opened read-only from the plain file path (never as a URI, never
// created), with untrusted schema and defensive mode, waiting at most `busy_ms` for a lock.
// Nothing is written or created beside it: a WAL database lacking its log or log index is read
// from a private temporary copy.
// Throws db::Error when it cannot be opened.
class OutsideDb {
public:
    OutsideDb(const QString& path, int busy_ms);
    ~OutsideDb();
    OutsideDb(const OutsideDb&) = delete;
    OutsideDb& operator=(const OutsideDb&) = delete;
    sqlite3* handle() const { return db_; }
    // Runs `sql` and hands each row to `row`; throws db::Error on any SQLite error.
    void each_row(const char* sql, const std::function<void(sqlite3_stmt*)>& row);

private:
    std::unique_ptr<QTemporaryDir> stage_;  // a private copy, when the file cannot be read in place
    sqlite3* db_ = nullptr;
};

// ---- Keeper plan -----------------------------------------------------------------------------

inline const QStringList DEFAULT_BRANDS = {QStringLiteral("Sound Choice"),
                                           QStringLiteral("Sunfly")};

// One file offered for removal: the reason shared by its bucket, and the library folder (as
// written in the settings) or the file's own folder whose Quarantine it goes to.
struct Removal {
    QString path;
    QString why;
    QString root;
    bool operator==(const Removal&) const = default;
};

struct Plan {
    std::vector<Removal> remove;
    // For each entry of `remove`, at the same position: the files of the copy that stays in its
    // place, so a caller can make sure that copy is still there before it moves the other.
    std::vector<std::vector<QString>> kept;
    std::int64_t protected_copies = 0;  // copies left out because one of their files was sung
};

// The size on disk of a file, or nothing when it does not exist.
using SizeOnDisk = std::function<std::optional<std::int64_t>(const QString& path)>;

// For every group, the copy that stays in each bucket and the files of the other copies, each
// with a plain reason. Copies that share a file on disk (a link, a hard link) are first made one
// copy (`dupes::one_copy_per_file`), so a path is never offered as an extra copy of itself; a
// copy that links lead to ranks before one without, right after the times sung. Sung copies
// (under any of their paths or links) are never listed. A copy whose files are gone ranks below
// every present copy; a bucket whose kept copy is not on disk with the group's size lists
// nothing, so nothing is removed on the strength of a copy that may not be there. Loads the
// times-sung record when `sung` is null. Reads file sizes through `size_on_disk` (default: the
// disk); writes nothing. Throws std::invalid_argument for a copy without files.
Plan plan(const std::vector<dupes::Group>& groups, const config::Json& settings,
          SungPtr sung = nullptr, paths::Style style = paths::host_style(),
          const SizeOnDisk& size_on_disk = {});

// The brand a file's name shows, else the first brand word found at a segment edge of its path,
// else "". Pure.
QString brand(const QString& path);

}  // namespace keep
