#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/base/paths.h"
#include "core/library/keep.h"

namespace db {
class Connection;
}

// When each file was last played and how often, from real play records only: the library
// player's own log (the `plays` table, which this module owns), the host program's show history
// and the DJ program's song databases. Outside files are only read, never written.
namespace plays {

// A play record: last played (seconds since the Unix epoch) and times played.
struct Record {
    double last = 0;
    std::int64_t times = 0;
    bool operator==(const Record& o) const { return last == o.last && times == o.times; }
};

// Play-history key to record.
using History = std::unordered_map<QString, Record, keep::KeyHash>;

// The play-history key of a path: tidied (separators, ".", "..", trailing separator) and folded
// as the host compares paths; "." for the empty path.
QString key(const QString& path, paths::Style style = paths::host_style());

// Records one play of `path` now on the calling thread's connection and commits. An empty path
// is ignored; a database error loses the play quietly.
void record(db::Connection& con, const QString& path);

// Play history merged from the three sources (same key: later time, counts added), and the labels
// of the sources that gave at least one record, in the order "Library player", "Velmora Host",
// "DJ software". `roots` are the library folders whose drives may hold DJ databases. Database
// errors of the library log and unreadable outside files only leave their records out.
// `library_read`, when given, is told whether the library log was read to its end (false when a
// database error left its records, or the rest of them, out).
std::pair<History, QStringList> history(db::Connection& con, const QStringList& roots = {},
                                        bool* library_read = nullptr);

std::optional<Record> lookup(const History& hist, const QString& path);

// Now minus `years` × 365.25 days, in seconds since the Unix epoch.
double years_ago(double years);

// ---- The sources (each merges records of one key: later time, counts added) -------------------

// The player's log; creates the table when missing. `read`, when given, is told whether the
// table was read to its end.
History library(db::Connection& con, bool* read = nullptr);
// The host program's default history database under APPDATA.
History host();
// One host history database.
History read_host(const QString& db_path);

// The DJ program's databases: three under the home folder, then one at the top of each root's
// drive or share (each drive once), each an existing path. `exists` and `home` are seams for
// tests; by default the disk and the user's home folder.
QStringList vdj_databases(const QStringList& roots, paths::Style style = paths::host_style(),
                          const QString& home = {},
                          const std::function<bool(const QString&)>& exists = {});
// The DJ play records of `vdj_databases(roots)`.
History vdj(const QStringList& roots);
// Reads the given DJ databases as streams in constant memory, each real file once. A database
// that cannot be read, is not well-formed or holds a count or time that is no number is left at
// that point; what it gave before stays. Negative counts and times that are not finite are
// passed over.
History read_vdj(const QStringList& databases, paths::Style style = paths::host_style());

}  // namespace plays
