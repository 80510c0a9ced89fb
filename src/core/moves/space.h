#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/library/dupes.h"

namespace db {
class Connection;
class Statement;
}  // namespace db

// Where the room on the library's drives goes. Library file sizes come from the index as the
// last scan recorded them, each file once however many paths lead to it (links and hard links
// share one identity in the index); the disk is asked only for the sizes of what lies in Quarantine
// and for each drive's capacity. Reads only: no file is touched and nothing is written.
namespace space {

// One volume: its capacity, the free bytes this user can fill (what the system's own free
// space shows and what a copy onto the drive can use), and its identity on this computer (0
// where the system gives none).
struct Volume {
    std::int64_t total = 0;
    std::int64_t free = 0;
    std::uint64_t id = 0;
};

// The volume holding `folder`, or none when the system cannot say (missing folder, drive not
// connected, share unreachable, no access). Tests pass their own; the default asks the system.
using VolumeQuery = std::function<std::optional<Volume>(const QString& folder)>;
std::optional<Volume> volume_of(const QString& folder);

struct RootUse {
    QString root;  // as written in the settings
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    bool operator==(const RootUse&) const = default;
};

struct FolderUse {
    QString label;  // library folder's own name, "\", top folder name
    std::int64_t bytes = 0;
    QString folder;  // the folder's path
    bool operator==(const FolderUse&) const = default;
};

struct Drive {
    QString label;  // drive part ("D:", "\\server\share") or the folder text
    std::int64_t total = 0;
    std::int64_t used = 0;
    std::int64_t free = 0;
    bool operator==(const Drive&) const = default;
};

// Bytes first, then files.
using Tally = std::pair<std::int64_t, std::int64_t>;

struct Report {
    std::int64_t total = 0;
    std::vector<RootUse> roots;                         // one per library folder, biggest first
    std::vector<std::pair<QString, std::int64_t>> ext;  // biggest first; "?" for none
    std::vector<FolderUse> folders;                     // at most 15, biggest first
    Tally broken;
    Tally extra;                // removing the extra copies of duplicates would free this
    Tally quarantine;           // what the program holds in Quarantine
    std::vector<Drive> drives;  // one per volume (by its identity), in library folder order
};

// The name under which files lying directly in a library folder are tallied.
inline const QString LOOSE = QStringLiteral("(loose in the main folder)");

// The top folders returned.
constexpr int TOP_FOLDERS = 15;

// Builds the report in one pass over `files`. `settings` and `groups` are the job's own copies
// (the groups shared read-only), so the page may change or replace its own meanwhile. Extra
// copies are priced from the index through the keeper plan, only when groups are given. Only
// a failed volume query is passed over (that folder gets no drive); any other error reaches
// the caller and nothing partial is returned.
// `each_row`, when given, is handed every row of that pass (links and hard links included), with
// the columns path, root, folder, name, lower(ext), size, mtime, status, dev, ino, so a caller
// reads the index once for more than the report.
using RowSink = std::function<void(const db::Statement&)>;
Report report(db::Connection& con, config::Json settings,
              std::shared_ptr<const std::vector<dupes::Group>> groups = {},
              paths::Style style = paths::host_style(), const VolumeQuery& volumes = {},
              const RowSink& each_row = {});

// The total of a tally keyed by root text for the library folder `root`, however the keys
// spell it (slash direction, letter case where the style ignores it, trailing separator).
// Empty keys never count.
std::int64_t by_root(const std::vector<std::pair<QString, std::int64_t>>& table,
                     const QString& root, paths::Style style = paths::host_style());

}  // namespace space
