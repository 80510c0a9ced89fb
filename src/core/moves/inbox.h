#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/progress.h"
#include "core/library/names.h"

namespace db {
class Connection;
}
namespace search {
class Index;
}

// Intake of new downloads: `plan` looks at the download folder and decides, song by song, to
// file it into the library, or to set it aside inside the download folder because it looks
// broken or the library already has it; `run` carries a plan out through the journal. Nothing
// is ever deleted.
namespace inbox {

inline const QString NEEDS_LOOK = QStringLiteral("_Needs a look");
inline const QString ALREADY = QStringLiteral("_Already in your library");
// Extensions of unfinished downloads, never planned.
extern const QStringList SKIP_EXT;

// One song of the download folder.
struct Item {
    QStringList paths;   // one folder, one stem (letter case ignored); ".cdg" files last
    names::Parsed meta;  // the name read from the main file (artist and title swapped back
                         // when the name was written backwards)
    QString action;      // "file", "look" or "have"
    QString why;         // a sentence for the user; also the journal note of each move
    QStringList dst;     // one destination per path, same order
    // One per path, same order: the size and last-write time the plan found. A file that no
    // longer has them once copied to another drive is still being written: the copy is dropped
    // and the file stays. Empty: not checked.
    struct Seen {
        std::int64_t size = 0;
        double mtime = 0;
    };
    std::vector<Seen> seen;
};

// Plans the intake of the download folder `inbox` into the folder `dest`. `rules` is the filing
// sub-map (empty: every song keeps its name); `index` (may be null) answers "already have" and
// the known artists; files changed less than `settle` seconds before `now` (seconds since 1970;
// 0: the clock) are left for later, as are files another program holds open for writing. Reads
// only: creates, moves and deletes nothing. A folder that cannot be listed is passed over; a file
// or folder that vanishes while its song is judged fails the whole plan with that error; an invalid
// pattern throws filing::PatternError. `unsettled_in` (when given) receives the seconds until the
// first file left out as too new has settled, 0 when none was left out: a watcher looks again then,
// since a settled file makes no change in its folder.
std::vector<Item> plan(const QString& inbox, const QString& dest, const config::Json& rules,
                       const search::Index* index = nullptr, double settle = 10.0, double now = 0,
                       double* unsettled_in = nullptr);

struct RunResult {
    int filed = 0;
    int set_aside = 0;
    std::vector<std::pair<QString, QString>> failed;  // (first path, message)
    QString batch;
};

// Carries out `items` in one journal batch of kind "inbox" labelled "Inbox": every path moved to
// its destination (the members of one song under one free name), and each filed file indexed
// at once under `root`. An item counts as filed or set aside only when every one of its files
// moved; an item whose file is gone or still held open for writing by another program, whose
// move failed or whose indexing failed is listed in `failed` with a sentence, and its remaining
// files stay where they are. `progress(i, n, name)`
// after each item reached; `should_stop` before each item.
RunResult run(db::Connection& con, const std::vector<Item>& items, const config::Json& settings,
              const QString& root, const core::Progress& progress = {},
              const core::ShouldStop& should_stop = {});

}  // namespace inbox
