#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/error.h"
#include "core/base/progress.h"

namespace db {
class Connection;
}
namespace journal {
class Group;
}

// Quarantine: the folder beside each library folder where files that should go are set aside
// through the journal, so every one of them can be put back until the purge deletes it. The
// purge is the only code in the program that deletes a library file, and it deletes only what
// the journal put there.
namespace quarantine {

// A refusal a user can act on; the message is a plain sentence.
class Error : public core::Error {
public:
    explicit Error(const QString& message) : core::Error(0, message) {}
};

// The readme file written into the known sub-folders.
inline const QString NOTE_FILE = QStringLiteral("_ What is this folder.txt");

// Sub-folder name -> its two-line note.
const std::map<QString, std::pair<QString, QString>>& QUARANTINE_NOTES();

// The Quarantine folder of the library folder `root`: its parent joined with the setting
// `quarantine_name` ({root} replaced by the folder's own name). Throws Error("Pick a folder, not
// a whole drive") for a drive or file-system root. Creates nothing.
QString quarantine_dir(const QString& root, const config::Json& settings);

// Where `to_quarantine` would set `path` aside (before a free name is found): the Quarantine
// folder of `root`, below `sub` when given, then `path`'s own path relative to `root`. Throws
// Error when `path` does not lie inside `root`, or `root` is a whole drive. Creates nothing.
QString aside_path(const config::Json& settings, const QString& path, const QString& root,
                   const QString& sub = {});
// The name pattern of Quarantine folders the settings give ("{root} - Quarantine" unless set).
QString quarantine_name(const config::Json& settings);
// `aside_path` for a run that sets many files aside: `name` is `quarantine_name` of the
// settings, read once, and `normal` whether `path` is in its normal form (paths::is_normal).
QString aside_path_named(const QString& name, const QString& path, const QString& root,
                         const QString& sub, bool normal);

// Sets `path` aside into the Quarantine folder of `root` (below `sub` when given), keeping its
// path relative to `root`, through `journal::move` with `why` as the note; the file's index row
// is dropped once it is moved. A known sub-folder gets its readme file first (once; a failure
// to write it is ignored). Throws Error, before anything is written, when `path` does not lie
// inside `root`. Returns where the file now lies, or none when it was skipped or the move failed.
std::optional<QString> to_quarantine(db::Connection& con, const config::Json& settings,
                                     const QString& batch, const QString& path, const QString& root,
                                     const QString& why, const QString& sub = {});
// `to_quarantine` as one move of `group`, made at its next flush (see journal::Group); returns
// the move's number there; `check` as in journal::Group::add. Without `note` the sub-folder's
// readme is not looked at (a run of many moves sees to it with its first). Throws Error, before
// anything is written, as `to_quarantine` does.
int to_quarantine(journal::Group& group, const config::Json& settings, const QString& path,
                  const QString& root, const QString& why, const QString& sub = {},
                  std::function<QString()> check = {}, bool note = true);

// The journal rows (id, where the file lies) of every file the journal placed in Quarantine and
// has not taken out again: "done" moves of kind "quarantine", or of kind "zipnames" with a note
// beginning "original" (at their destination, also when an undo of their batch could not put
// them back), and the rebuilt zips that undoing a "zipnames" batch moved back into Quarantine
// ("undone" rows noted "zip with names inside fixed", at their source), and likewise the files
// made for a "quarantine" batch (a pair's zip, an unzipped pair) that its undo moved back to where
// they were made.
std::vector<std::pair<std::int64_t, QString>> quarantined(db::Connection& con);

// For a restore: carries into the database about to be placed, `restored`, what `current` (the
// database in use until then, opened read-only) knows of the files the journal set aside in
// Quarantine that are still there and that `restored` does not list (set aside after the backup
// was made): for each batch holding one, its `batches` row and its moves ("planned" ones left
// out). A move `restored` already has (the same batch, source and destination) takes the state it
// has now; any other gets a new row after those `restored` holds, in the order they were made,
// so that undoing the batch puts its files back newest first and an emptying deletes them. The
// restored index follows those moves: each of their paths takes the row `current` holds for it,
// a row of a file a move took out of the library is set aside under that move (an undo brings it
// back), and a row of a path no file holds goes. All in one transaction on `restored`; its errors
// reach the caller. A `current` that cannot be read
// carries nothing.
void carry_over(db::Connection& current, db::Connection& restored);

// One file of Quarantine as an emptying offers it: its journal row, where it lies and its size
// when it was listed.
struct Listed {
    std::int64_t id = 0;
    QString path;
    std::int64_t bytes = 0;
    bool operator==(const Listed&) const = default;
};

// The files `quarantined` lists that still exist, with their sizes, in journal order: what an
// emptying asks about and then deletes. Reads only.
std::vector<Listed> listing(db::Connection& con);

// How many of those files still exist, and their total size in bytes.
std::pair<std::int64_t, std::int64_t> quarantine_size(db::Connection& con);

struct PurgeResult {
    std::int64_t deleted = 0;
    std::int64_t bytes = 0;
    std::int64_t could_not = 0;
};

// Deletes for good the files `quarantined` lists that still exist, are regular files, and lie
// inside the Quarantine folder of one of the library folders in `settings`; each deleted row
// becomes "purged" (committed by itself) and the folders it left empty go (`drop_empty_dirs`).
// A file that cannot be deleted is counted and left with its row. `progress(i, n, name)` after
// each file; `should_stop` before each. Runs on a job thread with its own connection.
PurgeResult purge(db::Connection& con, const config::Json& settings,
                  const core::Progress& progress = {}, const core::ShouldStop& should_stop = {});

// Deletes for good exactly the files of `rows` (a `listing` the user confirmed), each only while
// its journal row still says it lies in Quarantine (an undo since the listing takes it out of
// the list) and only when it is a regular file inside the Quarantine folder of one of the
// library folders in `settings`; nothing outside `rows` is touched, whatever came into
// Quarantine since. A file that went meanwhile is passed over uncounted; one that cannot be
// deleted is counted in `could_not` and keeps its row, so a later emptying tries it again.
// Each deleted row becomes "purged" (committed by itself). `should_stop` before each file,
// `progress(i, rows, name)` after each. Runs on a job thread with its own connection.
PurgeResult purge_listed(db::Connection& con, const config::Json& settings,
                         const std::vector<Listed>& rows, const core::Progress& progress = {},
                         const core::ShouldStop& should_stop = {});

// Removes `folder` and then its parents, at most `levels` in all, while each is empty and its
// path holds "Quarantine". Errors end the walk quietly.
void drop_empty_dirs(const QString& folder, int levels = 6);

}  // namespace quarantine
